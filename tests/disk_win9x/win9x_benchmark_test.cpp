// A whole benchmark run through the driver on the simulated Windows 95/98 machine: the engine,
// unchanged, over the driver path, against the same run on the engine's simulated drive.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "forms/forms.h"
#include "tests/disk_win9x/win9x_fixture.h"
#include "tests/engine/harness.h"

namespace rm::test {
namespace {

using engine::testing::RecordingHost;
using engine::testing::SimRun;

// Counts one per tick of the simulated clock while it runs: the transfers cost no processor.
class ClockIdleCounter final : public engine::IdleCounter {
 public:
  explicit ClockIdleCounter(platform::SimClock& clock) : clock_(clock) {}
  void Start() override {
    start_ = clock_.Counter();
    running_ = true;
  }
  uint64_t Count() override {
    if (running_) stopped_at_ = clock_.Counter();
    return static_cast<uint64_t>(stopped_at_ - start_);
  }
  void Stop() override {
    Count();
    running_ = false;
  }

 private:
  platform::SimClock& clock_;
  int64_t start_ = 0;
  int64_t stopped_at_ = 0;
  bool running_ = false;
};

// Ticks of one transfer: a tenth of a millisecond to start, then 40 MB/s reading and 20 MB/s
// writing, on the 1 GHz clock.
int64_t Ticks(bool write, int64_t count) {
  return 100'000 + count * 512 * (write ? 50 : 25);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

constexpr int64_t kSectors = 65536;  // a 32 MiB disk

class Win9xBenchmarkTest : public Win9xTest {
 protected:
  // One blank disk of `sectors` on `image`, listed and selected.
  void StartWithDisk(const std::string& image, uint64_t sectors) {
    sim::DiskSpec spec = Disk(0x10);
    spec.image = image;
    spec.sector_count = sectors;
    machine_->AddSystemDisk(spec, "ROOT\\DISK\\0000", std::nullopt);
    machine_->TransferTicks = [](uint32_t code, uint32_t, uint32_t count, uint32_t) {
      return Ticks(code == vxd::SDRV_WRITE, count);
    };
    ASSERT_TRUE(Start());
  }

  // Run Test with the write test chosen; the run's figures.
  engine::RunState Run() {
    RecordingHost host;
    forms::Tfm fm(*disk_, host);
    forms::Tfg fg;
    fm.FormCreate();
    fm.Visible = true;
    fm.cbwrite.Checked = true;
    ClockIdleCounter idle(clock_);
    engine::Engine run(fm, fg, clock_, idle, LogPath());
    run.Attach();
    EXPECT_EQ(fm.Button2Click(), forms::RunOutcome::Completed);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_TRUE(run.State().IoOk);
    return run.State();
  }

  // The start sectors of every read and write the program sent, and their ends.
  std::vector<std::pair<uint32_t, uint64_t>> Transfers() const {
    std::vector<std::pair<uint32_t, uint64_t>> out;
    for (const auto& call : machine_->IoCalls()) {
      if (call.code != vxd::SDRV_READ && call.code != vxd::SDRV_WRITE) continue;
      vxd::SectorRequest r{};
      std::memcpy(&r, call.in.data(), sizeof r);
      out.emplace_back(r.StartSector, uint64_t{r.StartSector} + r.Count);
    }
    return out;
  }

  std::string LogPath() const { return (dir_ / "rotamark.log").string(); }
};

TEST_F(Win9xBenchmarkTest, WholeRunThroughTheDriver) {
  StartWithDisk(MakeImage("big", kSectors * 512), 0);
  const std::string log_path = LogPath();
  Run();
  // The run unmapped: the driver holds no lock, page or request block any more.
  EXPECT_EQ(machine_->Kernel().LockedPages(), 0u);
  EXPECT_EQ(machine_->Kernel().AllocatedPages(), 0u);
  EXPECT_EQ(machine_->Kernel().IopBlocksLive(), 0u);
  // One request block per read or write, each released again.
  const auto codes = machine_->IoCodes();
  const auto transfers = std::count(codes.begin(), codes.end(), vxd::SDRV_READ) +
                         std::count(codes.begin(), codes.end(), vxd::SDRV_WRITE);
  EXPECT_GT(transfers, 500);
  EXPECT_EQ(machine_->Kernel().IopBlocksCreated(), static_cast<uint32_t>(transfers));
  EXPECT_EQ(std::count(codes.begin(), codes.end(), vxd::SDRV_MAP_BUFFER), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), vxd::SDRV_UNMAP_BUFFER), 1);
  EXPECT_GT(std::count(codes.begin(), codes.end(), vxd::SDRV_WRITE), 0);

  // The same run on the engine's simulated drive of the same size and speeds.
  SimRun reference({fixtures::SimDrive("reference", kSectors)}, 1'000'000'000, true);
  reference.drive->Duration = [](const fixtures::SimTransfer& t) {
    return Ticks(t.op == fixtures::SimOp::Write, t.count);
  };
  reference.idle->Rate = 1.0;
  reference.fm->cbwrite.Checked = true;
  ASSERT_EQ(reference.Run(), forms::RunOutcome::Completed);

  // Line for line the same log, but for the drive's name.
  const std::vector<std::string> reference_lines = reference.LogLines();
  ASSERT_GT(reference_lines.size(), 10u);
  EXPECT_EQ(reference_lines[1], "Drive: reference");
  std::string expected = ReadFile(reference.log_path);
  const std::string name = "Drive: ROTA    SIMDISK         1.0 ";
  expected.replace(expected.find("Drive: reference"), 16, name);
  EXPECT_EQ(ReadFile(log_path), expected);
}

// A drive beyond the driver's 32-bit sector addresses: listed with its true size, the run plans
// over the sectors the protocol reaches, up to the very top, and no address is ever cut.
TEST_F(Win9xBenchmarkTest, RunOnADriveBeyondThirtyTwoBits) {
  const int64_t limit = int64_t{1} << 32;
  StartWithDisk(MakeImage("small", 1 << 20), uint64_t(limit) + 1'000'000);
  EXPECT_EQ(Entry(1).SectorCount, limit + 1'000'000);
  const engine::RunState state = Run();
  EXPECT_EQ(state.Span, limit - 1);

  uint32_t highest = 0;
  for (const auto& [start, end] : Transfers()) {
    EXPECT_LE(end, uint64_t(limit));
    highest = std::max(highest, start);
  }
  // The last zone lies in the top 1% of the reachable sectors.
  EXPECT_GT(highest, static_cast<uint32_t>(limit / 100 * 99));
}

}  // namespace
}  // namespace rm::test
