#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "platform/file/text_file.h"
#include "platform/thread/thread.h"
#include "wingen/wingen.h"

namespace rm::engine {

namespace {

// The one transfer buffer and the transfer sizes.
constexpr int32_t kBufferBytes = 65'536;
constexpr std::align_val_t kBufferAlign{4096};
constexpr int32_t kBlockBytes = 32'768;  // one sweep block; also the smallest burst read
constexpr int64_t kZoneBytes = 33'554'432;

// The zone plan: 8 to 64 zones; where the drive is too small or too large for 32 MiB zones they
// are stretched over 99% of it.
constexpr int32_t kMinZones = 8;
constexpr int32_t kZoneReps = 32;
constexpr int32_t kSmallZoneMinReps = 2;
constexpr int32_t kSmallZoneMaxReps = 16;
constexpr double kPlannedShare = 0.99;  // also the highest share of the drive random reads reach
constexpr double kGigabyteLabelsFromKiB = 1'048'576.0;
constexpr double kZoneAxisStep = 32.0;  // x distance of two zones on the speed chart

// The advanced size check.
constexpr int64_t kProbeThreshold = 2'000'000;
constexpr int64_t kProbeStep = 1'000'000;
// The probe's upward steps past the reported end stop here even when every sector answers.
constexpr int kProbeMaxSteps = 1'024;

// The random access test.
constexpr uint32_t kSeed = 16'922'403;
constexpr uint32_t kRandomMultiplier = 134'775'813;
constexpr double kAccessAxisMaximum = 25.0;  // the access chart's scale, grown beyond it by:
constexpr double kAccessAxisGrowth = 1.3;

// The burst test: each trial reads four sectors at 100, pauses, then times one read at 104.
constexpr int kBurstTrials = 32;
constexpr int64_t kBurstLeadSector = 100;
constexpr int32_t kBurstLeadSectors = 4;
constexpr int64_t kBurstSector = 104;
constexpr int kBurstPauseMs = 125;
constexpr double kBurstAxisMaximum = 200.0;

// The sweeps: the zone about to be measured dips to this share of its figure on the chart.
constexpr double kMarkerDip = 0.8;

// The processor calibration: the best of five one-second samples.
constexpr int32_t kCpuSamples = 5;
constexpr int kCpuSampleMs = 1000;

// Pauses and pumps around the measurements.
constexpr int kSettleMs = 500;
constexpr int kStatusPumps = 4;

constexpr uint32_t kDeviceUnsupported = 4;  // Windows 95/98 drive flag

// Nearest integer, halves to even.
double RoundEven(double v) {
  return std::nearbyint(v);
}

std::string OneDecimal(double v) {
  return wingen::RealToText(1, v);
}

std::string IntText(double v) {
  const long long n = std::llrint(v);
  return std::to_string(n);
}

}  // namespace

const char* PhaseTitle(Phase phase) {
  switch (phase) {
    case Phase::SizeCheck:
      return "Finding the last readable sector";
    case Phase::RandomAccess:
      return "Measuring random access time";
    case Phase::Burst:
      return "Measuring read burst speed";
    case Phase::ReadSweep:
      return "Reading zones";
    case Phase::WriteSweep:
      return "Writing zones";
    case Phase::CpuCalibration:
      return "Calibrating processor speed";
  }
  return "";
}

struct Engine::Impl {
  Impl(forms::Tfm& fm_in, forms::Tfg& fg_in, platform::Clock& clock_in, IdleCounter& idle_in,
       std::string path, RunState& state)
      : fm(fm_in),
        fg(fg_in),
        disk(fm_in.Disk()),
        host(fm_in.HostWindow()),
        clock(clock_in),
        idle(idle_in),
        log_path(std::move(path)),
        st(state) {
    // The one transfer buffer, aligned for raw devices that transfer straight into it.
    TestBuffer = static_cast<unsigned char*>(::operator new(kBufferBytes, kBufferAlign));
    std::memset(TestBuffer, 0, kBufferBytes);
  }
  ~Impl() { ::operator delete(TestBuffer, kBufferAlign); }

