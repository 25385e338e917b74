// Compares ways of counting idle processor time for the load figure of a run, on a RAM-backed
// (/dev/shm) and a file-backed (/tmp) loop device. Needs root.
//
// Speed: pairs of zone reads (32 blocks of 32 KiB, as a sweep zone), one with the candidate
// counting and one without any counter, alternating so the drifts of a shared machine hit both
// alike; prints the median of the paired speed ratios.
// Figure: whole benchmark runs with the candidate, without and with a competing busy loop at
// normal priority; prints the load figure of each.
//
//   cpu_method [pairs per candidate, default 200] [whole runs per cell, default 1]
//              [image size in MiB, default 1024] [only the candidates whose name holds this]
//
// Resolution: how finely the kernel's idle time resolves one zone. `cpu_method zones [N]` reads
// N zones (default 200) on each device, each after a 2 ms pause, and prints what the kernel idle
// counter advanced over each zone's timed interval: the distinct advances, the share of zones
// that saw none, and the zone times. An advance in whole 10 ms steps on zones of ~2 ms means the
// figure of a single zone is quantised and only the sum over many zones says anything.
#include <sched.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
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

struct Candidate {
  const char* name;
  bool pin_run_thread;  // run thread on processor 0
  std::function<std::unique_ptr<engine::IdleCounter>()> make;
};

struct Result {
  double mean_speed = 0;  // MB/s over all zones
  double cpu = -1;        // percent, -1 when not measured
};

double Median(std::vector<double> v);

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
                 engine.State().TimedSeconds,
                 static_cast<long long>(engine.State().IdleDuringTests));
  }
  return r;
}

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds for one zone: 32 blocks of 32 KiB read back to back from `first`.
double ZoneRead(disk::DiskAccess& disk, int64_t first) {
  const int32_t block = 32'768 / disk.Selected().BytesPerSector;
  const double start = Now();
  for (int r = 0; r < 32; ++r) {
    if (!disk.ReadSectors(first + r * block, block, false)) return -1;
  }
  return Now() - start;
}

