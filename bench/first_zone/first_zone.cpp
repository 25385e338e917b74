// How many untimed blocks the first zone of a sweep needs before its timed interval, so that it
// reads as fast as the zones after it. Needs root (it attaches loop devices).
//
// On a RAM-backed and a file-backed loop device (1 GiB, every byte written), each round takes
// every candidate count N in turn (the order rotated from round to round). For a candidate it
// pauses a second, as a run pauses between its burst test and its sweep, then does a read sweep
// of ZONES zones the way the engine does through the same disk layer: zone 1 reads its first
// block N times untimed, every other zone once, then 32 timed blocks of 32 KiB follow from the
// second block on, pinned to the processor it starts on as the engine's sweeps are. A write sweep
// over the same zones follows at once, as in a run with the write test. It prints per N, over the
// rounds, the median and range of zone 1's speed over the median of the other zones, for reads and
// writes, of zone 2's over zones 3..N for reads (how far a zone strays that needs no warming), the
// median time of zone 1's untimed blocks, and the median speed of the other zones; then, per N,
// each of the first zones over the median of the sweep's second half (how long the slow start
// lasts).
//
//   first_zone [rounds, default 9] [zones, default 8] [image MiB, default 1024]
//              [counts, default 1,2,4,8,16,32]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "platform/thread/thread.h"

namespace {

using namespace rm;
using bench::Median;

constexpr int32_t kBlockBytes = 32'768;
constexpr int kReps = 32;
constexpr size_t kHead = 6;

struct Sweep {
  double first_ratio = 0;    // zone 1 / median of the others
  double others_mbs = 0;     // median of the other zones
  double second_ratio = 0;   // zone 2 / median of zones 3..N: how far a warm zone strays
  double warm_seconds = 0;   // zone 1's untimed blocks
  std::vector<double> head;  // zones 1..kHead / median of the sweep's second half
  bool ok = false;
};

Sweep DoSweep(disk::DiskAccess& disk, bool write, int zones, int untimed_first) {
  const int32_t block = kBlockBytes / disk.Selected().BytesPerSector;
  const int64_t zone_sectors = (disk.Selected().SectorCount / zones) / block * block;
  std::vector<double> speeds;
  Sweep s;
  const platform::ProcessorPin pin;
  auto transfer = [&](int64_t lba) {
    return write ? disk.WriteSectors(lba, block) : disk.ReadSectors(lba, block, false);
  };
  for (int z = 0; z < zones; ++z) {
    const int64_t first = z * zone_sectors;
    const int untimed = z == 0 ? untimed_first : 1;
    const double w0 = bench::Now();
    for (int k = 0; k < untimed; ++k) transfer(first);
    const double start = bench::Now();
    if (z == 0) s.warm_seconds = start - w0;
    for (int r = 1; r <= kReps; ++r) {
      if (!transfer(first + r * block)) return s;
    }
    const double seconds = bench::Now() - start;
    speeds.push_back(kReps * static_cast<double>(kBlockBytes) / seconds / 1e6);
  }
  const std::vector<double> others(speeds.begin() + 1, speeds.end());
  s.others_mbs = Median(others);
  s.first_ratio = speeds[0] / s.others_mbs;
  s.second_ratio = speeds[1] / Median(std::vector<double>(speeds.begin() + 2, speeds.end()));
  const double late = Median(std::vector<double>(speeds.begin() + zones / 2, speeds.end()));
  for (size_t z = 0; z < kHead && z < speeds.size() / 2; ++z) s.head.push_back(speeds[z] / late);
  s.ok = true;
  return s;
}

std::vector<int> ParseCounts(const char* text) {
  std::vector<int> counts;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) counts.push_back(std::atoi(item.c_str()));
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  const int zones = argc > 2 ? std::atoi(argv[2]) : 8;
  const long mib = argc > 3 ? std::atol(argv[3]) : 1024;
  const std::vector<int> counts = ParseCounts(argc > 4 ? argv[4] : "1,2,4,8,16,32");
  if (rounds < 1 || zones < 3 || mib < 64 || counts.empty()) {
    std::fprintf(stderr, "usage: first_zone [rounds] [zones >= 3] [MiB >= 64] [counts]\n");
    return 2;
  }
  if (!fixtures::HaveRoot()) {
    std::fprintf(stderr, "first_zone: needs root to attach loop devices\n");
    return 2;
  }
  std::printf("rounds %d, zones %d, image %ld MiB\n", rounds, zones, mib);
  for (const bool ram : {true, false}) {
    bench::Device dev = bench::MakeDevice(ram, mib);
    if (!dev.loop) return 1;
    auto disk = bench::OpenOnly(*dev.loop);
    if (!disk) {
      std::fprintf(stderr, "%s not listed\n", dev.loop->path().c_str());
      return 1;
    }
    void* buffer = ::operator new (65'536, std::align_val_t{4096});
    std::memset(buffer, 0, 65'536);
    disk->MapDataBuffer(buffer, 65'536);
    std::printf("\n%s %s, load average before %s\n", dev.label.c_str(), dev.loop->path().c_str(),
                bench::LoadAverage().c_str());
    const size_t n = counts.size();
    std::vector<std::vector<double>> read_ratio(n), write_ratio(n), warm(n), others(n), second(n);
    std::vector<std::vector<std::vector<double>>> head(n);
    for (int r = 0; r < rounds; ++r) {
      for (size_t j = 0; j < n; ++j) {
        const size_t c = (j + static_cast<size_t>(r)) % n;
        usleep(1'000'000);
        const Sweep rs = DoSweep(*disk, false, zones, counts[c]);
        const Sweep ws = DoSweep(*disk, true, zones, counts[c]);
        if (!rs.ok || !ws.ok) {
          std::fprintf(stderr, "transfer failed\n");
          return 1;
        }
        read_ratio[c].push_back(rs.first_ratio);
        write_ratio[c].push_back(ws.first_ratio);
        warm[c].push_back(rs.warm_seconds * 1e3);
        others[c].push_back(rs.others_mbs);
        second[c].push_back(rs.second_ratio);
        for (size_t z = 0; z < rs.head.size(); ++z) {
          if (head[c].size() <= z) head[c].resize(z + 1);
          head[c][z].push_back(rs.head[z]);
        }
      }
    }
    std::printf("load average after %s\n", bench::LoadAverage().c_str());
    std::printf("%4s  %-22s  %-22s  %-22s  %10s  %11s\n", "N", "read zone 1 / others",
                "read zone 2 / 3..N", "write zone 1 / others", "untimed ms", "others MB/s");
    auto spread = [](const std::vector<double>& v) {
      char text[64];
      std::snprintf(text, sizeof text, "%.3f (%.3f..%.3f)", Median(v), bench::Min(v),
                    bench::Max(v));
      return std::string(text);
    };
    for (size_t c = 0; c < n; ++c) {
      std::printf("%4d  %-22s  %-22s  %-22s  %10.3f  %11.0f\n", counts[c],
                  spread(read_ratio[c]).c_str(), spread(second[c]).c_str(),
                  spread(write_ratio[c]).c_str(), Median(warm[c]), Median(others[c]));
    }
    std::printf("read zones 1..%zu / median of the second half (medians over the rounds)\n", kHead);
    for (size_t c = 0; c < n; ++c) {
      std::printf("%4d ", counts[c]);
      for (const auto& z : head[c]) std::printf(" %6.3f", Median(z));
      std::printf("\n");
    }
    std::fflush(stdout);
    disk->UnmapDataBuffer();
    ::operator delete (buffer, std::align_val_t{4096});
  }
  return 0;
}