  // The run, step by step.
  forms::RunOutcome Run();
  void BeginRun();
  bool DeviceSupported();
  bool OpenLog();
  void PlanZones();
  bool MeasureAccessAndBurst();
  void PrepareResultsWindow();
  void RegularSweeps();
  void Summarise();
  void Oscilloscope();
  forms::RunOutcome EndRun();
  // Ends a run that failed before it measured anything, after its box.
  forms::RunOutcome Refuse(const char* box);

  // The phases.
  void CapacityProbe();
  void RandomAccessTest();
  void DrawAccessBar();
  void BurstTest();
  void ShowBurstBar();
  void FillZoneLabels(forms::Series& series);
  void ZoneSweep(Direction dir, forms::Series& series);
  void CpuUtilization();
  void WriteResults();

  bool WriteTestApplies();
  uint64_t Random(int64_t n);
  void Pump() { host.Pump(); }
  void ErrorBox(const char* text) {
    host.MessageBox(text, forms::DialogType::Error, forms::DialogButtons::Ok);
  }
  // Appends one CRLF-ended line; after the first failed write the log takes no further lines.
  void Line(const std::string& text);
  int32_t Bps() const { return disk.Selected().BytesPerSector; }
  template <typename F>
  void Tell(F&& f) {
    for (RunObserver* o : observers) f(*o);
  }
  void StartPhase(Phase phase, int zones = 0, double expected_seconds = 0) {
    PhaseInfo info;
    info.phase = phase;
    info.pass = pass;
    info.zones = zones;
    info.expected_seconds = expected_seconds;
    Tell([&](RunObserver& o) { o.PhaseStarted(info); });
  }

  forms::Tfm& fm;
  forms::Tfg& fg;
  disk::DiskAccess& disk;
  forms::Host& host;
  platform::Clock& clock;
  IdleCounter& idle;
  std::string log_path;
  RunState& st;
  std::vector<RunObserver*> observers;
  bool pin_sweeps = true;