// Median over `pairs` of (speed with the counter) / (speed without any).
double SpeedRatio(const fixtures::LoopDevice& loop, const Candidate& c, int pairs) {
  disk::LinuxDiskOptions options;
  options.only = [name = loop.name()](const std::string& n) { return n == name; };
  disk::DiskAccess disk(std::make_unique<disk::LinuxDiskPlatform>(std::move(options)));
  disk.InitDiskAccess();
  if (!disk.EnumerateDrives(true, "02A")) return 0;
  disk.SelectDrive(1);
  void* buffer = ::operator new (65'536, std::align_val_t{4096});
  disk.MapDataBuffer(buffer, 65'536);
  const int64_t zones = disk.Selected().SectorCount / 65'536 - 1;
  std::vector<double> ratios;
  for (int i = 0; i < pairs; ++i) {
    const int64_t first = (i % zones) * 65'536;
    // Half the pairs read without the counter first, so a zone's second read (warmer caches)
    // favours neither side. Both reads come after the same 2 ms pause, so neither starts on a
    // processor that is still awake from the read before.
    const bool without_first = i % 2 == 1;
    double without = 0;
    if (without_first) {
      usleep(2000);
      without = ZoneRead(disk, first);
    }
    double with = 0;
    {
      if (c.pin_run_thread) PinSelf(0);
      auto counter = c.make();
      counter->Start();
      usleep(2000);
      with = ZoneRead(disk, first);
      counter->Stop();
      if (c.pin_run_thread) PinSelf(-1);
    }  // the counting threads have ended here
    usleep(2000);
    if (!without_first) without = ZoneRead(disk, first);
    if (with > 0 && without > 0) ratios.push_back(without / with);
  }
  disk.UnmapDataBuffer();
  ::operator delete (buffer, std::align_val_t{4096});
  return Median(ratios);
}

// The kernel idle counter's advance over each of `zones` zone reads; prints its distribution.
void Resolution(const fixtures::LoopDevice& loop, int zones) {
  disk::LinuxDiskOptions options;
  options.only = [name = loop.name()](const std::string& n) { return n == name; };
  disk::DiskAccess disk(std::make_unique<disk::LinuxDiskPlatform>(std::move(options)));
  disk.InitDiskAccess();
  if (!disk.EnumerateDrives(true, "02A")) return;
  disk.SelectDrive(1);
  void* buffer = ::operator new (65'536, std::align_val_t{4096});
  disk.MapDataBuffer(buffer, 65'536);
  const int64_t count = disk.Selected().SectorCount / 65'536 - 1;
  auto counter = engine::MakeKernelIdleCounter();
  counter->Start();
  std::vector<double> times, advances;
  for (int i = 0; i < zones; ++i) {
    usleep(2000);
    const uint64_t before = counter->Count();
    const double t = ZoneRead(disk, (i % count) * 65'536);
    const uint64_t after = counter->Count();
    if (t <= 0) break;
    times.push_back(t * 1e6);
    advances.push_back(static_cast<double>(after - before));
  }
  counter->Stop();
  disk.UnmapDataBuffer();
  ::operator delete (buffer, std::align_val_t{4096});
  std::vector<double> distinct = advances;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const auto zero = std::count(advances.begin(), advances.end(), 0.0);
  std::printf(
      "zones %zu, zone time median %.0f us (%.0f..%.0f); idle advance per zone: %zu "
      "distinct values, %ld zones with none; values (us):",
      times.size(), Median(times), *std::min_element(times.begin(), times.end()),
      *std::max_element(times.begin(), times.end()), distinct.size(), static_cast<long>(zero));
  for (size_t i = 0; i < distinct.size() && i < 12; ++i) std::printf(" %.0f", distinct[i]);
  std::printf("%s\n", distinct.size() > 12 ? " ..." : "");
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

bool HaveIdleResidency() {
  return access("/sys/devices/system/cpu/cpu0/cpuidle/state0/time", R_OK) == 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "zones") {
    const int zones = argc > 2 ? std::atoi(argv[2]) : 200;
    if (geteuid() != 0) {
      std::fprintf(stderr, "cpu_method needs root (loop devices)\n");
      return 1;
    }
    std::printf("per-processor idle residency (cpuidle state times): %s; load average %s\n",
                HaveIdleResidency() ? "present" : "not offered by this kernel",
                bench::LoadAverage().c_str());
    for (const bool ram : {true, false}) {
      bench::Device dev = bench::MakeDevice(ram, 1024);
      if (!dev.loop) return 1;
      std::printf("%s %s: ", dev.label.c_str(), dev.loop->path().c_str());
      Resolution(*dev.loop, zones);
    }
    return 0;
  }
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 200;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  const long mib = argc > 3 ? std::atol(argv[3]) : 1024;
  const std::string only = argc > 4 ? argv[4] : "";
  if (geteuid() != 0) {
    std::fprintf(stderr, "cpu_method needs root (loop devices)\n");
    return 1;
  }
  const int cpus = platform::ProcessorCount();
  const std::vector<Candidate> candidates = {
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
  std::printf("processors: %d, zone pairs: %d, whole runs per cell: %d, image: %ld MiB\n", cpus,
              pairs, runs, mib);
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
    std::printf("%-20s %16s %12s %12s\n", "counter", "zone speed", "load idle", "load busy");
    for (const auto& c : candidates) {
      if (std::string(c.name).find(only) == std::string::npos) continue;
      const double ratio = SpeedRatio(*loop, c, pairs);
      std::vector<double> idle_loads, busy_loads;
      for (int r = 0; r < runs; ++r) {
        idle_loads.push_back(RunOnce(*loop, c, false).cpu);
        busy_loads.push_back(RunOnce(*loop, c, true).cpu);
      }
      auto text = [](double v) {
        char buf[32];
        if (v < 0) return std::string("n/m");
        std::snprintf(buf, sizeof buf, "%.1f%%", v);
        return std::string(buf);
      };
      std::printf("%-20s %+15.1f%% %12s %12s\n", c.name, (ratio - 1) * 100,
                  text(Median(idle_loads)).c_str(), text(Median(busy_loads)).c_str());
      std::fflush(stdout);
    }
  }
  unlink("/tmp/cpu_method.log");
  return 0;
}
