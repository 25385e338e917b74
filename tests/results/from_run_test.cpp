// The run document of a simulated run: what the engine measured, in the JSON, the CSV and the
// log alike.
#include <cmath>
#include <memory>
#include <sstream>

#include "results/csv.h"
#include "results/from_run.h"
#include "tests/engine/harness.h"

namespace rm::results {
namespace {

using engine::testing::SimRun;
using fixtures::SimDrive;
using fixtures::SimTransfer;
using forms::RunOutcome;

std::vector<std::string> CsvColumn(const std::string& csv, size_t column) {
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  std::vector<std::string> cells;
  while (std::getline(in, line)) {
    std::istringstream row(line.substr(0, line.size() - 1));
    std::string cell;
    for (size_t c = 0; c <= column; ++c) std::getline(row, cell, ',');
    cells.push_back(cell);
  }
  return cells;
}

TEST(FromRun, ReadRunAgreesWithTheLogAndRoundTrips) {
  // 16 zones of 65,536 sectors, zone z read at 32 KiB per (400 + 37 z) us.
  SimRun run({SimDrive("blank", 16 * 65'536 + 1)});
  auto reads = std::make_shared<int64_t>(0);
  run.drive->Duration = [reads](const SimTransfer& x) -> int64_t {
    if (x.count == 1) return (++*reads % 7 + 1) * 100'000;
    if (x.count == 64) return (400 + 37 * (x.lba / 65'536 + 1)) * 1000;
    return 1'000'000;
  };
  ASSERT_EQ(run.Run(), RunOutcome::Completed);
  RunOptions options;
  const RunDocument doc =
      FromRun(run.State(), IdentityOf(*run.disk, 1, "/dev/sim0"), options, "completed",
              run.log_path, {"2026-12-13T10:00:00Z", "host", "Linux"});

  ASSERT_EQ(doc.zones.size(), 16u);
  EXPECT_EQ(doc.zones[1].start_sector, 65'536);
  EXPECT_EQ(doc.zones[1].position, run.fg.Series1.Points[1].Label);
  EXPECT_EQ(doc.drive.SizeBytes(), (16 * 65'536 + 1) * int64_t{512});
  ASSERT_TRUE(doc.access_time_ms);
  EXPECT_DOUBLE_EQ(*doc.access_time_ms, run.State().AccessTime);
  ASSERT_TRUE(doc.access);
  ASSERT_EQ(doc.access->samples.size(), 256u);
  EXPECT_EQ(doc.access->samples[0].sector, run.State().Positions[1]);
  EXPECT_DOUBLE_EQ(doc.access->samples[0].ms, 0.2);  // the first read: (1 mod 7 + 1) x 100 us
  EXPECT_DOUBLE_EQ(doc.access->min_ms, 0.1);
  EXPECT_DOUBLE_EQ(doc.access->max_ms, 0.7);
  ASSERT_TRUE(doc.burst_mbs);

  // The CSV's read speeds are the JSON's, and round to the log's zone lines.
  const std::string csv = ZoneCsv(doc);
  const auto speeds = CsvColumn(csv, 3);
  const auto lines = run.LogLines();
  ASSERT_EQ(speeds.size(), 16u);
  const nlohmann::json j = ToJson(doc);
  for (size_t z = 0; z < 16; ++z) {
    EXPECT_EQ(speeds[z], j["zones"][z]["read_mbs"].dump());
    EXPECT_EQ(std::to_string(std::llrint(std::stod(speeds[z]))), lines[5 + z]) << z;
  }
  EXPECT_EQ(CsvColumn(csv, 4), std::vector<std::string>(16, ""));

  std::string why;
  const auto back = FromJson(nlohmann::json::parse(j.dump()), &why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(ToJson(*back), j);
  EXPECT_FALSE(j.contains("passes"));
}

TEST(FromRun, OscilloscopeRunKeepsEveryPassAndEveryZone) {
  // The regular sweep and two passes; Cancel in zone 5 of the third.
  SimRun run({SimDrive("blank", 16 * 65'536 + 1)});
  auto pass = std::make_shared<int>(0);
  auto cancel = std::make_shared<bool>(false);
  run.drive->Duration = [pass, cancel](const SimTransfer& x) -> int64_t {
    if (x.count != 64) return 1000;
    if (x.lba == 64) ++*pass;  // the first timed block of a sweep
    if (*pass == 3 && x.lba / 65'536 == 4) *cancel = true;
    return 500'000 * *pass;
  };
  run.host.on_pump = [cancel, &run] {
    if (*cancel) {
      *cancel = false;
      run.fg.Button1Click();
    }
  };
  run.fm->cbOsc.Checked = true;
  ASSERT_EQ(run.Run(), RunOutcome::Cancelled);
  EXPECT_EQ(run.State().ZoneCount, 5);
  RunOptions options;
  options.osc = true;
  const RunDocument doc = FromRun(run.State(), IdentityOf(*run.disk, 1, "/dev/sim0"), options,
                                  "cancelled", run.log_path, {});
  // Zones 1-5 last measured in pass 3, the others in pass 2: none is dropped.
  ASSERT_EQ(doc.zones.size(), 16u);
  EXPECT_DOUBLE_EQ(*doc.zones[4].read_mbs, *run.State().Passes[2].ReadMBs[4]);
  EXPECT_DOUBLE_EQ(*doc.zones[5].read_mbs, *run.State().Passes[1].ReadMBs[5]);
  EXPECT_DOUBLE_EQ(*doc.zones[0].read_mbs * 3, *doc.passes[0].read_mbs[0]);
  ASSERT_EQ(doc.passes.size(), 3u);
  const nlohmann::json j = ToJson(doc);
  ASSERT_EQ(j["passes"].size(), 3u);
  ASSERT_EQ(j["passes"][2]["read_mbs"].size(), 5u);  // the pass stopped after zone 5
  EXPECT_EQ(j["passes"][1]["read_mbs"][5], *doc.zones[5].read_mbs);
}

}  // namespace
}  // namespace rm::results