  unsigned char* TestBuffer = nullptr;
  std::array<int64_t, kMaxZones + 1> ZoneReadTicks{};
  platform::TextFile LogFile;
  bool log_failed = false;
  uint32_t rng = kSeed;
  // Per run: the pass of the sweeps (0 regular, then oscilloscope passes), whether the counter
  // was started, the two tests passed and the figures were summarised.
  int pass = 0;
  bool counter_started = false;
  bool tests_passed = false;
  bool summarised = false;
};

Engine::Engine(forms::Tfm& fm, forms::Tfg& fg, platform::Clock& clock, IdleCounter& idle,
               std::string log_path)
    : impl_(std::make_unique<Impl>(fm, fg, clock, idle, std::move(log_path), state_)) {}

Engine::~Engine() = default;

void Engine::Attach() {
  impl_->fm.RunHandler = [this] { return BenchmarkRun(); };
}

void Engine::PinSweeps(bool pin) {
  impl_->pin_sweeps = pin;
}

void Engine::AddObserver(RunObserver& observer) {
  impl_->observers.push_back(&observer);
}

void Engine::RemoveObserver(RunObserver& observer) {
  auto& list = impl_->observers;
  list.erase(std::remove(list.begin(), list.end(), &observer), list.end());
}

forms::RunOutcome Engine::BenchmarkRun() {
  return impl_->Run();
}

void Engine::Impl::Line(const std::string& text) {
  if (log_failed || !LogFile.IsOpen()) return;
  std::string bytes = text;
  bytes += "\r\n";
  if (!LogFile.Write(bytes)) log_failed = true;
}

uint64_t Engine::Impl::Random(int64_t n) {
  rng = rng * kRandomMultiplier + 1u;
  // The upper 32 bits of state × n (a 96-bit product for spans of 2^32 sectors or more).
  const uint64_t un = static_cast<uint64_t>(n);
  const uint64_t hi = un >> 32;
  const uint64_t lo = un & 0xFFFF'FFFFu;
  return static_cast<uint64_t>(rng) * hi + ((static_cast<uint64_t>(rng) * lo) >> 32);
}

void Engine::Impl::PlanZones() {
  const int64_t b = Bps();
  st.Reps = kZoneReps;
  st.ZoneSectors = kZoneBytes / b;
  const int64_t zones = st.Span / st.ZoneSectors;
  if (zones < kMinZones) {
    st.ZoneSectors =
        static_cast<int64_t>(std::trunc(static_cast<double>(st.Span) * kPlannedShare / kMinZones));
    int64_t reps = (st.ZoneSectors / st.BlockSectors) / 4;
    if (reps < kSmallZoneMinReps) reps = kSmallZoneMinReps;
    if (reps > kSmallZoneMaxReps) reps = kSmallZoneMaxReps;
    st.Reps = static_cast<int32_t>(reps);
    st.ZoneCount = kMinZones;
  } else if (zones > kMaxZones) {
    st.ZoneSectors =
        static_cast<int64_t>(std::trunc(static_cast<double>(st.Span) * kPlannedShare / kMaxZones));
    st.ZoneCount = kMaxZones;
  } else {
    st.ZoneCount = static_cast<int32_t>(zones);
  }
  if (static_cast<double>(st.Span) * (static_cast<double>(b) / 1024.0) >= kGigabyteLabelsFromKiB) {
    st.UnitDivisor = 1'000'000'000;
    st.UnitSuffix = "GB";
  } else {
    st.UnitDivisor = 1'000'000;
    st.UnitSuffix = "MB";
  }
  st.Zones.assign(static_cast<size_t>(st.ZoneCount), ZoneFigures{});
  for (int32_t k = 1; k <= st.ZoneCount; ++k) {
    ZoneFigures& z = st.Zones[static_cast<size_t>(k - 1)];
    z.StartSector = (k - 1) * st.ZoneSectors;
    z.Position = OneDecimal(static_cast<double>(z.StartSector) / st.UnitDivisor * Bps());
    z.Position += st.UnitSuffix;
  }
}

void Engine::Impl::CapacityProbe() {
  const int64_t reported = disk.PlannedSectors(disk.SelectedDrive);
  int64_t p = reported;
  for (int step = 0; step < kProbeMaxSteps && disk.ReadSectors(p, 1, false); ++step) {
    p += kProbeStep;
  }
  int64_t low = 0;
  int64_t high = p;
  int64_t middle = 0;
  while (low <= high) {
    middle = (low + high) / 2;
    if (disk.ReadSectors(middle, 1, false)) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  // The walk down stops at sector 0: a drive with nothing readable gets span 0, and its first
  // read then fails the run.
  while (middle > 0 && !disk.ReadSectors(middle, 1, false)) --middle;
  st.Span = middle > 0 ? middle - 1 : 0;
}

void Engine::Impl::RandomAccessTest() {
  rng = kSeed;
  st.Frequency = clock.Frequency();
  const double limit = static_cast<double>(st.Span) * kPlannedShare;
  for (int k = 1; k <= kPositions; ++k) {
    int64_t pos = static_cast<int64_t>(Random(st.Span));
    if (static_cast<double>(pos) > limit) pos = static_cast<int64_t>(std::trunc(limit));
    st.Positions[static_cast<size_t>(k)] = pos;
  }
  const int64_t start = clock.Counter();
  // Each read ends where the next begins, so the reads' own times add up to the total.
  int64_t end = start;
  for (int k = 1; k <= kPositions; ++k) {
    st.IoOk = disk.ReadSectors(st.Positions[static_cast<size_t>(k)], 1, false);
    if (!st.IoOk) return;
    const int64_t now = clock.Counter();
    st.AccessTicks[static_cast<size_t>(k)] = now - end;
    end = now;
  }
  st.AccessTime =
      static_cast<double>(end - start) / static_cast<double>(st.Frequency) * 1000.0 / kPositions;
  st.AccessMeasured = true;
  st.Access = ComputeAccessStats({st.AccessTicks.begin() + 1, st.AccessTicks.end()}, st.Frequency);
}

void Engine::Impl::DrawAccessBar() {
  fg.Series2.Clear();
  fg.Series2.Add(st.AccessTime, st.AccessTime, "");
  if (st.AccessTime > kAccessAxisMaximum)
    fg.Chart2.BottomAxis.Maximum = st.AccessTime * kAccessAxisGrowth;
}

void Engine::Impl::BurstTest() {
  st.MinBurstTicks = st.Frequency;
  const int32_t sectors = st.MaxTransfer / Bps();
  for (int trial = 1; trial <= kBurstTrials; ++trial) {
    st.IoOk = disk.ReadSectors(kBurstLeadSector, kBurstLeadSectors, false);
    if (!st.IoOk) return;
    clock.Sleep(kBurstPauseMs);
    const int64_t start = clock.Counter();
    st.IoOk = disk.ReadSectors(kBurstSector, sectors, false);
    if (!st.IoOk) return;
    const int64_t ticks = clock.Counter() - start;
    // An interval the counter could not resolve says nothing about the speed.
    if (ticks > 0 && ticks < st.MinBurstTicks) st.MinBurstTicks = ticks;
  }
  // A read under one second gives a measured figure; otherwise the bar shows the floor of the
  // formula and nothing was measured.
  if (st.MinBurstTicks < st.Frequency) {
    st.BurstMeasuredMBs =
        st.MaxTransfer /
        (static_cast<double>(st.MinBurstTicks) / static_cast<double>(st.Frequency)) / 1e6;
  }
}

void Engine::Impl::ShowBurstBar() {
  fg.Series3.Clear();
  fg.Chart3.BottomAxis.Maximum = kBurstAxisMaximum;
  const double value = st.BurstRate / 1000.0;
  st.BurstShownMBs = value;
  std::string label = OneDecimal(value);
  label += " MB/s";
  fg.Series3.Add(value, 1.0, std::move(label));
  Pump();
  Pump();
}

void Engine::Impl::FillZoneLabels(forms::Series& series) {
  while (series.Count() > 0) series.Delete(0);
  for (int32_t k = 1; k <= st.ZoneCount; ++k) {
    series.Add((k - 1) * kZoneAxisStep, 0.0, st.Zones[static_cast<size_t>(k - 1)].Position);
  }
}

void Engine::Impl::ZoneSweep(Direction dir, forms::Series& series) {
  std::memset(TestBuffer, 0, kBufferBytes);
  double peak = 0;
  const bool write = dir == Direction::Write;
  // The sweep stays on the processor it starts on: moved between processors from one transfer to
  // the next, the zones of fast drives read slower and scatter more (bench/placement: half the
  // speed on a RAM-backed loop device).
  std::optional<platform::ProcessorPin> pin;
  if (pin_sweeps) pin.emplace();
  auto transfer = [&](int64_t lba) {
    return write ? disk.WriteSectors(lba, st.BlockSectors)
                 : disk.ReadSectors(lba, st.BlockSectors, false);
  };
  StartPhase(write ? Phase::WriteSweep : Phase::ReadSweep, st.ZoneCount);
  if (st.Passes.size() <= static_cast<size_t>(pass))
    st.Passes.resize(static_cast<size_t>(pass) + 1);
  auto& figures = write ? st.Passes[static_cast<size_t>(pass)].WriteMBs
                        : st.Passes[static_cast<size_t>(pass)].ReadMBs;
  figures.clear();
  const int32_t zones = st.ZoneCount;
  forms::Axis& left = fg.Chart1.LeftAxis;
  for (int32_t i = 1; i <= zones; ++i) {
    const size_t point = static_cast<size_t>(i - 1);
    ZoneFigures& zone = st.Zones[point];
    ZoneInfo info;
    info.direction = dir;
    info.pass = pass;
    info.zone = i;
    info.zones = zones;
    info.start_sector = zone.StartSector;
    info.position = zone.Position;

    // The chart marks the zone about to be measured; a fresh series (all points 0) is first
    // filled from zone 1's figure so the line does not drop to the axis ahead of the sweep.
    if (i > 1 && series.Y(point) == 0.0) {
      for (size_t j = point; j < static_cast<size_t>(zones); ++j) series.SetY(j, series.Y(0));
    }
    series.SetY(point, series.Y(point) * kMarkerDip);
    Tell([&](RunObserver& o) { o.ZoneStarted(info); });
    Pump();

    st.CurrentLba = (i - 1) * st.ZoneSectors + st.BlockSectors;
    const int64_t untimed_lba = st.CurrentLba - st.BlockSectors;
    if (i == 1) {
      // Wakes the processors and the I/O path after the pause before the sweep.
      const int64_t warm_start = clock.Counter();
      const int64_t warm_ticks = st.Frequency * kFirstZoneWarmUpMicroseconds / 1'000'000;
      for (int k = 1; k <= kFirstZoneMaxUntimedBlocks; ++k) {
        if (!transfer(untimed_lba)) break;
        if (k >= kFirstZoneUntimedBlocks && clock.Counter() - warm_start >= warm_ticks) break;
      }
    } else {
      transfer(untimed_lba);
    }

    const uint64_t snapshot = idle.Count();
    const int64_t start = clock.Counter();
    for (int32_t r = 0; r < st.Reps; ++r) {
      st.IoOk = transfer(st.CurrentLba);
      if (!st.IoOk) break;
      st.CurrentLba += st.BlockSectors;
    }
    if (st.IoOk && write) st.IoOk = disk.ReadSectors(st.CurrentLba, st.BlockSectors, false);
    if (!st.IoOk) {
      info.failed = true;
      figures.push_back(std::nullopt);
      Tell([&](RunObserver& o) { o.ZoneFinished(info); });
      return;
    }
    int64_t end = clock.Counter();
    const uint64_t idle_advance = idle.Count() - snapshot;

    if (write) {
      end -= ZoneReadTicks[static_cast<size_t>(i)];
    } else {
      ZoneReadTicks[static_cast<size_t>(i)] = (end - start) / st.Reps;
    }

    if (end - start <= 0) {
      // No speed can be derived from an interval the counter did not resolve (or that the read
      // time taken off swallowed): the zone shows no speed, and neither its time nor its idle
      // count enter the processor figure.
      ErrorBox("Error in read timing.");
      series.SetY(point, 0.0);
    } else {
      st.IdleDuringTests += static_cast<int64_t>(idle_advance);
      const double seconds = static_cast<double>(end - start) / static_cast<double>(st.Frequency);
      const double speed = st.Reps * 32 / seconds * 1024 / 1'000'000;
      st.TimedSeconds += seconds;
      series.SetY(point, speed);
      info.mbs = speed;
      WidenBand(write ? st.WriteBand : st.ReadBand, i, speed);

      if (speed > peak) peak = speed;
      if (peak < 1) {
        left.Increment = 0.25;
      } else if (peak < 10) {
        left.Increment = 1;
      }
      const double top = std::trunc(peak / 5) * 5 + 5;
      if (top != left.Maximum) left.Maximum = top;
    }
    (write ? zone.WriteMBs : zone.ReadMBs) = info.mbs;
    figures.push_back(info.mbs);
    Tell([&](RunObserver& o) { o.ZoneFinished(info); });

    Pump();
    if (fg.CancelRequested) {
      Line("User cancel.");
      st.ZoneCount = i;
      return;
    }
  }
}

void Engine::Impl::CpuUtilization() {
  StartPhase(Phase::CpuCalibration, 0, kCpuSamples * kCpuSampleMs / 1000.0);
  fg.Label5.Visible = true;
  double peak_rate = 0;
  for (int32_t n = kCpuSamples; n >= 1; --n) {
    std::string caption = "Calculating CPU speed ";
    caption += wingen::IntToText(n);
    fg.Label5.Caption = caption;
    Tell([&](RunObserver& o) { o.Countdown(n); });
    Pump();
    const int64_t start = clock.Counter();
    const uint64_t snapshot = idle.Count();
    clock.Sleep(kCpuSampleMs);
    const int64_t end = clock.Counter();
    if (end - start <= 0) continue;
    const double rate = static_cast<double>(idle.Count() - snapshot) /
                        (static_cast<double>(end - start) / static_cast<double>(st.Frequency));
    if (rate > peak_rate) peak_rate = rate;
  }
  st.CpuCalibrated = true;
  const double expected = peak_rate * st.TimedSeconds;
  if (!(expected > 0)) {
    // The counter never ran during calibration (a machine kept busy by other work) or nothing
    // was timed: there is no reference to compare with.
    st.CpuMeasured = false;
    fg.Label5.Caption = "CPU utilization: not measured";
    return;
  }
  if (static_cast<double>(st.IdleDuringTests) > expected) {
    st.IdleDuringTests = static_cast<int64_t>(RoundEven(expected - 1));
  }
  st.CpuUtilization = 100 - static_cast<double>(st.IdleDuringTests) / expected * 100;
  st.CpuMeasured = true;
  std::string caption = "CPU utilization: ";
  caption += OneDecimal(st.CpuUtilization);
  caption += "%";
  fg.Label5.Caption = caption;
}

bool Engine::Impl::WriteTestApplies() {
  return !fg.CancelRequested && fm.cbwrite.Checked && st.IoOk && disk.MayWrite(disk.SelectedDrive);
}

void Engine::Impl::WriteResults() {
  const auto& drive = disk.Selected();
  Line(fm.Caption);
  Line("Drive: " + drive.DisplayName);
  std::string access = "Access time: ";
  access += OneDecimal(st.AccessTime);
  access += "ms";
  Line(access);
  Line(fg.Label5.Caption);
  std::string zones = std::to_string(st.ZoneCount);
  zones += " zones to be tested (";
  zones += std::to_string(static_cast<int64_t>(Bps()) * st.ZoneSectors / 1024);
  zones += "kb zones).";
  Line(zones);

  // Maximum and minimum of the exact zone speeds; the sum of the rounded ones.
  struct Summary {
    double maximum = 0;
    double minimum = 1'000'000;
    int64_t sum = 0;
  };
  auto summarise = [&](const forms::Series& series) {
    Summary s;
    for (int32_t k = 1; k <= st.ZoneCount; ++k) {
      const double v = series.Y(static_cast<size_t>(k - 1));
      Line(IntText(RoundEven(v)));
      s.sum += static_cast<int64_t>(RoundEven(v));
      if (v > s.maximum) s.maximum = v;
      if (v < s.minimum) s.minimum = v;
    }
    return s;
  };
  auto caption = [&](const char* title, const Summary& s) {
    std::string text = title;
    text += " - maximum ";
    text += OneDecimal(s.maximum);
    text += "MB/s, minimum ";
    text += OneDecimal(s.minimum);
    text += "MB/s, average ";
    text += OneDecimal(static_cast<double>(s.sum) / st.ZoneCount);
    text += "MB/s";
    return text;
  };
  auto figures = [&](const Summary& s) {
    return SpeedSummary{s.maximum, s.minimum, static_cast<double>(s.sum) / st.ZoneCount};
  };
  auto average = [&](const char* title, const Summary& s) {
    std::string text = title;
    text += IntText(RoundEven(static_cast<double>(s.sum) / st.ZoneCount));
    return text;
  };

  const Summary read = summarise(fg.Series1);
  // The burst rate is never shown below the fastest sequential zone.
  if (st.BurstRate / 1000 < read.maximum) st.BurstRate = read.maximum * 1000;
  fg.Label3.Caption = caption("Read speed", read);
  st.ReadSummary = figures(read);
  std::string burst = "Burst speed: ";
  burst += OneDecimal(st.BurstRate * 1024 / 1'000'000);
  burst += "MB/s";
  Line(burst);
  ShowBurstBar();
  fg.Label3.Visible = true;
  Line(average("Average read speed: ", read));

  if (!WriteTestApplies()) return;
  Line("");
  Line("Write speeds");
  const Summary written = summarise(fg.Series4);
  fg.Label4.Caption = caption("Write speed", written);
  st.WriteSummary = figures(written);
  Line(average("Average write speed: ", written));
  fg.Label4.Visible = true;
}

// Steps 1 to 3: a clean state, the results window's caption, the span and the mapped buffer.
void Engine::Impl::BeginRun() {
  st = RunState{};
  log_failed = false;
  pass = 0;
  counter_started = false;
  tests_passed = false;
  summarised = false;

  std::string caption = fm.Caption;
  caption += " - ";
  caption += disk.Selected().DisplayName;
  fg.Caption = caption;

  st.Span = disk.PlannedSectors(disk.SelectedDrive) - 1;
  st.MaxTransfer = kBufferBytes;
  disk.MapDataBuffer(TestBuffer, kBufferBytes);
}

// Step 4: on Windows 95/98 the driver's largest transfer and whether it serves the drive at all.
bool Engine::Impl::DeviceSupported() {
  if (!disk.IsWin9x) return true;
  const uint32_t flags = disk.GetDriveFlags();
  int32_t max_transfer = disk.GetMaxTransfer();
  if (max_transfer == -1) max_transfer = kBufferBytes;
  if (max_transfer > kBufferBytes) max_transfer = kBufferBytes;
  if (max_transfer < kBlockBytes) max_transfer = kBlockBytes;
  st.MaxTransfer = max_transfer;
  return (flags & kDeviceUnsupported) == 0;
}

// Step 7.
bool Engine::Impl::OpenLog() {
  return LogFile.Create(log_path);
}

forms::RunOutcome Engine::Impl::Refuse(const char* box) {
  ErrorBox(box);
  disk.UnmapDataBuffer();
  st.Outcome = RunEnd::Failed;
  st.FailureCause = box;
  Tell([&](RunObserver& o) { o.RunEnded(st); });
  return forms::RunOutcome::EndProgram;
}

// Steps 9 to 11: random access time, then read burst speed, while the main window says so.
bool Engine::Impl::MeasureAccessAndBurst() {
  fm.Label3.Caption = "Testing random access speed.";
  fm.Label3.Visible = true;
  StartPhase(Phase::RandomAccess);
  for (int i = 0; i < kStatusPumps; ++i) Pump();
  RandomAccessTest();
  if (!st.IoOk) return false;

  fm.Label3.Caption = "Testing read burst speed.";
  fm.Label3.Visible = true;
  StartPhase(Phase::Burst, 0, kBurstTrials * kBurstPauseMs / 1000.0);
  Pump();
  BurstTest();
  return st.IoOk;
}

// Step 12: the two bars drawn, the counter started, the speed chart emptied, and the results
// window shown in place of the main window.
void Engine::Impl::PrepareResultsWindow() {
  st.BurstRate = static_cast<double>(st.Frequency) / static_cast<double>(st.MinBurstTicks) *
                 (st.MaxTransfer / 1000);
  disk.ReadSectors(st.Span, 1, false);
  clock.Sleep(kSettleMs);

  fg.Visible = false;
  DrawAccessBar();
  ShowBurstBar();

  idle.Start();
  counter_started = true;
  st.TimedSeconds = 0;
  st.IdleDuringTests = 0;

  fg.Series1.Clear();
  fg.Series4.Clear();
  fg.Chart1.BottomAxis.Automatic = false;
  fg.Chart1.BottomAxis.Minimum = 0;
  fg.Chart1.BottomAxis.Maximum = (st.ZoneCount - 1) * kZoneAxisStep;

  fg.Button1.Caption = "Cancel";
  fg.Label3.Caption.clear();
  fg.Label4.Caption.clear();
  fg.Label5.Caption.clear();

  fg.Visible = true;
  Pump();
  fm.Visible = false;
  Pump();
  clock.Sleep(kSettleMs);
}

// Steps 13 and 14: the read sweep, then the write sweep where it applies.
void Engine::Impl::RegularSweeps() {
  FillZoneLabels(fg.Series1);
  ZoneSweep(Direction::Read, fg.Series1);
  // Right before the first write the drive is checked once more through the descriptor that
  // writes; a refusal says why, unchecks the write test and keeps the read results.
  if (WriteTestApplies() && !fm.ClaimWrite(&st.WriteRefusal)) Pump();
  if (WriteTestApplies()) {
    FillZoneLabels(fg.Series4);
    ZoneSweep(Direction::Write, fg.Series4);
    st.WriteTested = true;
  }
}

// Steps 15 and 16: the processor figure, the log and the summary lines.
void Engine::Impl::Summarise() {
  if (st.IoOk && !fg.CancelRequested) CpuUtilization();
  if (st.IoOk && !fg.CancelRequested) {
    WriteResults();
    summarised = true;
  }
}

// Step 18: the sweeps again over the same points until the user cancels.
void Engine::Impl::Oscilloscope() {
  while (!fg.CancelRequested) {
    ++pass;
    Tell([&](RunObserver& o) { o.OscilloscopePass(pass); });
    ZoneSweep(Direction::Read, fg.Series1);
    if (fg.CancelRequested) break;
    if (fm.cbwrite.Checked && disk.MayWrite(disk.SelectedDrive) && st.WriteTested) {
      ZoneSweep(Direction::Write, fg.Series4);
    }
  }
}

// Steps 19 and 20: the button, the log's end, the counter stopped and the buffer released.
forms::RunOutcome Engine::Impl::EndRun() {
  fg.Button1.Caption = "&Ok";

  if (!st.IoOk) Line("Read/write error.");
  if (!LogFile.Close()) log_failed = true;
  if (counter_started) idle.Stop();
  disk.UnmapDataBuffer();

  forms::RunOutcome outcome;
  if (!st.IoOk) {
    // The disk layer keeps why the transfer failed: operation, sector and the system's reason.
    if (const auto& error = disk.LastError()) st.FailureCause = disk::DescribeTransferError(*error);
    ErrorBox("Read or write error, test halted.");
    outcome = forms::RunOutcome::EndProgram;
    st.Outcome = RunEnd::Failed;
  } else if (log_failed) {
    ErrorBox("Error writing rotamark.log");
    outcome = forms::RunOutcome::LogWriteFailed;
    st.Outcome = RunEnd::Failed;
    st.FailureCause = "Error writing rotamark.log";
  } else {
    outcome = fg.CancelRequested ? forms::RunOutcome::Cancelled : forms::RunOutcome::Completed;
    // A run whose figures were all measured is complete, however its oscilloscope passes ended.
    st.Outcome = fg.CancelRequested && !summarised ? RunEnd::Cancelled : RunEnd::Completed;
  }
  Tell([&](RunObserver& o) { o.RunEnded(st); });
  return outcome;
}

forms::RunOutcome Engine::Impl::Run() {
  BeginRun();
  if (!DeviceSupported()) return Refuse("Device not supported (1).");

  const disk::DriveEntry& drive = disk.Selected();
  if (fm.cbSizeCheck.Checked && drive.SectorCount > kProbeThreshold) {
    StartPhase(Phase::SizeCheck);
    CapacityProbe();
  }
  st.BlockSectors = kBlockBytes / drive.BytesPerSector;

  if (!OpenLog()) return Refuse("Error opening rotamark.log");

  fg.CancelRequested = false;
  PlanZones();
  Tell([&](RunObserver& o) { o.RunStarted(st); });

  tests_passed = MeasureAccessAndBurst();
  if (tests_passed) {
    PrepareResultsWindow();
    RegularSweeps();
    Summarise();
  }

  fm.Label3.Visible = false;
  fg.ReturnForm = &fm;
  if (tests_passed && fm.cbOsc.Checked) Oscilloscope();
  return EndRun();
}

}  // namespace rm::engine
