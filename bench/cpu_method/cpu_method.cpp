// Compares ways of placing the idle counter that measures the processor load of a run. Each
// candidate runs whole benchmark runs on a RAM-backed (/dev/shm) and a file-backed (/tmp) loop
// device; it prints the mean zone read speed against runs without any counter, and the load
// figure without and with a competing busy loop at normal priority. Needs root.
//
//   cpu_method [runs per candidate and device, default 3] [image size in MiB, default 2048]
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "disk/linux/linux_disk.h"
#include "engine/engine.h"
#include "engine/idle_counter.h"
#include "platform/thread/thread.h"
#include "tests/fixtures/loop/loop_device.h"

namespace {

using namespace rm;

class QuietHost final : public forms::Host {
 public:
  void Pump() override {}
  forms::DialogResult MessageBox(std::string_view text, forms::DialogType,
                                 forms::DialogButtons) override {
    std::fprintf(stderr, "box: %.*s\n", static_cast<int>(text.size()), text.data());
    return forms::DialogResult::Ok;
  }
};

// No counter at all: the reference speeds.
class NoCounter final : public engine::IdleCounter {
 public:
  void Start() override {}
  uint64_t Count() override { return 0; }
  void Stop() override {}
};

struct Candidate {
  const char* name;
  bool pin_run_thread;  // run thread on processor 0
  std::function<std::unique_ptr<engine::IdleCounter>()> make;
};

struct Result {
  double mean_speed = 0;  // MB/s over all zones
  double cpu = -1;        // percent, -1 when not measured
};

void PinSelf(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu < 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c) CPU_SET(c, &set);
  } else {
    CPU_SET(cpu, &set);
  }
  sched_setaffinity(0, sizeof set, &set);
}

Result RunOnce(const fixtures::LoopDevice& loop, const Candidate& c, bool busy) {
  disk::LinuxDiskOptions options;
  options.only = [name = loop.name()](const std::string& n) { return n == name; };
  disk::DiskAccess disk(std::make_unique<disk::LinuxDiskPlatform>(std::move(options)));
  disk.InitDiskAccess();
  Result r;
  if (!disk.EnumerateDrives(true, "02A")) return r;
  QuietHost host;
  forms::Tfm fm(disk, host);
  fm.FormCreate();
  forms::Tfg fg;
  auto idle = c.make();
  engine::Engine engine(fm, fg, platform::SystemClock(), *idle, "/tmp/cpu_method.log");
  engine.Attach();

  std::atomic<bool> stop{false};
  std::thread spinner;
  if (busy) {
    spinner = std::thread([&] {
      volatile uint64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) n = n + 1;
    });
  }
  if (c.pin_run_thread) PinSelf(0);
  const auto outcome = fm.Button2Click();
  if (c.pin_run_thread) PinSelf(-1);
  stop = true;
  if (spinner.joinable()) spinner.join();
  if (outcome != forms::RunOutcome::Completed) return r;

  double sum = 0;
  for (const auto& p : fg.Series1.Points) sum += p.Y;
  r.mean_speed = sum / static_cast<double>(fg.Series1.Count());
  if (engine.State().CpuMeasured) r.cpu = engine.State().CpuUtilization;
  if (std::getenv("CPU_METHOD_VERBOSE") != nullptr) {
    std::fprintf(stderr, "%s: %s, timed %.6f s, idle %lld\n", c.name, fg.Label5.Caption.c_str(),
                 engine.State().TimedSeconds, static_cast<long long>(engine.State().IdleDuringTests));
  }
  return r;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const long mib = argc > 2 ? std::atol(argv[2]) : 2048;
  if (geteuid() != 0) {
    std::fprintf(stderr, "cpu_method needs root (loop devices)\n");
    return 1;
  }
  const int cpus = platform::ProcessorCount();
  const std::vector<Candidate> candidates = {
      {"none", false, [] { return std::make_unique<NoCounter>(); }},
      {"single unpinned", false, [] { return engine::MakeIdleCounter(std::vector<int>{-1}); }},
      {"pinned beside run", true, [] { return engine::MakeIdleCounter(std::vector<int>{0}); }},
      {"one per processor", false,
       [cpus] {
         std::vector<int> all;
         for (int c = 0; c < cpus; ++c) all.push_back(c);
         return engine::MakeIdleCounter(all);
       }},
      {"kernel idle time", false, [] { return engine::MakeKernelIdleCounter(); }},
  };
  std::printf("processors: %d, runs per cell: %d, image: %ld MiB\n", cpus, runs, mib);
  for (const char* dir : {"/dev/shm", "/tmp"}) {
    fixtures::LoopOptions opt;
    opt.size = mib << 20;
    opt.dir = dir;
    std::string error;
    auto loop = fixtures::LoopDevice::Create(opt, &error);
    if (!loop) {
      std::fprintf(stderr, "%s: %s\n", dir, error.c_str());
      return 1;
    }
    std::printf("\nimage in %s (%s)\n", dir, loop->path().c_str());
    std::printf("%-20s %12s %9s %10s %10s\n", "counter", "zone MB/s", "vs none", "load idle",
                "load busy");
    // Rounds alternate the candidates so slow drifts of a shared machine hit all of them alike.
    std::vector<std::vector<double>> speeds(candidates.size()), loads(candidates.size());
    for (int round = 0; round < runs; ++round) {
      for (size_t i = 0; i < candidates.size(); ++i) {
        const Result r = RunOnce(*loop, candidates[i], false);
        speeds[i].push_back(r.mean_speed);
        if (r.cpu >= 0) loads[i].push_back(r.cpu);
      }
    }
    const double reference = Median(speeds[0]);
    for (size_t i = 0; i < candidates.size(); ++i) {
      const double speed = Median(speeds[i]);
      double busy_load = -1;
      if (i > 0) {
        const Result r = RunOnce(*loop, candidates[i], true);
        busy_load = r.cpu;
      }
      std::printf(
          "%-20s %12.1f %+8.1f%% %9s %10s\n", candidates[i].name, speed,
          (speed / reference - 1) * 100,
          loads[i].empty() ? "-" : (std::to_string(Median(loads[i])).substr(0, 5) + "%").c_str(),
          busy_load < 0 ? "-" : (std::to_string(busy_load).substr(0, 5) + "%").c_str());
      std::fflush(stdout);
    }
  }
  unlink("/tmp/cpu_method.log");
  return 0;
}
