// The run's events and the figures it leaves in RunState, as a front end that never reads a
// window sees them.
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/harness.h"
#include "wingen/wingen.h"

namespace rm::engine::testing {
namespace {

using fixtures::SimDrive;
using fixtures::SimOp;
using fixtures::SimTransfer;
using forms::RunOutcome;

constexpr int64_t kSixteenZones = 16 * 65'536 + 1;  // 16 zones of 65,536 sectors

// Writes every event as one short line: "phase Burst 4", "start R3", "done W2 20.3", ...
class EventLog final : public RunObserver {
 public:
  // The zone count told here is the one the run starts with; a cancelled run's state later holds
  // the count actually swept.
  void RunStarted(const RunState& s) override { Add("run " + std::to_string(s.ZoneCount)); }
  void PhaseStarted(const PhaseInfo& p) override {
    // Indexed by the phase's enum value, so the order here must follow the order of the Phase
    // enumerators.
    static const char* const names[] = {"SizeCheck", "RandomAccess", "Burst",
                                        "ReadSweep", "WriteSweep",   "CpuCalibration"};
    std::string line = "phase ";
    line += names[static_cast<int>(p.phase)];
    // Fields at zero are left out, so the random access phase prints bare, while the burst phase
    // prints its expected time with one decimal, as in "phase Burst 4.0s".
    if (p.pass > 0) line += " pass " + std::to_string(p.pass);
    if (p.zones > 0) line += " zones " + std::to_string(p.zones);
    if (p.expected_seconds > 0) line += " " + wingen::RealToText(1, p.expected_seconds) + "s";
    Add(line);
  }
  void ZoneStarted(const ZoneInfo& z) override { Add("start " + Zone(z)); }
  void ZoneFinished(const ZoneInfo& z) override {
    std::string line = "done " + Zone(z);
    // A failed zone prints "failed" even if it carries a speed; a zone that neither failed nor got
    // a speed prints "none".
    line += z.failed ? " failed" : z.mbs ? " " + wingen::RealToText(1, *z.mbs) : " none";
    Add(line);
  }
  void Countdown(int n) override { Add("countdown " + std::to_string(n)); }
  void OscilloscopePass(int pass) override { Add("pass " + std::to_string(pass)); }
  void RunEnded(const RunState& s) override {
    // Indexed by the outcome's enum value; a run without a failure cause leaves a trailing space,
    // as in "end Completed ".
    static const char* const ends[] = {"Completed", "Cancelled", "Failed"};
    Add(std::string("end ") + ends[static_cast<int>(s.Outcome)] + " " + s.FailureCause);
  }

