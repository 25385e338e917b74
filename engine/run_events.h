#pragma once
// What a run tells its host while it measures, and the figures it leaves behind.
//
// The windows show a run the way the results window always has (chart points that dip while a
// zone is measured, captions that count down); a front end that prints or stores a run uses these
// events and RunState instead, so it never has to read a chart value or a caption.
//
// Every event comes on the run's thread, outside the timed intervals, right before the pump that
// lets the views catch up with the same moment. An observer must not start another run.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/figures.h"

namespace rm::engine {

inline constexpr int kMaxZones = 64;
inline constexpr int kPositions = 256;

enum class Direction { Read, Write };

// The measurements of a run, in the order they run.
enum class Phase {
  SizeCheck,       // the advanced size check: the last readable sector
  RandomAccess,    // 256 single-sector reads at pseudo-random addresses
  Burst,           // 32 timed reads at the start of the drive
  ReadSweep,       // sequential read speed, zone by zone
  WriteSweep,      // sequential write speed, zone by zone
  CpuCalibration,  // five one-second samples of the idle counter
};

// How a run ended.
enum class RunEnd {
  Completed,  // every figure measured (a run cancelled in an oscilloscope pass also completes)
  Cancelled,  // the user cancelled before the figures were complete
  Failed,     // a transfer failed, the drive is not supported, or the log could not be created
};

// One line of text for the phase, as a progress display shows it ("Calibrating processor speed").
const char* PhaseTitle(Phase phase);

struct PhaseInfo {
  Phase phase = Phase::RandomAccess;
  int pass = 0;                 // sweeps: 0 the regular sweep, then 1, 2 ... oscilloscope passes
  int zones = 0;                // sweeps: zones to be measured
  double expected_seconds = 0;  // how long the phase takes where that is known beforehand; else 0
};

struct ZoneInfo {
  Direction direction = Direction::Read;
  int pass = 0;  // as in PhaseInfo
  int zone = 0;  // 1-based
  int zones = 0;
  int64_t start_sector = 0;
  std::string position;  // the zone's position on the drive as the chart labels it: "96.0MB"
  // ZoneFinished only: the speed in MB/s; none when the zone could not be timed or a transfer
  // failed (failed tells which).
  std::optional<double> mbs;
  bool failed = false;
};

// The figures of one zone of the drive.
struct ZoneFigures {
  int64_t StartSector = 0;
  std::string Position;  // as ZoneInfo::position
  // The speeds last measured (MB/s); none where the zone was not measured or could not be timed.
  std::optional<double> ReadMBs;
  std::optional<double> WriteMBs;
};

// The speeds of one pass over the zones: the regular sweeps, or one oscilloscope pass.
struct PassFigures {
  std::vector<std::optional<double>> ReadMBs;   // zone 1 first; shorter when the pass stopped
  std::vector<std::optional<double>> WriteMBs;  // empty when the pass wrote nothing
};

// The summary of one sweep's zones, as the results window's summary line and the log give it:
// maximum and minimum of the exact zone speeds, the average of the speeds rounded to integers.
struct SpeedSummary {
  double Maximum = 0;
  double Minimum = 0;
  double Average = 0;
};

// Everything one run computes; zeroed at the start of every run.
struct RunState {
  int64_t Span = 0;  // highest sector address the run uses
  int32_t MaxTransfer = 0;
  int32_t BlockSectors = 0;
  int64_t ZoneSectors = 0;
  int32_t ZoneCount = 0;  // lowered to the zones done when a sweep is cancelled
  int32_t Reps = 0;
  int32_t UnitDivisor = 0;
  std::string UnitSuffix;
  int64_t Frequency = 0;
  double AccessTime = 0;  // milliseconds
  double BurstRate = 0;   // thousands of bytes per second
  int64_t MinBurstTicks = 0;
  double TimedSeconds = 0;
  int64_t IdleDuringTests = 0;
  bool IoOk = false;
  int64_t CurrentLba = 0;
  std::array<int64_t, kPositions + 1> Positions{};  // 1..256

  // What front ends print, so that none of them reads a window.
  bool AccessMeasured = false;               // AccessTime holds a figure
  std::optional<double> BurstShownMBs;       // the burst bar's figure (raised to the fastest zone)
  std::optional<double> BurstMeasuredMBs;    // the fastest single burst read, before any raising
  bool CpuCalibrated = false;                // the processor calibration ran
  double CpuUtilization = 0;                 // percent; valid when CpuMeasured
  bool CpuMeasured = false;                  // the calibration gave a reference to compare with
  std::optional<SpeedSummary> ReadSummary;   // set once the figures are complete
  std::optional<SpeedSummary> WriteSummary;  // ... and the write test ran
  bool WriteTested = false;                  // the write sweep ran
  // Why the write test was refused right before its first write (the drive changed since it was
  // confirmed); the read results stand. Empty when it was not refused there.
  std::string WriteRefusal;
  std::vector<ZoneFigures> Zones;   // one per planned zone
  std::vector<PassFigures> Passes;  // [0] the regular sweeps, then one per oscilloscope pass
  // Each random access read's own time (1..256, ticks; they add up to the timed total) and
  // their distribution.
  std::array<int64_t, kPositions + 1> AccessTicks{};
  AccessStats Access;
  // Each zone's lowest and highest speed over all sweeps of the run (zone 1 first).
  std::vector<SpeedBand> ReadBand;
  std::vector<SpeedBand> WriteBand;
  RunEnd Outcome = RunEnd::Failed;  // valid once the run has ended
  // Why a run failed, in words ("Error opening rotamark.log"; for a transfer: operation, sector
  // and the system's reason); empty when it did not fail or the disk layer gave no cause.
  std::string FailureCause;
};

// The host's side of the events. Every function has an empty default, so an observer overrides
// only what it shows.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The zones are planned (Span, ZoneCount, Zones of the state are set); no measurement yet.
  virtual void RunStarted(const RunState&) {}
  virtual void PhaseStarted(const PhaseInfo&) {}
  virtual void ZoneStarted(const ZoneInfo&) {}
  virtual void ZoneFinished(const ZoneInfo&) {}
  // The processor calibration's seconds left: 5, 4, 3, 2, 1.
  virtual void Countdown(int /*seconds_left*/) {}
  // An oscilloscope pass (1, 2 ...) begins.
  virtual void OscilloscopePass(int /*pass*/) {}
  // The run is over (after its last message box); state.Outcome and state.FailureCause tell how.
  virtual void RunEnded(const RunState&) {}
};

}  // namespace rm::engine
