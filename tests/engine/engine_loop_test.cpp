// Whole runs on real loop devices through the Linux disk path, the system clock and the real
// idle counter: the log's shape and plausible figures (each run takes its real ~10 s).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <regex>

#include "disk/linux/linux_disk.h"
#include "tests/engine/harness.h"
#include "tests/fixtures/loop/loop_device.h"

namespace rm::engine::testing {
namespace {

struct RealRun {
  explicit RealRun(const fixtures::LoopDevice& loop) {
    disk::LinuxDiskOptions options;
    options.only = [name = loop.name()](const std::string& n) { return n == name; };
    disk = std::make_unique<disk::DiskAccess>(
        std::make_unique<disk::LinuxDiskPlatform>(std::move(options)));
    disk->InitDiskAccess();
    found = disk->EnumerateDrives(true, "02A");
    fm = std::make_unique<forms::Tfm>(*disk, host);
    fm->FormCreate();
    char tmpl[] = "/tmp/rm_engine_loop_XXXXXX";
    dir = mkdtemp(tmpl);
    idle = MakeIdleCounter();
    engine =
        std::make_unique<Engine>(*fm, fg, platform::SystemClock(), *idle, dir + "/rotamark.log");
    engine->Attach();
  }
  ~RealRun() {
    engine.reset();
    std::filesystem::remove_all(dir);
  }
  std::vector<std::string> LogLines() {
    std::ifstream in(dir + "/rotamark.log", std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
      EXPECT_TRUE(!line.empty() && line.back() == '\r') << "line not ended by CRLF";
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  RecordingHost host;
  std::unique_ptr<disk::DiskAccess> disk;
  bool found = false;
  std::unique_ptr<forms::Tfm> fm;
  forms::Tfg fg;
  std::unique_ptr<IdleCounter> idle;
  std::unique_ptr<Engine> engine;
  std::string dir;
};

// A zone speed line: a whole number of MB/s between `least` and `most`.
void ExpectSpeeds(const std::vector<std::string>& lines, size_t from, int n, long least = 1,
                  long most = 100'000) {
  for (size_t i = from; i < from + static_cast<size_t>(n); ++i) {
    ASSERT_LT(i, lines.size());
    EXPECT_TRUE(std::regex_match(lines[i], std::regex("[0-9]+"))) << lines[i];
    const long v = std::stol(lines[i]);
    EXPECT_GE(v, least) << "zone " << i - from + 1;
    EXPECT_LE(v, most) << "zone " << i - from + 1;
  }
}

void ExpectHead(const std::vector<std::string>& lines, const std::string& name,
                const std::string& zones_line) {
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Rotamark version 2.70");
  EXPECT_EQ(lines[1], "Drive: " + name);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[2], m, std::regex("Access time: ([0-9]+\\.[0-9])ms")))
      << lines[2];
  EXPECT_LT(std::stod(m[1]), 1000.0);
  EXPECT_TRUE(
      std::regex_match(lines[3], std::regex("CPU utilization: ([0-9]+\\.[0-9]%|not measured)")))
      << lines[3];
  EXPECT_EQ(lines[4], zones_line);
}

struct Case {
  const char* what;
  int32_t sector_size;
  fixtures::LoopContent content;
  const char* zones_line;
  bool write_part;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

class RealRuns : public ::testing::TestWithParam<Case> {};

TEST_P(RealRuns, LogShapeAndPlausibleFigures) {
  ROTAMARK_REQUIRE_ROOT();
  const Case& c = GetParam();
  fixtures::LoopOptions opt;
  opt.size = 64 << 20;
  opt.sector_size = c.sector_size;
  opt.content = c.content;
  std::string error;
  auto loop = fixtures::LoopDevice::Create(opt, &error);
  ASSERT_TRUE(loop) << error;
  const char marker[] = "not a signature";
  ASSERT_TRUE(loop->WriteImage(1024, marker, sizeof marker));

  RealRun run(*loop);
  ASSERT_TRUE(run.found);
  run.fm->cbwrite.Checked = true;  // confirmed; the run itself decides whether it may write
  ASSERT_EQ(run.fm->Button2Click(), forms::RunOutcome::Completed)
      << ::testing::PrintToString(run.host.boxes);
  // On a loop device the page cache can make a zone's writes faster than the read time the write
  // sweep takes off its interval; such a zone reports the timing error and no speed.
  for (const auto& box : run.host.boxes) EXPECT_EQ(box, "Error in read timing.");

  const auto lines = run.LogLines();
  const std::string name = run.disk->Selected().DisplayName;
  ExpectHead(lines, name, c.zones_line);
  ExpectSpeeds(lines, 5, 8);
  ASSERT_EQ(lines.size(), c.write_part ? 10u + 2 * 8 : 7u + 8);
  EXPECT_TRUE(std::regex_match(lines[13], std::regex("Burst speed: [0-9]+\\.[0-9]MB/s")));
  EXPECT_TRUE(std::regex_match(lines[14], std::regex("Average read speed: [0-9]+")));
  const auto after = loop->ReadImage(1024, sizeof marker);
  ASSERT_TRUE(after);
  const bool marker_kept = std::memcmp(after->data(), marker, sizeof marker) == 0;
  if (c.write_part) {
    EXPECT_EQ(lines[16], "Write speeds");
    // The read time taken off a page-cached write interval can leave a few microseconds, and
    // then any figure: only the form of these lines is checked.
    ExpectSpeeds(lines, 17, 8, 0, std::numeric_limits<long>::max());
    EXPECT_TRUE(std::regex_match(lines[25], std::regex("Average write speed: [0-9]+")));
    EXPECT_FALSE(marker_kept) << "the write sweep did not reach the drive";
  } else {
    EXPECT_TRUE(marker_kept) << "a drive that may not be written was written";
  }
  EXPECT_EQ(run.fg.Button1.Caption, "&Ok");
}

INSTANTIATE_TEST_SUITE_P(
    Loop, RealRuns,
    ::testing::Values(Case{"blank", 512, fixtures::LoopContent::Blank,
                           "8 zones to be tested (8110kb zones).", true},
                      Case{"partitioned", 512, fixtures::LoopContent::PartitionTable,
                           "8 zones to be tested (8110kb zones).", false},
                      Case{"sector4096", 4096, fixtures::LoopContent::Blank,
                           "8 zones to be tested (8108kb zones).", true}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.what); });

// A partition table appears on the drive while the read sweep runs (written into the image
// behind the device): the check right before the first write finds it, the write test is refused
// with the reason and the read results stand. Nothing on the drive changes after that.
TEST(RealRunChecks, DriveChangedDuringTheReadSweepIsNotWritten) {
  ROTAMARK_REQUIRE_ROOT();
  fixtures::LoopOptions opt;
  opt.size = 64 << 20;
  opt.content = fixtures::LoopContent::PartitionTable;
  std::string error;
  auto partitioned = fixtures::LoopDevice::Create(opt, &error);
  ASSERT_TRUE(partitioned) << error;
  const auto table = partitioned->ReadImage(0, 1 << 20);
  ASSERT_TRUE(table);
  opt.content = fixtures::LoopContent::Blank;
  auto loop = fixtures::LoopDevice::Create(opt, &error);
  ASSERT_TRUE(loop) << error;

  RealRun run(*loop);
  ASSERT_TRUE(run.found);
  run.fm->cbwrite.Checked = true;
  ASSERT_TRUE(run.fm->ClaimWrite());
  std::optional<std::vector<uint8_t>> changed;
  run.host.on_pump = [&] {
    if (changed || run.fg.Series1.Count() == 0) return;
    ASSERT_TRUE(loop->WriteImage(0, table->data(), table->size()));
    changed = loop->ReadImage(0, 64 << 20);
  };
  EXPECT_EQ(run.fm->Button2Click(), forms::RunOutcome::Completed);
  ASSERT_TRUE(changed) << "the read sweep never pumped";
  const std::string refusal =
      "Write test refused: the drive now holds Partitioned (it was blank when it was listed). "
      "Nothing was written.";
  EXPECT_NE(std::find(run.host.boxes.begin(), run.host.boxes.end(), refusal), run.host.boxes.end())
      << ::testing::PrintToString(run.host.boxes);
  EXPECT_FALSE(run.fm->cbwrite.Checked);
  EXPECT_EQ(run.engine->State().WriteRefusal,
            "the drive now holds Partitioned (it was blank when it was listed)");
  EXPECT_EQ(run.LogLines().size(), 7u + 8) << "the read part only";
  EXPECT_EQ(loop->ReadImage(0, 64 << 20), changed);
}

}  // namespace
}  // namespace rm::engine::testing
