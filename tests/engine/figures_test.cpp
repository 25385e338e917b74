// The figures a run keeps beyond the results window: the access reads one by one, and every
// sweep's zone speeds with each zone's lowest and highest.
#include <memory>

#include "tests/engine/harness.h"

namespace rm::engine::testing {
namespace {

using fixtures::SimDrive;
using fixtures::SimOp;
using fixtures::SimTransfer;
using forms::RunOutcome;

TEST(Percentile, InterpolatesBetweenTheClosestRanks) {
  const std::vector<double> v = {1, 2, 3, 4};
  EXPECT_DOUBLE_EQ(Percentile(v, 0), 1);
  EXPECT_DOUBLE_EQ(Percentile(v, 50), 2.5);
  EXPECT_DOUBLE_EQ(Percentile(v, 90), 3.7);
  EXPECT_DOUBLE_EQ(Percentile(v, 100), 4);
  EXPECT_DOUBLE_EQ(Percentile({7}, 99), 7);
  EXPECT_FALSE(ComputeAccessStats({}, 1000).Measured);
}

TEST(AccessDistribution, EveryReadTimedOnItsOwnAndTheMeanStaysTheTotals) {
  SimRun run({SimDrive("a", 1'000'001)});
  // The n-th access read takes ((37 n) mod 256 + 1) microseconds: each of 1..256 once, shuffled.
  auto reads = std::make_shared<int64_t>(0);
  run.drive->Duration = [reads](const SimTransfer& x) -> int64_t {
    if (x.count != 1) return 0;
    ++*reads;
    return ((37 * *reads) % 256 + 1) * 1000;
  };
  run.drive->Fails = [](const SimTransfer& x) { return x.count != 1; };  // stop after the test
  ASSERT_EQ(run.Run(), RunOutcome::EndProgram);
  const RunState& s = run.State();
  int64_t sum = 0;
  for (int64_t k = 1; k <= 256; ++k) {
    EXPECT_EQ(s.AccessTicks[static_cast<size_t>(k)], ((37 * k) % 256 + 1) * 1000) << k;
    sum += s.AccessTicks[static_cast<size_t>(k)];
  }
  EXPECT_EQ(sum, 256 * 257 / 2 * 1000);
  // The mean is still the total over 256: (1 + ... + 256) us / 256.
  EXPECT_DOUBLE_EQ(s.AccessTime, 0.1285);
  ASSERT_TRUE(s.Access.Measured);
  EXPECT_DOUBLE_EQ(s.Access.MinMs, 0.001);
  EXPECT_DOUBLE_EQ(s.Access.MedianMs, 0.1285);
  EXPECT_NEAR(s.Access.P90Ms, 0.2305, 1e-12);   // rank 229.5 of 0..255
  EXPECT_NEAR(s.Access.P99Ms, 0.25345, 1e-12);  // rank 252.45
  EXPECT_DOUBLE_EQ(s.Access.MaxMs, 0.256);
}

TEST(AccessDistribution, FailedReadLeavesItUnmeasured) {
  SimRun run({SimDrive("a", 1'000'001)});
  auto reads = std::make_shared<int>(0);
  run.drive->Fails = [reads](const SimTransfer& x) { return x.count == 1 && ++*reads == 100; };
  ASSERT_EQ(run.Run(), RunOutcome::EndProgram);
  EXPECT_FALSE(run.State().Access.Measured);
}

// Ticks one 32 KiB block takes in zone z (from 1) of sweep p (from 1).
int64_t BlockTicks(int p, int64_t z) {
  return 400'000 + 100'000 * ((p * 5 + z * 3) % 7);
}

double Speed(int64_t block_ticks) {
  const double seconds = static_cast<double>(32 * block_ticks) / 1e9;
  return 32 * 32 / seconds * 1024 / 1'000'000;
}

TEST(OscilloscopeMemory, EveryPassAndTheBandOfEachZone) {
  // 16 zones of 65,536 sectors; the regular sweep, then oscilloscope passes 2 and 3, with Cancel
  // pressed in zone 5 of pass 3.
  SimRun run({SimDrive("blank", 16 * 65'536 + 1)});
  auto pass = std::make_shared<int>(0);
  auto cancel = std::make_shared<bool>(false);
  run.drive->Duration = [pass, cancel](const SimTransfer& x) -> int64_t {
    if (x.count != 64) return 1000;
    if (x.lba == 64) ++*pass;  // the first timed block of a sweep
    const int64_t zone = x.lba / 65'536 + 1;
    if (*pass == 3 && zone == 5) *cancel = true;
    return BlockTicks(*pass, zone);
  };
  run.host.on_pump = [cancel, &run] {
    if (*cancel) {
      *cancel = false;
      run.fg.Button1Click();
    }
  };
  run.fm->cbOsc.Checked = true;
  ASSERT_EQ(run.Run(), RunOutcome::Cancelled);

  // Every pass's speeds: pass 3 stopped after zone 5.
  const RunState& st = run.State();
  ASSERT_EQ(st.Passes.size(), 3u);
  for (int p = 1; p <= 3; ++p) {
    const auto& speeds = st.Passes[static_cast<size_t>(p - 1)].ReadMBs;
    ASSERT_EQ(speeds.size(), p == 3 ? 5u : 16u);
    for (size_t z = 1; z <= speeds.size(); ++z) {
      ASSERT_TRUE(speeds[z - 1]);
      EXPECT_DOUBLE_EQ(*speeds[z - 1], Speed(BlockTicks(p, static_cast<int64_t>(z)))) << p << z;
    }
  }
  const std::vector<SpeedBand>& band = st.ReadBand;
  ASSERT_EQ(band.size(), 16u);
  for (int64_t z = 1; z <= 16; ++z) {
    const int last = z <= 5 ? 3 : 2;
    double lo = 1e300;
    double hi = 0;
    for (int p = 1; p <= last; ++p) {
      lo = std::min(lo, Speed(BlockTicks(p, z)));
      hi = std::max(hi, Speed(BlockTicks(p, z)));
    }
    const SpeedBand& b = band[static_cast<size_t>(z - 1)];
    EXPECT_TRUE(b.Measured);
    EXPECT_DOUBLE_EQ(b.Min, lo) << z;
    EXPECT_DOUBLE_EQ(b.Max, hi) << z;
    if (z == 1) {
      EXPECT_LT(b.Min, b.Max);
    }
  }
  // The chart shows the last pass's line; its zone 5 is the last one measured.
  EXPECT_DOUBLE_EQ(run.fg.Series1.Y(4), Speed(BlockTicks(3, 5)));
  EXPECT_TRUE(st.WriteBand.empty());
}

TEST(OscilloscopeMemory, ZoneWithoutTimingHasNoSpeedInItsPass) {
  SimRun run({SimDrive("blank", 16 * 65'536 + 1)});
  // Zone 2 takes no time at all: "Error in read timing.", and no speed.
  run.drive->Duration = [](const SimTransfer& x) -> int64_t {
    return x.count == 64 && x.lba / 65'536 == 1 ? 0 : 500'000;
  };
  ASSERT_EQ(run.Run(), RunOutcome::Completed);
  const RunState& st = run.State();
  ASSERT_EQ(st.Passes.size(), 1u);
  EXPECT_FALSE(st.Passes[0].ReadMBs[1]);
  EXPECT_FALSE(st.ReadBand[1].Measured);
  EXPECT_TRUE(st.ReadBand[2].Measured);
}

}  // namespace
}  // namespace rm::engine::testing
