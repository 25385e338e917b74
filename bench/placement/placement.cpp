// Where the run's thread should run while it times transfers: whole benchmark runs (read test)
// with the thread left to the scheduler against the thread kept on one processor, on a RAM-backed
// and a file-backed loop device (1 GiB, every byte written). Needs root.
//
// Each round runs every placement once, the order rotated from round to round:
//   free       no pinning (the engine's own pinning of its sweeps switched off)
//   current    each sweep pinned to the processor it starts on, as every run does
//   cpu N      pinned to processor N, for every processor
// The processor calibration after the sweep is cut short (its figure is not used here).
// It prints per placement, over the rounds: the median of zones 2..N (all rounds pooled), their
// spread (quartile distance over the median, pooled, and the median of the runs' own), the range
// of the runs' medians, and zone 1 over the others; and which processor took the interrupts of
// the disk below the file-backed device (/proc/interrupts) during the runs.
//
//   placement [rounds, default 9] [image MiB, default 1024]
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/engine.h"
#include "platform/clock.h"
#include "platform/thread/thread.h"

namespace {

using namespace rm;
using bench::Median;

class QuietHost final : public forms::Host {
 public:
  void Pump() override {}
  forms::DialogResult MessageBox(std::string_view text, forms::DialogType,
                                 forms::DialogButtons) override {
    std::fprintf(stderr, "box: %.*s\n", static_cast<int>(text.size()), text.data());
    return forms::DialogResult::Ok;
  }
};

// The system clock, but the processor calibration's one-second waits (which come after the
// sweep and do not matter here) last a millisecond, so a run takes about 6 s instead of 10 s.
class ShortCalibrationClock final : public platform::Clock {
 public:
  int64_t Counter() override { return platform::SystemClock().Counter(); }
  int64_t Frequency() override { return platform::SystemClock().Frequency(); }
  void Sleep(uint32_t ms) override { platform::SystemClock().Sleep(ms == 1000 ? 1 : ms); }
};

void SetAffinity(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu < 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c) CPU_SET(c, &set);
  } else {
    CPU_SET(cpu, &set);
  }
  sched_setaffinity(0, sizeof set, &set);
}

// Zone speeds of one read run with the placement (-2 free, -1 current, else that processor).
std::vector<double> RunOnce(const fixtures::LoopDevice& loop, int placement) {
  auto disk = bench::OpenOnly(loop);
  if (!disk) return {};
  QuietHost host;
  forms::Tfm fm(*disk, host);
  fm.FormCreate();
  forms::Tfg fg;
  auto idle = engine::MakeIdleCounter();
  ShortCalibrationClock clock;
  engine::Engine engine(fm, fg, clock, *idle, "/tmp/rm_placement.log");
  engine.Attach();
  engine.PinSweeps(placement != -2);
  if (placement >= 0) SetAffinity(placement);
  const auto outcome = fm.Button2Click();
  SetAffinity(-1);
  std::vector<double> speeds;
  if (outcome != forms::RunOutcome::Completed) return speeds;
  for (const auto& p : fg.Series1.Points) speeds.push_back(p.Y);
  return speeds;
}

// Interrupts per processor of the virtio block queues so far.
std::vector<long long> DiskInterrupts() {
  std::ifstream in("/proc/interrupts");
  std::string header;
  std::getline(in, header);
  std::stringstream hs(header);
  int cpus = 0;
  for (std::string w; hs >> w;) ++cpus;
  std::vector<long long> sum(static_cast<size_t>(cpus), 0);
  for (std::string line; std::getline(in, line);) {
    if (line.find("-req.") == std::string::npos && line.find("nvme") == std::string::npos) continue;
    std::stringstream ls(line);
    std::string irq;
    ls >> irq;
    for (int c = 0; c < cpus; ++c) {
      long long n = 0;
      ls >> n;
      sum[static_cast<size_t>(c)] += n;
    }
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  const long mib = argc > 2 ? std::atol(argv[2]) : 1024;
  if (rounds < 1 || mib < 64) {
    std::fprintf(stderr, "usage: placement [rounds] [MiB >= 64]\n");
    return 2;
  }
  if (!fixtures::HaveRoot()) {
    std::fprintf(stderr, "placement: needs root to attach loop devices\n");
    return 2;
  }
  const int cpus = platform::ProcessorCount();
  std::vector<int> placements = {-2, -1};
  for (int c = 0; c < cpus; ++c) placements.push_back(c);
  auto name = [](int p) {
    return p == -2   ? std::string("free")
           : p == -1 ? std::string("current")
                     : "cpu " + std::to_string(p);
  };
  std::printf("rounds %d, image %ld MiB, processors %d\n", rounds, mib, cpus);
  for (const bool ram : {true, false}) {
    bench::Device dev = bench::MakeDevice(ram, mib);
    if (!dev.loop) return 1;
    std::printf("\n%s %s, load average before %s\n", dev.label.c_str(), dev.loop->path().c_str(),
                bench::LoadAverage().c_str());
    const auto irq_before = DiskInterrupts();
    const size_t n = placements.size();
    std::vector<std::vector<std::vector<double>>> runs(n);
    for (int r = 0; r < rounds; ++r) {
      for (size_t j = 0; j < n; ++j) {
        const size_t p = (j + static_cast<size_t>(r)) % n;
        auto speeds = RunOnce(*dev.loop, placements[p]);
        if (speeds.size() < 2) {
          std::fprintf(stderr, "run failed\n");
          return 1;
        }
        runs[p].push_back(std::move(speeds));
      }
    }
    const auto irq_after = DiskInterrupts();
    std::printf("load average after %s; disk interrupts per processor during the runs:",
                bench::LoadAverage().c_str());
    for (size_t c = 0; c < irq_after.size(); ++c)
      std::printf(" cpu %zu: %lld", c, irq_after[c] - irq_before[c]);
    std::printf("\n%-9s %12s %12s %12s %20s %18s\n", "placement", "median MB/s", "spread",
                "run spread", "run medians", "zone 1 / others");
    for (size_t p = 0; p < n; ++p) {
      std::vector<double> pooled, run_spread, run_median, first;
      for (const auto& s : runs[p]) {
        const std::vector<double> others(s.begin() + 1, s.end());
        pooled.insert(pooled.end(), others.begin(), others.end());
        run_spread.push_back(bench::RelativeIqr(others));
        run_median.push_back(Median(others));
        first.push_back(s[0] / Median(others));
      }
      char medians[48];
      std::snprintf(medians, sizeof medians, "%.0f..%.0f", bench::Min(run_median),
                    bench::Max(run_median));
      std::printf("%-9s %12.1f %12.3f %12.3f %20s %18.3f\n", name(placements[p]).c_str(),
                  Median(pooled), bench::RelativeIqr(pooled), Median(run_spread), medians,
                  Median(first));
    }
    std::fflush(stdout);
  }
  std::remove("/tmp/rm_placement.log");
  return 0;
}