  // Lines starting with `prefix`.
  std::vector<std::string> With(const std::string& prefix) const {
    std::vector<std::string> out;
    // rfind from position 0 only matches at the start, so this keeps the lines that begin with the
    // prefix.
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  std::vector<std::string> lines;
  std::function<void(const std::string&)> on_event;

 private:
  static std::string Zone(const ZoneInfo& z) {
    // Zone numbers are told from 1, as Sweep below expects.
    return (z.direction == Direction::Read ? "R" : "W") + std::to_string(z.zone);
  }
  // The line is stored before on_event runs, so a handler already finds it in lines.
  void Add(std::string line) {
    lines.push_back(std::move(line));
    if (on_event) on_event(lines.back());
  }
};

// A run on a simulated drive with an EventLog attached. Zone reads at 52.4 MB/s, writes at
// 26.2 MB/s, access reads of 10 ms, burst reads of 1 ms (65.5 MB/s measured).
struct ObservedRun {
  explicit ObservedRun(int64_t sectors = kSixteenZones) : run({SimDrive("blank", sectors)}) {
    // Ticks are nanoseconds at the default clock frequency: a 64-sector block of 32,768 bytes in
    // 625,000 ns gives 52.4288 MB/s, in 1,250,000 ns gives 26.2144 MB/s, and the read at sector
    // 104 takes 1 ms.
    run.drive->Duration = [](const SimTransfer& x) -> int64_t {
      if (x.count == 1) return 10'000'000;
      if (x.lba == 104) return 1'000'000;
      if (x.count == 4) return 1000;
      return x.op == SimOp::Write ? 1'250'000 : 625'000;
    };
    // Building the engine here lets the observer be added before Run, which sees the engine
    // already set and does not build another.
    run.engine = std::make_unique<Engine>(*run.fm, run.fg, run.clock, *run.idle, run.log_path);
    run.engine->Attach();
    run.engine->AddObserver(log);
  }
  // Presses Cancel when the event `line` has been told (at the pump that follows it).
  void CancelAt(const std::string& line) {
    // The flag carries the event to the next pump, so Cancel is pressed from the host's pump and
    // not from inside an observer call; clearing it makes each matching event press Cancel once.
    auto pending = std::make_shared<bool>(false);
    log.on_event = [line, pending](const std::string& l) {
      if (l == line) *pending = true;
    };
    run.host.on_pump = [this, pending] {
      if (*pending) {
        *pending = false;
        run.fg.Button1Click();
      }
    };
  }
  SimRun run;
  EventLog log;
};

// Expected start/done pairs for a sweep whose zones all report the same speed text.
std::vector<std::string> Sweep(char dir, int zones, const std::string& speed) {
  std::vector<std::string> lines;
  for (int k = 1; k <= zones; ++k) {
    lines.push_back("start " + std::string(1, dir) + std::to_string(k));
    lines.push_back("done " + std::string(1, dir) + std::to_string(k) + " " + speed);
  }
  return lines;
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(RunEvents, AWriteRunToldInOrderWithEveryFigureInTheState) {
  ObservedRun o;
  o.run.fm->cbwrite.Checked = true;
  ASSERT_EQ(o.run.Run(), RunOutcome::Completed);
  // Without a burst or sweep failure the order is fixed: access, burst, every read zone, every
  // write zone, then the calibration with a countdown from 5 to 1.
  EXPECT_EQ(o.log.lines,
            Join({{"run 16", "phase RandomAccess", "phase Burst 4.0s", "phase ReadSweep zones 16"},
                  Sweep('R', 16, "52.4"),
                  {"phase WriteSweep zones 16"},
                  Sweep('W', 16, "26.2"),
                  {"phase CpuCalibration 5.0s", "countdown 5", "countdown 4", "countdown 3",
                   "countdown 2", "countdown 1", "end Completed "}}));

  const RunState& s = o.run.State();
  EXPECT_EQ(s.Outcome, RunEnd::Completed);
  EXPECT_TRUE(s.AccessMeasured);
  // Every access read takes 10,000,000 ns, so the mean is 10 ms.
  EXPECT_DOUBLE_EQ(s.AccessTime, 10.0);
  EXPECT_TRUE(s.WriteTested);
  ASSERT_EQ(s.Zones.size(), 16u);
  for (size_t k = 0; k < 16; ++k) {
    EXPECT_EQ(s.Zones[k].StartSector, static_cast<int64_t>(k) * 65'536);
    EXPECT_EQ(s.Zones[k].Position, o.run.fg.Series1.Points[k].Label);
    EXPECT_EQ(s.Zones[k].ReadMBs, o.run.fg.Series1.Y(k));
    EXPECT_EQ(s.Zones[k].WriteMBs, o.run.fg.Series4.Y(k));
  }
  ASSERT_EQ(s.Passes.size(), 1u);
  EXPECT_EQ(s.Passes[0].ReadMBs.size(), 16u);
  EXPECT_EQ(s.Passes[0].WriteMBs.size(), 16u);
  // The bar shows 65 × 1,000 bytes per millisecond (65.0); the fastest read moved 65,536 bytes.
  EXPECT_EQ(s.BurstShownMBs, 65.0);
  ASSERT_TRUE(s.BurstMeasuredMBs);
  EXPECT_NEAR(*s.BurstMeasuredMBs, 65.536, 1e-9);
  EXPECT_TRUE(s.CpuCalibrated && s.CpuMeasured);
  // The summary line's figures: exact maximum and minimum, the mean of the rounded speeds.
  ASSERT_TRUE(s.ReadSummary && s.WriteSummary);
  EXPECT_NEAR(s.ReadSummary->Maximum, 52.4288, 1e-9);
  EXPECT_NEAR(s.ReadSummary->Minimum, 52.4288, 1e-9);
  EXPECT_EQ(s.ReadSummary->Average, 52.0);
  EXPECT_EQ(s.WriteSummary->Average, 26.0);
}

TEST(RunEvents, BurstShownIsRaisedToTheFastestZoneButTheMeasuredFigureStays) {
  ObservedRun o;
  o.run.drive->Duration = [](const SimTransfer& x) -> int64_t {
    // At 4 ms for 65,536 bytes the burst measures 16.384 MB/s, below the 52.4288 MB/s of the
    // zones, so only the shown figure is raised.
    if (x.lba == 104) return 4'000'000;  // 16.4 MB/s, slower than the zones
    return x.count == 1 ? 1'000'000 : 625'000;
  };
  ASSERT_EQ(o.run.Run(), RunOutcome::Completed);
  const RunState& s = o.run.State();
  ASSERT_TRUE(s.BurstShownMBs && s.BurstMeasuredMBs);
  EXPECT_NEAR(*s.BurstShownMBs, 52.4288, 1e-9);
  EXPECT_DOUBLE_EQ(*s.BurstMeasuredMBs, 16.384);
  EXPECT_EQ(o.run.fg.Series3.Points[0].Label, "52.4 MB/s");
}

TEST(RunEvents, FailuresEndTheRunWithTheirCause) {
  {  // a write fails in zone 2: that zone is told as failed, and the run fails
    ObservedRun o;
    o.run.fm->cbwrite.Checked = true;
    o.run.drive->Fails = [](const SimTransfer& x) {
      // Sector 65,600 is 65,536 + 64, the first timed write block of zone 2; the read sweep has
      // already finished, so zone 2 keeps its read speed.
      return x.op == SimOp::Write && x.lba == 65'536 + 64;
    };
    ASSERT_EQ(o.run.Run(), RunOutcome::EndProgram);
    EXPECT_EQ(o.log.With("done W"), (std::vector<std::string>{"done W1 26.2", "done W2 failed"}));
    EXPECT_EQ(o.log.lines.back(),
              "end Failed write of 64 sectors at sector 65600: Input/output error (simulated)");
    EXPECT_TRUE(o.log.With("phase Cpu").empty());
    EXPECT_EQ(o.run.State().Outcome, RunEnd::Failed);
    EXPECT_FALSE(o.run.State().Zones[1].WriteMBs);
    EXPECT_FALSE(o.run.State().ReadSummary || o.run.State().CpuCalibrated);
    EXPECT_TRUE(o.run.State().Zones[1].ReadMBs);
  }
  {  // the log cannot be created: nothing is measured
    ObservedRun o;
    // The parent folder does not exist, so the engine is rebuilt with this path and the observer
    // attached again to the new engine.
    o.run.log_path = o.run.dir + "/missing/rotamark.log";
    o.run.engine =
        std::make_unique<Engine>(*o.run.fm, o.run.fg, o.run.clock, *o.run.idle, o.run.log_path);
    o.run.engine->Attach();
    o.run.engine->AddObserver(o.log);
    ASSERT_EQ(o.run.Run(), RunOutcome::EndProgram);
    EXPECT_EQ(o.log.lines, std::vector<std::string>{"end Failed Error opening rotamark.log"});
  }
  {  // the random access test fails: no sweep, no zone figure
    ObservedRun o;
    // Every access read fails, so only the run, its first phase and the end are told.
    o.run.drive->Fails = [](const SimTransfer& x) { return x.count == 1; };
    ASSERT_EQ(o.run.Run(), RunOutcome::EndProgram);
    ASSERT_EQ(o.log.lines.size(), 3u);
    EXPECT_EQ(o.log.lines[1], "phase RandomAccess");
    EXPECT_EQ(o.log.lines[2].rfind("end Failed read of 1 sector at sector ", 0), 0u)
        << o.log.lines[2];
    EXPECT_FALSE(o.run.State().AccessMeasured);
    EXPECT_FALSE(o.run.State().BurstShownMBs);
  }
}

TEST(RunEvents, CancelBeforeTheFiguresAreCompleteIsACancelledRun) {
  ObservedRun o;
  // Cancel lands at the pump after zone 5 finishes, so exactly five zones are kept and the sixth
  // has no speed.
  o.CancelAt("done R5 52.4");
  ASSERT_EQ(o.run.Run(), RunOutcome::Cancelled);
  const RunState& s = o.run.State();
  EXPECT_EQ(s.Outcome, RunEnd::Cancelled);
  EXPECT_EQ(s.ZoneCount, 5);
  EXPECT_EQ(o.log.With("done").size(), 5u);
  EXPECT_EQ(o.log.lines.back(), "end Cancelled ");
  EXPECT_TRUE(s.Zones[4].ReadMBs);
  EXPECT_FALSE(s.Zones[5].ReadMBs);
}

TEST(RunEvents, OscilloscopePassesAreNumberedAndKeptApart) {
  ObservedRun o;
  o.run.fm->cbwrite.Checked = true;
  o.run.fm->cbOsc.Checked = true;
  o.CancelAt("start R3");
  // Cancel at zone 3 of the third read pass: skip the first two "start R3".
  auto seen = std::make_shared<int>(0);
  // inner is CancelAt's handler; the filter passes only the third "start R3" on to it, the one of
  // the third read sweep.
  auto inner = o.log.on_event;
  o.log.on_event = [inner, seen](const std::string& l) {
    if (l == "start R3" && ++*seen == 3) inner(l);
  };
  // Every pass after the first reads zone 2 slower, so the passes differ.
  auto sweeps = std::make_shared<int>(0);
  // Wrapping again counts read sweeps before the cancel filter runs, so the count is already
  // raised when the sweep's zones are timed.
  o.log.on_event = [inner = o.log.on_event, sweeps](const std::string& l) {
    if (l.rfind("phase ReadSweep", 0) == 0) ++*sweeps;
    inner(l);
  };
  auto base = o.run.drive->Duration;
  o.run.drive->Duration = [base, sweeps](const SimTransfer& x) -> int64_t {
    // From the second read sweep on, zone 2 reads take twice as long, 26.2144 MB/s against
    // 52.4288.
    if (*sweeps > 1 && x.op == SimOp::Read && x.lba / 65'536 == 1 && x.count == 64)
      return 2 * base(x);
    return base(x);
  };
  ASSERT_EQ(o.run.Run(), RunOutcome::Cancelled);
  const RunState& s = o.run.State();
  // The run reports Cancelled but the state keeps Completed, since the regular sweeps and
  // calibration ended before the passes.
  EXPECT_EQ(s.Outcome, RunEnd::Completed);  // the figures were complete before the passes
  EXPECT_EQ(o.log.With("pass"), (std::vector<std::string>{"pass 1", "pass 2"}));
  EXPECT_EQ(o.log.With("phase ReadSweep pass 2"),
            std::vector<std::string>{"phase ReadSweep pass 2 zones 16"});
  ASSERT_EQ(s.Passes.size(), 3u);
  EXPECT_EQ(s.Passes[0].ReadMBs.size(), 16u);
  EXPECT_EQ(s.Passes[1].WriteMBs.size(), 16u);
  // The third read sweep stopped after zone 3 and never reached its write sweep.
  EXPECT_EQ(s.Passes[2].ReadMBs.size(), 3u);
  EXPECT_TRUE(s.Passes[2].WriteMBs.empty());
  EXPECT_NEAR(*s.Passes[0].ReadMBs[1], 52.4288, 1e-9);
  EXPECT_NEAR(*s.Passes[1].ReadMBs[1], 26.2144, 1e-9);
  // Zone figures follow the latest pass that measured the zone, here the second.
  EXPECT_NEAR(*s.Zones[1].ReadMBs, 26.2144, 1e-9);  // the last measured figure
}

}  // namespace
}  // namespace rm::engine::testing
