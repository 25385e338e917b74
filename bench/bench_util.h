#pragma once
// Small helpers shared by the benchmark programs: the clock, medians and ranges, the load
// average, and the two test devices (a RAM-backed loop device over /dev/shm and a file-backed one
// over an image on the disk, read with direct I/O), filled with data so no read meets a hole.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "disk/linux/linux_disk.h"
#include "tests/fixtures/loop/loop_device.h"

namespace rm::bench {

inline double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double Min(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}
inline double Max(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// The quartile spread relative to the median: (third quartile - first quartile) / median.
inline double RelativeIqr(std::vector<double> v) {
  if (v.size() < 4) return 0;
  std::sort(v.begin(), v.end());
  const double q1 = v[v.size() / 4];
  const double q3 = v[v.size() * 3 / 4];
  const double m = Median(v);
  return m > 0 ? (q3 - q1) / m : 0;
}

// The three load averages as /proc/loadavg gives them.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

struct Device {
  std::unique_ptr<fixtures::LoopDevice> loop;
  std::string label;  // "RAM-backed" or "file-backed"
};

// A loop device of `mib` MiB: in /dev/shm (RAM-backed) or in /var/tmp with the loop driver's
// direct I/O on (file-backed, so reads reach the disk below instead of the page cache). Every
// byte is written first (a RAM image in a shuffled order of its mebibytes). Null and a message on
// standard error when it cannot be made.
inline Device MakeDevice(bool ram, int64_t mib) {
  fixtures::LoopOptions opt;
  opt.size = mib << 20;
  opt.dir = ram ? "/dev/shm" : "/var/tmp";
  std::string error;
  Device d;
  d.label = ram ? "RAM-backed" : "file-backed";
  d.loop = fixtures::LoopDevice::Create(opt, &error);
  if (!d.loop) {
    std::fprintf(stderr, "%s device: %s\n", d.label.c_str(), error.c_str());
    return d;
  }
  std::vector<uint8_t> fill(1 << 20);
  for (size_t i = 0; i < fill.size(); ++i) fill[i] = static_cast<uint8_t>(i * 7 + 1);
  std::vector<int64_t> chunks(static_cast<size_t>(mib));
  for (size_t i = 0; i < chunks.size(); ++i) chunks[i] = static_cast<int64_t>(i) << 20;
  // The memory a RAM image is given first reads several percent slower here than what it gets
  // later, so written from start to end its first zones read low in every tool. Written in a
  // shuffled order, that memory is spread over the whole image and no zone is favoured.
  if (ram) std::shuffle(chunks.begin(), chunks.end(), std::mt19937(1));
  for (const int64_t at : chunks) d.loop->WriteImage(at, fill.data(), fill.size());
  sync();
  if (!ram) {
    const int fd = ::open(d.loop->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::ioctl(fd, LOOP_SET_DIRECT_IO, 1UL) != 0) {
      std::fprintf(stderr, "%s: loop direct I/O not set, reads may come from the page cache\n",
                   d.loop->path().c_str());
    }
    if (fd >= 0) ::close(fd);
  }
  return d;
}

// A disk layer that lists only `loop`, with it selected.
inline std::unique_ptr<disk::DiskAccess> OpenOnly(const fixtures::LoopDevice& loop) {
  disk::LinuxDiskOptions options;
  options.only = [name = loop.name()](const std::string& n) { return n == name; };
  auto disk = std::make_unique<disk::DiskAccess>(
      std::make_unique<disk::LinuxDiskPlatform>(std::move(options)));
  disk->InitDiskAccess();
  if (!disk->EnumerateDrives(true, "02A")) return nullptr;
  disk->SelectDrive(1);
  return disk;
}

}  // namespace rm::bench
