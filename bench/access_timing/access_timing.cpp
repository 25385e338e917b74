// What timing each random access read on its own costs the access time figure: the 256 reads of
// the random access test, at the addresses a run draws, timed once as one interval (two counter
// readings) and once as the run times them (a counter reading after every read, the total from
// the first reading to the last). Rounds alternate which goes first; prints the median mean
// access time of each and the median of the paired relative differences. Needs root (it
// attaches a loop device).
//
//   access_timing [rounds, default 201] [ram|file, default both]
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disk/linux/linux_disk.h"
#include "platform/clock.h"
#include "tests/fixtures/loop/loop_device.h"

namespace {

constexpr int32_t kBufferSize = 65536;
constexpr int kReads = 256;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The run's addresses: the same generator and seed, below span, limited to 99% of it.
std::array<int64_t, kReads> Addresses(int64_t span) {
  std::array<int64_t, kReads> a{};
  uint32_t state = 16'922'403;
  for (int64_t& p : a) {
    state = state * 134'775'813u + 1u;
    p = static_cast<int64_t>((uint64_t{state} * static_cast<uint64_t>(span)) >> 32);
    const double limit = static_cast<double>(span) * 0.99;
    if (static_cast<double>(p) > limit) p = static_cast<int64_t>(std::trunc(limit));
  }
  return a;
}

int Bench(const char* kind, const std::string& dir, int rounds) {
  rm::fixtures::LoopOptions opt;
  opt.dir = dir;
  opt.size = 256 << 20;
  std::string error;
  auto loop = rm::fixtures::LoopDevice::Create(opt, &error);
  if (!loop) {
    std::fprintf(stderr, "access_timing: %s\n", error.c_str());
    return 1;
  }
  std::vector<uint8_t> fill(1 << 20, 0x5A);
  for (int64_t at = 0; at < opt.size; at += static_cast<int64_t>(fill.size()))
    loop->WriteImage(at, fill.data(), fill.size());

  rm::disk::LinuxDiskOptions dopt;
  dopt.only = [&](const std::string& n) { return n == loop->name(); };
  rm::disk::DiskAccess disk(std::make_unique<rm::disk::LinuxDiskPlatform>(dopt));
  disk.InitDiskAccess();
  if (!disk.EnumerateDrives(false, "")) {
    std::fprintf(stderr, "access_timing: %s not listed\n", loop->path().c_str());
    return 1;
  }
  disk.SelectDrive(1);
  auto* buffer = static_cast<uint8_t*>(std::aligned_alloc(4096, kBufferSize));
  disk.MapDataBuffer(buffer, kBufferSize);
  rm::platform::Clock& clock = rm::platform::SystemClock();
  const double ms_per_tick = 1000.0 / static_cast<double>(clock.Frequency());
  const auto addresses = Addresses(disk.Selected().SectorCount - 1);
  bool failed = false;

  auto total_only = [&] {
    const int64_t start = clock.Counter();
    for (int64_t p : addresses)
      if (!disk.ReadSectors(p, 1, false)) failed = true;
    const int64_t end = clock.Counter();
    return static_cast<double>(end - start) * ms_per_tick / kReads;
  };
  std::array<int64_t, kReads> ticks{};
  auto each_read = [&] {
    const int64_t start = clock.Counter();
    int64_t end = start;
    for (size_t k = 0; k < addresses.size(); ++k) {
      if (!disk.ReadSectors(addresses[k], 1, false)) failed = true;
      const int64_t now = clock.Counter();
      ticks[k] = now - end;
      end = now;
    }
    return static_cast<double>(end - start) * ms_per_tick / kReads;
  };

  std::vector<double> a, b, diff;
  for (int r = 0; r < rounds; ++r) {
    // A B B A: a drift of the machine's speed during the round hits both alike.
    const double x1 = total_only();
    const double y1 = each_read();
    const double y2 = each_read();
    const double x2 = total_only();
    const double x = (x1 + x2) / 2, y = (y1 + y2) / 2;
    a.push_back(x);
    b.push_back(y);
    diff.push_back((y - x) / x * 100.0);
  }
  // What the per-read timing adds for certain: 255 more counter readings, timed on their own.
  std::vector<double> reading;
  for (int r = 0; r < 101; ++r) {
    const int64_t start = clock.Counter();
    [[maybe_unused]] volatile int64_t last = 0;
    for (int k = 0; k < 255 * 100; ++k) last = clock.Counter();
    const int64_t end = clock.Counter();
    reading.push_back(static_cast<double>(end - start) * ms_per_tick / 100);
  }
  const double d = Median(diff);
  const double cost = Median(reading) / kReads;  // per access read, ms
  std::printf("%-5s %9d %16.5f %16.5f %+12.2f%% %14.2f%%\n", kind, rounds, Median(a), Median(b), d,
              cost / Median(a) * 100.0);
  disk.UnmapDataBuffer();
  disk.CloseDrives();
  std::free(buffer);
  if (failed) {
    std::fprintf(stderr, "access_timing: a read failed\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 201;
  const std::string which = argc > 2 ? argv[2] : "both";
  if (rounds <= 0 || (which != "ram" && which != "file" && which != "both")) {
    std::fprintf(stderr, "usage: access_timing [rounds] [ram|file|both]\n");
    return 2;
  }
  if (!rm::fixtures::HaveRoot()) {
    std::fprintf(stderr, "access_timing: needs root to attach a loop device\n");
    return 2;
  }
  std::printf("%-5s %9s %16s %16s %13s %15s\n", "image", "rounds", "total only ms", "each read ms",
              "difference", "counter reads");
  int rc = 0;
  if (which != "file") rc |= Bench("ram", "/dev/shm", rounds);
  if (which != "ram") rc |= Bench("file", "/var/tmp", rounds);
  return rc;
}
