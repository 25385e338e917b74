// ReadSectors against a bare pread loop on a RAM-backed loop device (image in /dev/shm): the
// same descriptor, buffer, offsets and count of calls, in short alternating blocks; prints the time
// per call of each and the overhead per call. Needs root (it attaches a loop device).
//
//   read_overhead [calls per block, default 1000] [blocks, default 201]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "disk/linux/linux_disk.h"
#include "tests/fixtures/loop/loop_device.h"

namespace {

constexpr int32_t kBufferSize = 65536;

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::atol(argv[1]) : 1000;
  const int blocks = argc > 2 ? std::atoi(argv[2]) : 201;
  if (calls <= 0 || blocks <= 0) {
    std::fprintf(stderr, "usage: read_overhead [calls per block] [blocks]\n");
    return 2;
  }
  if (!rm::fixtures::HaveRoot()) {
    std::fprintf(stderr, "read_overhead: needs root to attach a loop device\n");
    return 2;
  }
  rm::fixtures::LoopOptions opt;
  opt.dir = "/dev/shm";
  opt.size = 64 << 20;
  std::string error;
  auto loop = rm::fixtures::LoopDevice::Create(opt, &error);
  if (!loop) {
    std::fprintf(stderr, "read_overhead: %s\n", error.c_str());
    return 1;
  }
  // Real data in RAM, so neither loop reads holes.
  std::vector<uint8_t> fill(1 << 20, 0x5A);
  for (int64_t at = 0; at < opt.size; at += static_cast<int64_t>(fill.size())) {
    loop->WriteImage(at, fill.data(), fill.size());
  }

  rm::disk::LinuxDiskOptions dopt;
  dopt.only = [&](const std::string& n) { return n == loop->name(); };
  rm::disk::DiskAccess disk(std::make_unique<rm::disk::LinuxDiskPlatform>(dopt));
  disk.InitDiskAccess();
  if (!disk.EnumerateDrives(false, "")) {
    std::fprintf(stderr, "read_overhead: %s not listed\n", loop->path().c_str());
    return 1;
  }
  disk.SelectDrive(1);
  auto* buffer = static_cast<uint8_t*>(std::aligned_alloc(4096, kBufferSize));
  disk.MapDataBuffer(buffer, kBufferSize);
  const int fd = static_cast<int>(disk.CurrentDevice);
  const int64_t sectors = disk.Selected().SectorCount;

  std::printf(
      "device %s (RAM-backed), %d blocks of %ld calls each way: medians per call,\n"
      "overhead = median of the paired differences\n",
      loop->path().c_str(), blocks, calls);
  std::printf("%-10s %14s %14s %14s %10s\n", "transfer", "pread ns", "ReadSectors ns",
              "overhead ns", "overhead");
  bool failed = false;
  for (int32_t count : {1, 8, 128}) {
    const size_t length = static_cast<size_t>(count) * 512;
    const int64_t span = sectors - count;
    // Both walk the drive the same way, by an odd stride.
    auto bare_block = [&](int64_t first) {
      const double start = Now();
      for (long i = 0; i < calls; ++i) {
        if (::pread(fd, buffer, length, static_cast<off_t>(first * 512)) !=
            static_cast<ssize_t>(length)) {
          failed = true;
        }
        first = (first + 7919) % span;
      }
      return (Now() - start) / static_cast<double>(calls) * 1e9;
    };
    auto our_block = [&](int64_t first) {
      const double start = Now();
      for (long i = 0; i < calls; ++i) {
        if (!disk.ReadSectors(first, count, false)) failed = true;
        first = (first + 7919) % span;
      }
      return (Now() - start) / static_cast<double>(calls) * 1e9;
    };
    // Short blocks, alternating which goes first, so drift in the machine's load hits both.
    std::vector<double> bare, ours;
    for (int b = 0; b < blocks; ++b) {
      const int64_t first = (static_cast<int64_t>(b) * 104729) % span;
      if (b % 2 == 0) {
        bare.push_back(bare_block(first));
        ours.push_back(our_block(first));
      } else {
        ours.push_back(our_block(first));
        bare.push_back(bare_block(first));
      }
    }
    // The overhead is the median of the paired differences: each pair ran back to back.
    std::vector<double> differences;
    for (size_t i = 0; i < bare.size(); ++i) differences.push_back(ours[i] - bare[i]);
    const double b = Median(bare), o = Median(ours), d = Median(differences);
    std::printf("%-10zu %14.1f %14.1f %14.1f %9.2f%%\n", length, b, o, d, d / b * 100.0);
  }
  disk.UnmapDataBuffer();
  disk.CloseDrives();
  std::free(buffer);
  if (failed) {
    std::fprintf(stderr, "read_overhead: a read failed\n");
    return 1;
  }
  return 0;
}
