/*
 * Tests for the benchmark engine, run against simulated drives through the shared harness. Each
 * test sets up a SimRun: it programs how long each transfer takes (Duration) and which transfers
 * fail (Fails), sets the main form's options (write, oscilloscope, size check), calls Run and
 * checks the result. The checks cover the outcome, the RunState figures, the chart series and
 * captions on fg, the results log, the message boxes, and the list of transfers the drive
 * recorded. The host's on_pump hook lets a test act between steps, such as pressing Cancel through
 * fg.Button1Click. At the default rate of 10^9 ticks per second, a zone of 32 blocks of 32,768
 * bytes at 625,000 ticks each lasts 20 ms, which is 52.4288 MB/s.
 */
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/engine/harness.h"

namespace rm::engine::testing {
namespace {

using fixtures::SimDrive;
using fixtures::SimOp;
using fixtures::SimTransfer;
using forms::RunOutcome;

// Every transfer takes a fixed time by what it is: random-access read, burst read, sweep block.
struct Timing {
  // Random-access time: 1,000,000 ticks is 1 ms at the default rate, and the log prints it as
  // "Access time: 1.0ms".
  int64_t access = 1'000'000;
  int64_t burst = 1'000'000;
  // 32 sweep blocks at 625,000 ticks each make a 20 ms zone, which is 1,048,576 bytes / 0.02 s =
  // 52.4288 MB/s.
  int64_t read_block = 625'000;
  int64_t write_block = 625'000;
};

// Installs a Duration callback that sorts transfers by shape. The checks run in order, so a
// single-sector read always counts as random access before any other rule is tried. LBA 104 is the
// burst read. The 4-sector read at 100 that opens each burst trial is given 1000 ticks. Every
// other transfer is a sweep block, timed by its direction. Call this before ArmCancel, because
// ArmCancel wraps whatever callback is already installed.
void Program(SimRun& run, Timing t) {
  run.drive->Duration = [t](const SimTransfer& x) -> int64_t {
    if (x.count == 1) return t.access;
    if (x.lba == 104) return t.burst;
    if (x.lba == 100 && x.count == 4) return 1000;
    return x.op == SimOp::Write ? t.write_block : t.read_block;
  };
}

std::vector<std::string> Repeat(const std::string& line, int n) {
  return std::vector<std::string>(static_cast<size_t>(n), line);
}

// Joins the vectors in the order given, so expected logs can be built from a fixed header,
// repeated zone lines and a fixed tail.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(ZonePlan, FromDriveSizeAndSectorSize) {
  struct Case {
    int64_t sectors;
    int32_t bps;
    int32_t zones;
    int64_t zone_sectors;
    int32_t reps;
    const char* suffix;
    const char* line5;
  } cases[] = {
      {390'625'000, 512, 64, 6'042'480, 32, "GB", "64 zones to be tested (3021240kb zones)."},
      {16'406'250, 512, 64, 253'784, 32, "GB", "64 zones to be tested (126892kb zones)."},
      {195'313, 512, 8, 24'169, 16, "MB", "8 zones to be tested (12084kb zones)."},
      {7'812'500'000, 512, 64, 120'849'609, 32, "GB", "64 zones to be tested (60424804kb zones)."},
      {1'000'000, 4096, 64, 15'468, 32, "GB", "64 zones to be tested (61872kb zones)."},
      {20'000, 4096, 8, 2'474, 16, "MB", "8 zones to be tested (9896kb zones)."},
      {2'097'152, 512, 31, 65'536, 32, "MB", "31 zones to be tested (32768kb zones)."},
      {2'097'153, 512, 32, 65'536, 32, "GB", "32 zones to be tested (32768kb zones)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sectors);
    SimRun run({SimDrive("sim0", c.sectors, c.bps)});
    Program(run, {});
    ASSERT_EQ(run.Run(), RunOutcome::Completed);
    const RunState& st = run.State();
    EXPECT_EQ(st.ZoneCount, c.zones);
    EXPECT_EQ(st.ZoneSectors, c.zone_sectors);
    EXPECT_EQ(st.Reps, c.reps);
    // The sweep block is always 32,768 bytes: 64 sectors of 512 bytes, or 8 sectors of 4096 bytes.
    EXPECT_EQ(st.BlockSectors, 32768 / c.bps);
    EXPECT_EQ(st.UnitSuffix, c.suffix);
    const auto lines = run.LogLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[4], c.line5);
    // The log has five header lines, one speed line per zone, then the burst line and the average
    // read line.
    EXPECT_EQ(lines.size(), 7u + static_cast<size_t>(c.zones));
    // The last zone's timed blocks lie at its start, inside the drive.
    const auto& last = run.drive->Transfers.back();
    // This is the last timed block of the last zone, Reps blocks past the zone start. For the
    // 195,313-sector case it is 7 × 24,169 + 16 × 64 = 170,207.
    EXPECT_EQ(last.lba, (c.zones - 1) * c.zone_sectors + c.reps * st.BlockSectors);
  }
}

TEST(BenchmarkRun, ReadRunDrawsAndLogsExactFigures) {
  SimRun run({SimDrive("sim0", 16 * 65'536 + 1)});
  // Access takes 10 ms, which the log prints as "Access time: 10.0ms". Write blocks get 0 ticks,
  // but cbwrite is unchecked, so no write sweep runs.
  Program(run, {10'000'000, 1'000'000, 625'000, 0});
  run.drive->CpuShare = 0.25;
  std::vector<std::string> countdown;
  std::vector<std::string> status;  // the main window's status line at every pump that shows it
  run.host.on_pump = [&] {
    if (run.fg.Label5.Caption.starts_with("Calculating"))
      if (countdown.empty() || countdown.back() != run.fg.Label5.Caption)
        countdown.push_back(run.fg.Label5.Caption);
    if (run.fm->Label3.Visible) status.push_back(run.fm->Label3.Caption);
  };
  ASSERT_EQ(run.Run(), RunOutcome::Completed);
  EXPECT_TRUE(run.host.boxes.empty());

  const auto& fg = run.fg;
  ASSERT_EQ(fg.Series1.Count(), 16u);
  EXPECT_NEAR(fg.Series1.Y(0), 52.4288, 1e-9);
  EXPECT_NEAR(fg.Series1.Y(15), 52.4288, 1e-9);
  // Zone 2 starts at sector 65,536, which is 33,554,432 bytes. Its point is labelled "33.6MB" and
  // placed at X = 32, which is the zone index times the 32 MiB zone size.
  EXPECT_EQ(fg.Series1.Points[1].Label, "33.6MB");
  EXPECT_EQ(fg.Series1.Points[1].X, 32);
  EXPECT_EQ(fg.Series4.Count(), 0u);
  // The axis ends at the last zone's start: 15 zones × 32 = 480.
  EXPECT_EQ(fg.Chart1.BottomAxis.Maximum, 15 * 32);
  EXPECT_FALSE(fg.Chart1.BottomAxis.Automatic);
  // The left axis is rounded up from the 52.4 MB/s peak to the next multiple of its increment of
  // 5.
  EXPECT_EQ(fg.Chart1.LeftAxis.Maximum, 55);
  EXPECT_EQ(fg.Chart1.LeftAxis.Increment, 5);
  ASSERT_EQ(fg.Series2.Count(), 1u);
  EXPECT_DOUBLE_EQ(fg.Series2.Points[0].X, 10.0);
  EXPECT_EQ(fg.Chart2.BottomAxis.Maximum, 25);
  ASSERT_EQ(fg.Series3.Count(), 1u);
  // The chart shows the burst as 65.0 MB/s, while the log's burst line reads 66.6. The log figure
  // is 1.024 times the chart figure here and in the other burst tests.
  EXPECT_EQ(fg.Series3.Points[0].Label, "65.0 MB/s");
  EXPECT_EQ(fg.Chart3.BottomAxis.Maximum, 200);
  // The average is the mean of the whole-number zone figures in the log (sixteen 52s give 52.0),
  // not the mean of the exact speeds.
  EXPECT_EQ(fg.Label3.Caption, "Read speed - maximum 52.4MB/s, minimum 52.4MB/s, average 52.0MB/s");
  EXPECT_TRUE(fg.Label3.Visible);
  EXPECT_FALSE(fg.Label4.Visible);
  EXPECT_EQ(fg.Label5.Caption, "CPU utilization: 25.0%");
  EXPECT_EQ(countdown,
            (std::vector<std::string>{"Calculating CPU speed 5", "Calculating CPU speed 4",
                                      "Calculating CPU speed 3", "Calculating CPU speed 2",
                                      "Calculating CPU speed 1"}));

  // Four pumps before the random access test, one before the burst test.
  ASSERT_GE(status.size(), 5u);
  // The status line is sampled at every pump while Label3 is visible, so the first five samples
  // show the order of the phases.
  EXPECT_EQ(std::vector<std::string>(status.begin(), status.begin() + 5),
            Concat({Repeat("Testing random access speed.", 4), {"Testing read burst speed."}}));

  EXPECT_EQ(fg.Caption, "Rotamark version 2.70 - sim0");
  EXPECT_TRUE(fg.Visible);
  EXPECT_FALSE(run.fm->Visible);
  EXPECT_FALSE(run.fm->Label3.Visible);
  EXPECT_EQ(fg.Button1.Caption, "&Ok");
  EXPECT_EQ(fg.ReturnForm, run.fm.get());
  EXPECT_TRUE(run.fm->Button2.Enabled);
  // The idle counter is started and stopped exactly once, and only around the sweeps.
  EXPECT_EQ(run.idle->Starts, 1);
  EXPECT_EQ(run.idle->Stops, 1);
  EXPECT_EQ(run.drive->MapCalls, 1);
  EXPECT_EQ(run.drive->UnmapCalls, 1);

  EXPECT_EQ(run.LogLines(),
            Concat({{"Rotamark version 2.70", "Drive: sim0", "Access time: 10.0ms",
                     "CPU utilization: 25.0%", "16 zones to be tested (32768kb zones)."},
                    Repeat("52", 16),
                    {"Burst speed: 66.6MB/s", "Average read speed: 52"}}));

  // Zone 1: its untimed block at sector 0, then 32 timed blocks over sectors 64..2111; zone 2
  // starts at 65,536.
  std::vector<int64_t> zone_blocks;
  // This collects every 64-sector sweep block in the first two zones, in the order they were sent,
  // read sweep only.
  for (const auto& x : run.drive->Transfers)
    if (x.count == 64 && x.lba < 2 * 65'536) zone_blocks.push_back(x.lba);
  const size_t warm = kFirstZoneUntimedBlocks;
  // Zone 1 has the warm-up copies at sector 0 plus 32 timed blocks. Zone 2 has its single untimed
  // block at 65,536 plus 32 timed blocks, which makes 33.
  ASSERT_EQ(zone_blocks.size(), warm + 32 + 33);
  for (size_t k = 0; k < warm; ++k) EXPECT_EQ(zone_blocks[k], 0);
  for (int64_t k = 1; k < 33; ++k) {
    // The index warm - 1 + k skips the warm-up copies, so timed block k of zone 1 is at sector k ×
    // 64, for k from 1 to 32.
    EXPECT_EQ(zone_blocks[warm - 1 + static_cast<size_t>(k)], k * 64);
  }
  for (int64_t k = 0; k < 33; ++k) {
    EXPECT_EQ(zone_blocks[warm + 32 + static_cast<size_t>(k)], 65'536 + k * 64);
  }

  // "&Ok" returns to the main window.
  run.fg.Button1Click();
  EXPECT_TRUE(run.fm->Visible);
  EXPECT_FALSE(run.fg.Visible);
}

TEST(BenchmarkRun, WriteRunRoundsHalvesToEvenAndRaisesTheBurst) {
  // 210,093,750 ticks per second make 32 blocks in 5,439,488 ticks exactly 40.5 MB/s.
  SimRun run({SimDrive("blank", 16 * 65'536 + 1)}, 210'093'750);
  // Zone z's read blocks take per_block[z % 3]. Those speeds round half to even in the log: 40.4
  // gives 40, 40.5 gives 40 and 41.5 gives 42.
  const int64_t per_block[] = {170'405, 169'984, 165'888};  // 40.4, 40.5, 41.5 MB/s
  run.drive->Duration = [&](const SimTransfer& x) -> int64_t {
    // 2,100,938 ticks at 210,093,750 per second is 10.0 ms.
    if (x.count == 1) return 2'100'938;
    if (x.lba == 104) return 500'000;
    if (x.count == 4) return 10;
    if (x.op == SimOp::Write) return 339'968;  // 20.25 MB/s
    return per_block[(x.lba / 65'536) % 3];
  };
  run.fm->cbwrite.Checked = true;
  ASSERT_EQ(run.Run(), RunOutcome::Completed);
  EXPECT_TRUE(run.host.boxes.empty());

  std::vector<std::string> reads;
  // Zones 3, 6, 9, 12 and 15 (k % 3 == 2) run at 41.5 MB/s and log "42". All the other zones log
  // "40".
  for (int k = 0; k < 16; ++k) reads.push_back(k % 3 == 2 ? "42" : "40");
  const auto lines = run.LogLines();
  EXPECT_EQ(lines, Concat({{"Rotamark version 2.70", "Drive: blank", "Access time: 10.0ms",
                            "CPU utilization: 0.0%", "16 zones to be tested (32768kb zones)."},
                           reads,
                           {"Burst speed: 42.5MB/s", "Average read speed: 41", "", "Write speeds"},
                           Repeat("20", 16),
                           {"Average write speed: 20"}}));
  // The 42 lines are 5 header lines, 16 read zones, the burst and read average, a blank line,
  // "Write speeds", 16 write zones and the write average.
  EXPECT_EQ(lines.size(), 10u + 2 * 16);
  // The average is the mean of the logged whole numbers: (6 × 40 + 5 × 40 + 5 × 42) / 16 = 40.625,
  // which shows as 40.6 and is logged rounded as 41.
  EXPECT_EQ(run.fg.Label3.Caption,
            "Read speed - maximum 41.5MB/s, minimum 40.4MB/s, average 40.6MB/s");
  EXPECT_EQ(run.fg.Label4.Caption,
            "Write speed - maximum 20.3MB/s, minimum 20.3MB/s, average 20.0MB/s");
  EXPECT_TRUE(run.fg.Label4.Visible);
  // The burst itself takes 500,000 ticks, far slower than the zones. The burst shown is raised to
  // the fastest read zone, 41.5, and the log prints 42.5 for it.
  EXPECT_EQ(run.fg.Series3.Points[0].Label, "41.5 MB/s");
  // The write sweep's slower peak lowers the speed axis below the read line.
  EXPECT_EQ(run.fg.Chart1.LeftAxis.Maximum, 25);

  // Zone 2 of the write sweep: (Reps + 1) blocks written from the zone start, then one read.
  std::vector<SimTransfer> zone2;
  for (const auto& x : run.drive->Transfers)
    if (x.op == SimOp::Write && x.lba >= 65'536 && x.lba < 2 * 65'536) zone2.push_back(x);
  // Zone 2's writes are the untimed block at 65,536 plus 32 timed blocks up to 65,536 + 32 × 64.
  ASSERT_EQ(zone2.size(), 33u);
  EXPECT_EQ(zone2.front().lba, 65'536);
  EXPECT_EQ(zone2.back().lba, 65'536 + 32 * 64);
  const auto after = std::find_if(
      run.drive->Transfers.begin(), run.drive->Transfers.end(),
      [](const SimTransfer& x) { return x.op == SimOp::Write && x.lba == 65'536 + 32 * 64; });
  // The transfer right after the zone's last write must be the closing read, one block further on.
  ASSERT_NE(after + 1, run.drive->Transfers.end());
  EXPECT_EQ((after + 1)->op, SimOp::Read);
  EXPECT_EQ((after + 1)->lba, 65'536 + 33 * 64);
}

TEST(BenchmarkRun, FirstZoneOfEverySweepWarmsUpOutsideItsTimedInterval) {
  // The untimed blocks at the zone starts take 50 ms each; a zone's timed interval holds only its
  // 32 blocks of 625,000 ticks (and, writing, the closing read that the read time takes off), so
  // every zone shows exactly 52.4288 MB/s however many untimed blocks come first.
  SimRun run({SimDrive("blank", 16 * 65'536 + 1)});
  run.drive->Duration = [](const SimTransfer& x) -> int64_t {
    // Only the untimed blocks are 64-sector transfers at a zone start, so each of them gets 50 ms
    // and every other block 625,000 ticks.
    if (x.count == 64 && x.lba % 65'536 == 0) return 50'000'000;
    return x.count == 64 ? 625'000 : 1'000'000;
  };
  run.drive->CpuShare = 0.5;
  run.fm->cbwrite.Checked = true;
  ASSERT_EQ(run.Run(), RunOutcome::Completed);
  EXPECT_TRUE(run.host.boxes.empty());
  for (size_t z = 0; z < 16; ++z) {
    EXPECT_NEAR(run.fg.Series1.Y(z), 52.4288, 1e-9) << z;
    EXPECT_NEAR(run.fg.Series4.Y(z), 52.4288, 1e-9) << z;
  }
  // Only the timed blocks count: 2 sweeps × 16 zones × 20 ms. The 50 ms warm-ups add nothing.
  EXPECT_NEAR(run.State().TimedSeconds, 2 * 16 * 0.020, 1e-12);
  // Idle is counted only over the timed intervals, half of each: 20 ms per read zone, 20.625 ms
  // per write zone (its closing read is counted but not timed).
  EXPECT_EQ(run.State().IdleDuringTests, 16 * 10'000'000 + 16 * 10'312'500);

  // Each sweep: the first block of zone 1 transferred kFirstZoneUntimedBlocks times (they take
  // longer than the warm-up's time), of every other zone once, then the 32 timed blocks (and,
  // writing, the closing read).
  auto expected = [](SimOp op) {
    std::vector<std::pair<SimOp, int64_t>> blocks;
    for (int64_t z = 0; z < 16; ++z) {
      // Zone 1 repeats its untimed block kFirstZoneUntimedBlocks times. Here each copy takes 50
      // ms, so the minimum already outlasts the warm-up time.
      const int untimed = z == 0 ? kFirstZoneUntimedBlocks : 1;
      for (int k = 0; k < untimed; ++k) blocks.emplace_back(op, z * 65'536);
      for (int64_t k = 1; k <= 32; ++k) blocks.emplace_back(op, z * 65'536 + k * 64);
      if (op == SimOp::Write) blocks.emplace_back(SimOp::Read, z * 65'536 + 33 * 64);
    }
    return blocks;
  };
  std::vector<std::pair<SimOp, int64_t>> sweeps;
  for (const auto& x : run.drive->Transfers)
    if (x.count == 64) sweeps.emplace_back(x.op, x.lba);
  auto all = expected(SimOp::Read);
  const auto writes = expected(SimOp::Write);
  all.insert(all.end(), writes.begin(), writes.end());
  // The read sweep comes entirely before the write sweep, and the block order within each sweep is
  // fixed.
  EXPECT_EQ(sweeps, all);
}

TEST(BenchmarkRun, SpeedAxisFollowsThePeak) {
  struct Case {
    double speed;
    double increment;
    double maximum;
  } cases[] = {{0.6, 0.25, 5}, {7.2, 1, 10}, {43.9, 5, 45}, {45.0, 5, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    // At speed × 10^6 ticks per second, 32 blocks of 32,768 ticks run at exactly that speed.
    SimRun run({SimDrive("sim0", 16 * 65'536 + 1)}, static_cast<int64_t>(c.speed * 1e6));
    Program(run, {1000, 1000, 32'768, 0});
    ASSERT_EQ(run.Run(), RunOutcome::Completed);
    EXPECT_NEAR(run.fg.Series1.Y(3), c.speed, 1e-9);
    EXPECT_EQ(run.fg.Chart1.LeftAxis.Increment, c.increment);
    EXPECT_EQ(run.fg.Chart1.LeftAxis.Maximum, c.maximum);
  }
}

TEST(BenchmarkRun, BurstTakesTheFastestOf32Reads) {
  SimRun run({SimDrive("sim0", 16 * 65'536 + 1)}, 1'193'182);
  int burst_reads = 0;
  run.drive->Duration = [&](const SimTransfer& x) -> int64_t {
    // Trial 3's read is too fast for the counter: it cannot be the fastest.
    if (x.lba == 104) {
      ++burst_reads;
      // Burst read 7 takes 1,193 ticks, read 3 takes 0, and all the others take 5,000.
      return burst_reads == 7 ? 1'193 : burst_reads == 3 ? 0 : 5'000;
    }
    if (x.count == 4 || x.count == 1) return 100;
    return 10'000;  // about 3.9 MB/s in the zones
  };
  ASSERT_EQ(run.Run(), RunOutcome::Completed);
  EXPECT_EQ(burst_reads, 32);
  // The zero-tick read is skipped, so the minimum is 1,193 ticks. The rate is 65,000 × 1,193,182 /
  // 1,193 ≈ 65,009.9, shown on the chart as 65.0 MB/s.
  EXPECT_EQ(run.State().MinBurstTicks, 1'193);
  EXPECT_NEAR(run.State().BurstRate, 65'009.9, 0.05);
  EXPECT_EQ(run.fg.Series3.Points[0].Label, "65.0 MB/s");
  const auto lines = run.LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Burst speed: 66.6MB/s"), lines.end());

  // Each trial reads sectors 100..103, then sectors 104..231 in one read.
  const auto& t = run.drive->Transfers;
  const auto first =
      std::find_if(t.begin(), t.end(), [](const SimTransfer& x) { return x.lba == 100; });
  ASSERT_NE(first, t.end());
  EXPECT_EQ(first->count, 4);
  EXPECT_EQ((first + 1)->lba, 104);
  EXPECT_EQ((first + 1)->count, 128);
}

TEST(RandomAccess, AddressesFromTheGenerator) {
  SimRun run(
      {SimDrive("a", 1'000'001), SimDrive("b", 2'097'152), SimDrive("c", (int64_t{1} << 33) + 1)});
  // Every transfer except a single-sector read fails, so the run ends with EndProgram right after
  // the random-access test, and its positions stay readable.
  run.drive->Fails = [](const SimTransfer& x) { return x.count != 1; };  // stop after the test
  ASSERT_EQ(run.Run(), RunOutcome::EndProgram);
  const auto& p = run.State().Positions;
  EXPECT_EQ(p[1], 978'776);
  EXPECT_EQ(p[2], 213'567);
  EXPECT_EQ(p[3], 428'102);
  // Exactly 256 single-sector reads, at the drawn addresses, in order.
  std::vector<int64_t> read;
  for (const auto& x : run.drive->Transfers)
    if (x.count == 1) read.push_back(x.lba);
  // Positions[0] is not used by the reads. Entries 1 to 256 are the addresses read, in order.
  EXPECT_EQ(read, std::vector<int64_t>(p.begin() + 1, p.end()));

  // Choosing another drive through the combo box and its change handler is enough to run again on
  // it.
  run.fm->cbdrive.ItemIndex = 1;
  run.fm->cbdriveChange();
  run.Run();
  EXPECT_EQ(run.State().Positions[1], 2'052'642);

  // A span of 2^33 sectors takes the upper bits of the wider product.
  run.fm->cbdrive.ItemIndex = 2;
  run.fm->cbdriveChange();
  run.Run();
  const uint64_t span = uint64_t{1} << 33;
  // This rebuilds the engine's generator: a 32-bit state, multiplied by 134,775,813 plus 1 on each
  // draw, scaled to the span by the high 32 bits of a 64-bit product, and capped at 0.99 of the
  // span.
  uint32_t state = 16'922'403;
  bool beyond_32_bits = false;
  for (int k = 1; k <= 256; ++k) {
    state = state * 134'775'813u + 1u;
    uint64_t expected = uint64_t{state} * 2;  // state × 2^33 / 2^32
    if (expected > static_cast<uint64_t>(static_cast<double>(span) * 0.99))
      expected = static_cast<uint64_t>(static_cast<double>(span) * 0.99);
    EXPECT_EQ(static_cast<uint64_t>(run.State().Positions[static_cast<size_t>(k)]), expected);
    beyond_32_bits |= expected > 0xFFFF'FFFFu;
  }
  // At least one address must need more than 32 bits, which shows the scaling is done in 64 bits
  // and not truncated.
  EXPECT_TRUE(beyond_32_bits);
}

TEST(RandomAccess, SlowAccessWidensTheBarAxisOnce) {
  SimRun run({SimDrive("sim0", 16 * 65'536 + 1)});
  Program(run, {30'000'000, 1'000'000, 625'000, 0});
  ASSERT_EQ(run.Run(), RunOutcome::Completed);
  // A 30 ms access time widens the access chart past its usual 25 to 39.
  EXPECT_NEAR(run.fg.Chart2.BottomAxis.Maximum, 39, 1e-9);
  run.fg.Button1Click();
  Program(run, {20'000'000, 1'000'000, 625'000, 0});
  ASSERT_EQ(run.Run(), RunOutcome::Completed);
  // The second run is faster at 20 ms, yet the axis stays at 39. Once widened, it is not narrowed
  // back.
  EXPECT_NEAR(run.fg.Chart2.BottomAxis.Maximum, 39, 1e-9);
  EXPECT_DOUBLE_EQ(run.fg.Series2.Points.at(0).X, 20.0);
  EXPECT_EQ(run.fg.Series1.Count(), 16u);
  // Two runs give two starts, so "&Ok" between runs leaves the engine ready to run again.
  EXPECT_EQ(run.idle->Starts, 2);
}

// Presses Cancel while a transfer of the given sweep and zone runs; the click is delivered at the
// run's next pump, as the window system would.
struct CancelAt {
  SimOp op;
  int zone;  // 1-based
  int pass;  // which sweep of that direction (1 = the first)
};

void ArmCancel(SimRun& run, CancelAt at, int64_t zone_sectors) {
  // These counters are shared pointers, so the Duration and pump lambdas, which are copied by
  // value, all see the same state.
  auto pending = std::make_shared<bool>(false);
  auto passes = std::make_shared<int>(0);
  // The current Duration is wrapped, not replaced. Call Program first, because calling it
  // afterwards would drop the cancel trigger.
  auto prev = run.drive->Duration;
  run.drive->Duration = [=, &run](const SimTransfer& x) {
    const int64_t block = 32'768 / run.disk->Selected().BytesPerSector;
    // A pass of the chosen direction is counted each time zone 1's first timed block is sent. That
    // block is at sector `block` and is `block` sectors long.
    if (x.op == at.op && x.lba == block && x.count == block) ++*passes;  // zone 1's first timed
    // This marks the click as pending once a sweep block of the chosen pass falls inside the
    // chosen zone. zone_sectors must equal the run's real zone size.
    if (x.op == at.op && *passes == at.pass && x.count == block &&
        x.lba / zone_sectors == at.zone - 1)
      *pending = true;
    return prev ? prev(x) : int64_t{0};
  };
  run.host.on_pump = [pending, &run] {
    if (*pending) {
      *pending = false;
      run.fg.Button1Click();
    }
  };
}

TEST(Cancel, DuringZone5Of64EndsTheRunAfterThatZone) {
  SimRun run({SimDrive("blank", 390'625'000)});
  Program(run, {});
  run.fm->cbwrite.Checked = true;
  // 6,042,480 is the zone size of a 390,625,000-sector drive, taken from the ZonePlan table.
  ArmCancel(run, {SimOp::Read, 5, 1}, 6'042'480);
  ASSERT_EQ(run.Run(), RunOutcome::Cancelled);
  // ZoneCount drops to the zones actually done, 5 of 64.
  EXPECT_EQ(run.State().ZoneCount, 5);
  // A cancelled single run logs only "User cancel.", with no header or figures.
  EXPECT_EQ(run.LogLines(), std::vector<std::string>{"User cancel."});
  int64_t last = 0;
  for (const auto& x : run.drive->Transfers) {
    // Every transfer is a read: the write sweep never starts, even though write was checked.
    EXPECT_EQ(x.op, SimOp::Read);
    if (x.count == 64) last = std::max(last, x.lba);
  }
  EXPECT_LT(last, 5 * 6'042'480 + 33 * 64 + 1);
  // The furthest sweep block is past zone 5's start at 4 × 6,042,480 = 24,169,920.
  EXPECT_GT(last, 4 * 6'042'480);
  // The CPU line stays empty, because no measurement finishes.
  EXPECT_EQ(run.fg.Label5.Caption, "");
  EXPECT_EQ(run.fg.Button1.Caption, "&Ok");
  EXPECT_TRUE(run.host.boxes.empty());
  EXPECT_EQ(run.idle->Stops, 1);
  run.fg.Button1Click();
  EXPECT_TRUE(run.fm->Visible);
}

TEST(Cancel, OscilloscopeRepeatsUntilCancelled) {
  SimRun run({SimDrive("blank", 16 * 65'536 + 1)});
  Program(run, {});
  run.fm->cbwrite.Checked = true;
  run.fm->cbOsc.Checked = true;
  // Cancel comes during zone 3 of the fourth read pass. Passes alternate read and write, so three
  // write passes have finished by then.
  ArmCancel(run, {SimOp::Read, 3, 4}, 65'536);
  ASSERT_EQ(run.Run(), RunOutcome::Cancelled);
  int read_passes = 0;
  int write_passes = 0;
  for (const auto& x : run.drive->Transfers) {
    if (x.lba == 64 && x.count == 64) ++(x.op == SimOp::Read ? read_passes : write_passes);
  }
  EXPECT_EQ(read_passes, 4);
  EXPECT_EQ(write_passes, 3);
  EXPECT_EQ(run.State().ZoneCount, 3);
  EXPECT_EQ(run.fg.Series1.Count(), 16u);  // passes overwrite the points in place
  const auto lines = run.LogLines();
  // The log holds one full report (read part, write part and averages) followed by "User cancel.".
  ASSERT_EQ(lines.size(), 10u + 2 * 16 + 1);
  EXPECT_EQ(lines.back(), "User cancel.");
  EXPECT_EQ(lines[lines.size() - 2], "Average write speed: 52");
  EXPECT_EQ(run.fg.Button1.Caption, "&Ok");
}

TEST(BenchmarkRun, FirstZoneWarmUpLastsItsTimeWithinItsBounds) {
  // Zone 1's untimed block is transferred at least kFirstZoneUntimedBlocks times and until
  // kFirstZoneWarmUpMicroseconds have passed, never more than kFirstZoneMaxUntimedBlocks times,
  // and no more once one fails (the zone's timed blocks still follow).
  struct Case {
    const char* name;
    int64_t untimed_ns;  // one transfer of zone 1's untimed block
    int fails_at;        // that transfer fails (0: none)
    int64_t expected;
  } cases[] = {
      {"slow drive: the minimum", 2'000'000, 0, kFirstZoneUntimedBlocks},
      {"fast drive: until the time is up", 100'000, 0, kFirstZoneWarmUpMicroseconds / 100},
      {"a clock that does not move: the maximum", 0, 0, kFirstZoneMaxUntimedBlocks},
      {"the third fails", 0, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimRun run({SimDrive("sim0", 16 * 65'536 + 1)});
    auto untimed = [](const SimTransfer& x) { return x.count == 64 && x.lba == 0; };
    run.drive->Duration = [&](const SimTransfer& x) -> int64_t {
      return untimed(x) ? c.untimed_ns : 625'000;
    };
    int seen = 0;
    // seen counts only the untimed transfers. With fails_at 0 nothing ever matches, because seen
    // is at least 1 after the increment.
    run.drive->Fails = [&](const SimTransfer& x) { return untimed(x) && ++seen == c.fails_at; };
    ASSERT_EQ(run.Run(), RunOutcome::Completed);
    EXPECT_EQ(std::count_if(run.drive->Transfers.begin(), run.drive->Transfers.end(), untimed),
              c.expected);
    EXPECT_NEAR(run.fg.Series1.Y(0), 52.4288, 1e-9);
  }
}

TEST(Failures, EachPhaseEndsTheProgramWithTheErrorLine) {
  struct Case {
    const char* name;
    std::function<bool(const SimTransfer&)> fails;
    bool counter_started;
    int burst_reads;  // -1: not checked
  };
  // Fails on the n-th transfer that matches. The counter is a shared pointer, so copies of the
  // lambda made when it goes into Fails keep one shared count.
  auto nth = [](std::function<bool(const SimTransfer&)> match, int n) {
    auto seen = std::make_shared<int>(0);
    return [=](const SimTransfer& x) { return match(x) && ++*seen == n; };
  };
  const Case cases[] = {
      {"random read 10", nth([](const SimTransfer& x) { return x.count == 1; }, 10), false, 0},
      {"burst trial 17", nth([](const SimTransfer& x) { return x.lba == 100; }, 17), false, 16},
      {"burst read 5", nth([](const SimTransfer& x) { return x.lba == 104; }, 5), false, 5},
      {"read sweep zone 3",
       [](const SimTransfer& x) { return x.op == SimOp::Read && x.lba == 2 * 65'536 + 128; }, true,
       -1},
      {"write sweep zone 2",
       [](const SimTransfer& x) { return x.op == SimOp::Write && x.lba == 65'536 + 64; }, true, -1},
      {"write sweep closing read",
       [](const SimTransfer& x) { return x.op == SimOp::Read && x.lba == 65'536 + 33 * 64; }, true,
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimRun run({SimDrive("blank", 16 * 65'536 + 1)});
    Program(run, {});
    run.drive->Fails = c.fails;
    run.fm->cbwrite.Checked = true;
    EXPECT_EQ(run.Run(), RunOutcome::EndProgram);
    EXPECT_EQ(run.LogLines(), std::vector<std::string>{"Read/write error."});
    EXPECT_EQ(run.host.boxes, std::vector<std::string>{"Read or write error, test halted."});
    EXPECT_EQ(run.host.types.at(0), forms::DialogType::Error);
    // The idle counter starts only with the sweeps. Failures in the random-access or burst phases
    // leave it untouched, and the results window hidden.
    EXPECT_EQ(run.idle->Starts, c.counter_started ? 1 : 0);
    EXPECT_EQ(run.idle->Stops, c.counter_started ? 1 : 0);
    EXPECT_EQ(run.fg.Visible, c.counter_started);
    // Every failure path unmaps the drive before the run returns.
    EXPECT_FALSE(run.drive->Mapped());
    EXPECT_FALSE(run.fg.Label5.Visible);  // no processor measurement
    if (c.burst_reads >= 0) {
      const auto n = std::count_if(run.drive->Transfers.begin(), run.drive->Transfers.end(),
                                   [](const SimTransfer& x) { return x.lba == 104; });
      EXPECT_EQ(n, c.burst_reads);
    }
  }
}

TEST(Failures, FailedSweepZoneKeepsItsDippedValue) {
  SimRun run({SimDrive("sim0", 16 * 65'536 + 1)});
  Program(run, {});
  // The failing block is zone 3's second timed block.
  run.drive->Fails = [](const SimTransfer& x) { return x.lba == 2 * 65'536 + 128; };
  ASSERT_EQ(run.Run(), RunOutcome::EndProgram);
  EXPECT_NEAR(run.fg.Series1.Y(1), 52.4288, 1e-9);
  // The failed zone's point keeps its dipped value: 0.8 × 52.4288 ≈ 41.94.
  EXPECT_NEAR(run.fg.Series1.Y(2), 0.8 * 52.4288, 1e-9);
  EXPECT_NEAR(run.fg.Series1.Y(15), 52.4288, 1e-9);  // filled forward from zone 1
}

TEST(Failures, OscilloscopeOutcomeIsThatOfTheLastPass) {
  // A failed pass followed by a good one and a cancel: the run succeeds.
  {
    SimRun run({SimDrive("sim0", 16 * 65'536 + 1)});
    Program(run, {});
    run.fm->cbOsc.Checked = true;
    auto passes = std::make_shared<int>(0);
    // Passes are counted at zone 1's first timed block. Only pass 2 fails, at zone 4's first timed
    // block.
    run.drive->Fails = [passes](const SimTransfer& x) {
      if (x.lba == 64 && x.count == 64) ++*passes;
      return *passes == 2 && x.lba == 3 * 65'536 + 64;
    };
    // Pass 3 runs to zone 16 and is cancelled, so the last pass succeeded and the outcome is
    // Cancelled with no message box.
    ArmCancel(run, {SimOp::Read, 16, 3}, 65'536);
    EXPECT_EQ(run.Run(), RunOutcome::Cancelled);
    const auto lines = run.LogLines();
    ASSERT_EQ(lines.size(), 7u + 16 + 1);
    EXPECT_EQ(lines.back(), "User cancel.");
    EXPECT_TRUE(run.host.boxes.empty());
  }
  // Passes that keep failing until the user cancels: the failure stands.
  {
    SimRun run({SimDrive("sim0", 16 * 65'536 + 1)});
    Program(run, {});
    run.fm->cbOsc.Checked = true;
    auto passes = std::make_shared<int>(0);
    auto pending = std::make_shared<bool>(false);
    run.drive->Fails = [passes, pending](const SimTransfer& x) {
      if (x.lba == 64 && x.count == 64) ++*passes;
      // From pass 2 on, the first timed block fails every time and leaves a click pending. The
      // only complete report in the log is pass 1's.
      const bool fail = *passes >= 2 && x.lba == 64;
      if (fail) *pending = true;
      return fail;
    };
    run.host.on_pump = [&run, pending] {
      if (*pending) run.fg.Button1Click();
    };
    EXPECT_EQ(run.Run(), RunOutcome::EndProgram);
    const auto lines = run.LogLines();
    ASSERT_EQ(lines.size(), 7u + 16 + 1);
    EXPECT_EQ(lines[lines.size() - 2], "Average read speed: 52");
    EXPECT_EQ(lines.back(), "Read/write error.");
    EXPECT_EQ(run.host.boxes, std::vector<std::string>{"Read or write error, test halted."});
  }
}

// The simulated counter plus a fixed step at every reading, as if the processors were idle for a
// moment between any two readings: a zone that took no ticks still sees the counter advance.
class SteppingIdleCounter final : public IdleCounter {
 public:
  explicit SteppingIdleCounter(IdleCounter& inner) : inner_(inner) {}
  void Start() override {
    // The step count is reset at Start, so each run's first reading adds one step.
    steps_ = 0;
    inner_.Start();
  }
  // The n-th reading since Start adds n × kStep. Any two consecutive readings therefore differ by
  // the simulated count plus exactly kStep.
  uint64_t Count() override { return inner_.Count() + kStep * ++steps_; }
  void Stop() override { inner_.Stop(); }
  static constexpr uint64_t kStep = 1'000;

 private:
  IdleCounter& inner_;
  uint64_t steps_ = 0;
};

TEST(Timing, ZeroTickZoneShowsTheErrorAndIsNotAccounted) {
  SimRun run({SimDrive("sim0", 16 * 65'536 + 1)});
  run.drive->Duration = [](const SimTransfer& x) -> int64_t {
    if (x.count == 1 || x.lba == 104) return 1'000'000;
    // Every block of zone 2 (index 1) takes zero ticks, while the other zones keep their 20 ms.
    return x.lba / 65'536 == 1 ? 0 : 625'000;
  };
  run.drive->CpuShare = 0.5;
  SteppingIdleCounter idle(*run.idle);
  // The engine is rebuilt around the stepping counter, and Attach is called before Run, as the
  // real-device run does.
  run.engine = std::make_unique<Engine>(*run.fm, run.fg, run.clock, idle, run.log_path);
  run.engine->Attach();
  ASSERT_EQ(run.Run(), RunOutcome::Completed);
  EXPECT_EQ(run.host.boxes, std::vector<std::string>{"Error in read timing."});
  EXPECT_EQ(run.fg.Series1.Y(1), 0.0);
  EXPECT_NEAR(run.fg.Series1.Y(2), 52.4288, 1e-9);
  // The zero-tick zone is left out of the timed total: 15 × 20 ms.
  EXPECT_NEAR(run.State().TimedSeconds, 15 * 0.020, 1e-12);
  // Each of the 15 timed zones: half of its 20 ms idle, plus one step; nothing from zone 2.
  EXPECT_EQ(run.State().IdleDuringTests, 15 * (10'000'000 + SteppingIdleCounter::kStep));
  EXPECT_EQ(run.LogLines().at(6), "0");
}

TEST(Cpu, UtilizationFromTheIdleCounter) {
  struct Case {
    double cpu_share;
    double idle_rate;
    const char* caption;
  } cases[] = {
      {0.2, 1.0, "CPU utilization: 20.0%"},
      {1.0, 1.0, "CPU utilization: 100.0%"},
      {0.0, 0.0, "CPU utilization: not measured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    SimRun run({SimDrive("sim0", 16 * 65'536 + 1)});
    Program(run, {});
    run.drive->CpuShare = c.cpu_share;
    run.idle->Rate = c.idle_rate;
    ASSERT_EQ(run.Run(), RunOutcome::Completed);
    EXPECT_EQ(run.fg.Label5.Caption, c.caption);
    EXPECT_EQ(run.LogLines().at(3), c.caption);
  }
}

TEST(Cpu, MoreIdleThanExpectedIsCappedJustBelow) {
  // The write sweep's closing read runs while the counter counts but is not timed, so the idle
  // count exceeds the expected one: the figure shows 0.0 rather than a negative load.
  SimRun run({SimDrive("blank", 16 * 65'536 + 1)});
  Program(run, {});
  run.fm->cbwrite.Checked = true;
  ASSERT_EQ(run.Run(), RunOutcome::Completed);
  const double expected = 1e9 * run.State().TimedSeconds;
  // The idle count stored is cut to one below the expected count, 10^9 × TimedSeconds.
  EXPECT_EQ(run.State().IdleDuringTests, static_cast<int64_t>(std::nearbyint(expected - 1)));
  EXPECT_EQ(run.fg.Label5.Caption, "CPU utilization: 0.0%");
}

TEST(CapacityProbe, FindsTheLastReadableSector) {
  struct Case {
    int64_t reported;
    int64_t readable;  // sectors 0..readable-1 answer
    int64_t span;
    int min_reads, max_reads;
  } cases[] = {
      {4'000'000, 4'500'001, 4'499'999, 20, 30},
      {4'000'000, 4'000'000, 3'999'998, 20, 30},
      {4'000'000, 3'000'001, 2'999'999, 20, 30},
      {2'000'000, 3'000'000, 1'999'999, 0, 0},  // not probed
      {2'000'001, 2'000'001, 1'999'999, 20, 30},
      // Every sector answers: the upward steps stop at their bound.
      {4'000'000, int64_t{1} << 40, 4'000'000 + 1'024'000'000 - 1, 1'024, 1'100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.readable);
    SimRun run({SimDrive("sim0", c.reported)});
    Program(run, {});
    run.drive->ReadableSectors = c.readable;
    run.fm->cbSizeCheck.Checked = true;
    ASSERT_EQ(run.Run(), RunOutcome::Completed);
    EXPECT_EQ(run.State().Span, c.span);
    const auto single = std::count_if(run.drive->Transfers.begin(), run.drive->Transfers.end(),
                                      [](const SimTransfer& x) { return x.count == 1; });
    // Probe reads are the single-sector reads left after the 256 random-access reads and one
    // other.
    const auto probe_reads = single - 256 - 1;
    EXPECT_GE(probe_reads, c.min_reads);
    EXPECT_LE(probe_reads, c.max_reads);
  }
}

TEST(CapacityProbe, NothingReadableStopsAtSectorZero) {
  SimRun run({SimDrive("sim0", 4'000'000)});
  run.drive->ReadableSectors = 0;
  run.fm->cbSizeCheck.Checked = true;
  EXPECT_EQ(run.Run(), RunOutcome::EndProgram);
  EXPECT_EQ(run.State().Span, 0);
  // With nothing readable the run ends with span 0, after fewer than 100 transfers.
  EXPECT_LT(run.drive->Transfers.size(), 100u);
}

TEST(Win9x, TransferSizeAndUnsupportedDevice) {
  struct Case {
    int32_t reported;
    int32_t max_transfer;
  } cases[] = {{4'096, 32'768}, {131'072, 65'536}, {-1, 65'536}, {40'960, 40'960}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    SimRun run({SimDrive("sim0", 16 * 65'536 + 1)}, 1'000'000'000, true);
    Program(run, {});
    run.drive->MaxTransfer = c.reported;
    ASSERT_EQ(run.Run(), RunOutcome::Completed);
    EXPECT_EQ(run.State().MaxTransfer, c.max_transfer);
    const auto burst = std::find_if(run.drive->Transfers.begin(), run.drive->Transfers.end(),
                                    [](const SimTransfer& x) { return x.lba == 104; });
    ASSERT_NE(burst, run.drive->Transfers.end());
    // The burst read uses the full maximum transfer, for example 40,960 / 512 = 80 sectors.
    EXPECT_EQ(burst->count, c.max_transfer / 512);
  }

  SimRun run({SimDrive("sim0", 16 * 65'536 + 1)}, 1'000'000'000, true);
  // With DriveFlags 4 the run stops before any transfer, mapping or log file, and reports device
  // code 1.
  run.drive->DriveFlags = 4;
  EXPECT_EQ(run.Run(), RunOutcome::EndProgram);
  EXPECT_EQ(run.host.boxes, std::vector<std::string>{"Device not supported (1)."});
  EXPECT_TRUE(run.drive->Transfers.empty());
  EXPECT_FALSE(run.drive->Mapped());
  EXPECT_FALSE(std::filesystem::exists(run.log_path));
}

TEST(ResultsLog, NeverWrittenThroughALink) {
  for (bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic);
    SimRun run({SimDrive("sim0", 16 * 65'536 + 1)});
    Program(run, {});
    const std::string victim = run.dir + "/victim";
    std::ofstream(victim) << "keep";
    if (symbolic) {
#ifdef _WIN32
      // Symbolic links need a privilege on Windows that a test cannot count on.
      std::error_code ec;
      std::filesystem::create_symlink(victim, run.log_path, ec);
      // If the link cannot be created, the case is skipped, so nothing is checked without a link
      // in place.
      if (ec) continue;
#else
      std::filesystem::create_symlink(victim, run.log_path);
#endif
    } else {
      // A hard link is refused as well as a symbolic one, so the log's target file must not be a
      // second name for another file.
      std::filesystem::create_hard_link(victim, run.log_path);
    }
    EXPECT_EQ(run.Run(), RunOutcome::EndProgram);
    EXPECT_EQ(run.host.boxes, std::vector<std::string>{"Error opening rotamark.log"});
    EXPECT_TRUE(run.drive->Transfers.empty());
    EXPECT_FALSE(run.drive->Mapped());
    std::ifstream in(victim);
    std::string content;
    in >> content;
    // The file behind the link still holds exactly what the test wrote into it.
    EXPECT_EQ(content, "keep");
  }
}

TEST(ResultsLog, ReplacesAnEarlierLog) {
  SimRun run({SimDrive("sim0", 16 * 65'536 + 1)});
  Program(run, {});
  // An earlier, longer log is replaced whole: only the new run's 23 lines remain.
  std::ofstream(run.log_path) << std::string(10'000, 'x');
  ASSERT_EQ(run.Run(), RunOutcome::Completed);
  EXPECT_EQ(run.LogLines().size(), 7u + 16);
}

#ifndef _WIN32
// A file size limit makes the log's writes fail part way (Linux only).
TEST(ResultsLog, FailedWriteIsReportedNotHidden) {
  SimRun run({SimDrive("sim0", 16 * 65'536 + 1)});
  Program(run, {});
  // Files of this process may grow to 100 bytes: the log's later lines cannot be written.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // SIGXFSZ is ignored so that going over the limit makes the write fail with an error instead of
  // killing the test process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const RunOutcome outcome = run.Run();
  // The limit and the handler are restored right after Run, before any check, so the framework's
  // own output is not held to 100 bytes.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(outcome, RunOutcome::LogWriteFailed);
  EXPECT_EQ(run.host.boxes, std::vector<std::string>{"Error writing rotamark.log"});
  EXPECT_EQ(run.fg.Button1.Caption, "&Ok");
  // The log stops at the limit. The engine reports the failed write rather than claiming the run
  // completed.
  EXPECT_LE(std::filesystem::file_size(run.log_path), 100u);
}

#endif

}  // namespace
}  // namespace rm::engine::testing
