#include "engine/engine.h"

#include <cmath>
#include <cstring>
#include <new>

#include "platform/file/text_file.h"
#include "wingen/wingen.h"

namespace rm::engine {

namespace {

constexpr int32_t kBufferBytes = 65'536;
constexpr std::align_val_t kBufferAlign{4096};
constexpr int32_t kBlockBytes = 32'768;
constexpr int64_t kZoneBytes = 33'554'432;
constexpr int64_t kProbeThreshold = 2'000'000;
constexpr int64_t kProbeStep = 1'000'000;
// The probe's upward steps past the reported end stop here even when every sector answers.
constexpr int kProbeMaxSteps = 1'024;
constexpr uint32_t kSeed = 16'922'403;
constexpr uint32_t kDeviceUnsupported = 4;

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

  enum class Direction { Read, Write };

  forms::RunOutcome Run();
  void PlanZones();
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

  forms::Tfm& fm;
  forms::Tfg& fg;
  disk::DiskAccess& disk;
  forms::Host& host;
  platform::Clock& clock;
  IdleCounter& idle;
  std::string log_path;
  RunState& st;

  unsigned char* TestBuffer = nullptr;
  std::array<int64_t, kMaxZones + 1> ZoneReadTicks{};
  platform::TextFile LogFile;
  bool log_failed = false;
  uint32_t rng = kSeed;
};

Engine::Engine(forms::Tfm& fm, forms::Tfg& fg, platform::Clock& clock, IdleCounter& idle,
               std::string log_path)
    : impl_(std::make_unique<Impl>(fm, fg, clock, idle, std::move(log_path), state_)) {}

Engine::~Engine() = default;

void Engine::Attach() {
  impl_->fm.RunHandler = [this] { return BenchmarkRun(); };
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
  rng = rng * 134'775'813u + 1u;
  // The upper 32 bits of state × n (a 96-bit product for spans of 2^32 sectors or more).
  const uint64_t un = static_cast<uint64_t>(n);
  const uint64_t hi = un >> 32;
  const uint64_t lo = un & 0xFFFF'FFFFu;
  return static_cast<uint64_t>(rng) * hi + ((static_cast<uint64_t>(rng) * lo) >> 32);
}

void Engine::Impl::PlanZones() {
  const int64_t b = Bps();
  st.Reps = 32;
  st.ZoneSectors = kZoneBytes / b;
  const int64_t zones = st.Span / st.ZoneSectors;
  if (zones < 8) {
    st.ZoneSectors = static_cast<int64_t>(std::trunc(static_cast<double>(st.Span) * 0.99 / 8));
    int64_t reps = (st.ZoneSectors / st.BlockSectors) / 4;
    if (reps < 2) reps = 2;
    if (reps > 16) reps = 16;
    st.Reps = static_cast<int32_t>(reps);
    st.ZoneCount = 8;
  } else if (zones > kMaxZones) {
    st.ZoneSectors = static_cast<int64_t>(std::trunc(static_cast<double>(st.Span) * 0.99 / 64));
    st.ZoneCount = kMaxZones;
  } else {
    st.ZoneCount = static_cast<int32_t>(zones);
  }
  if (static_cast<double>(st.Span) * (static_cast<double>(b) / 1024.0) >= 1'048'576.0) {
    st.UnitDivisor = 1'000'000'000;
    st.UnitSuffix = "GB";
  } else {
    st.UnitDivisor = 1'000'000;
    st.UnitSuffix = "MB";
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
  const double limit = static_cast<double>(st.Span) * 0.99;
  for (int k = 1; k <= kPositions; ++k) {
    int64_t pos = static_cast<int64_t>(Random(st.Span));
    if (static_cast<double>(pos) > limit) pos = static_cast<int64_t>(std::trunc(limit));
    st.Positions[static_cast<size_t>(k)] = pos;
  }
  const int64_t start = clock.Counter();
  for (int k = 1; k <= kPositions; ++k) {
    st.IoOk = disk.ReadSectors(st.Positions[static_cast<size_t>(k)], 1, false);
    if (!st.IoOk) return;
  }
  const int64_t end = clock.Counter();
  st.AccessTime =
      static_cast<double>(end - start) / static_cast<double>(st.Frequency) * 1000.0 / kPositions;
}

void Engine::Impl::DrawAccessBar() {
  fg.Series2.Clear();
  fg.Series2.Add(st.AccessTime, st.AccessTime, "");
  if (st.AccessTime > 25.0) fg.Chart2.BottomAxis.Maximum = st.AccessTime * 1.3;
}

void Engine::Impl::BurstTest() {
  st.MinBurstTicks = st.Frequency;
  const int32_t sectors = st.MaxTransfer / Bps();
  for (int trial = 1; trial <= 32; ++trial) {
    st.IoOk = disk.ReadSectors(100, 4, false);
    if (!st.IoOk) return;
    clock.Sleep(125);
    const int64_t start = clock.Counter();
    st.IoOk = disk.ReadSectors(104, sectors, false);
    if (!st.IoOk) return;
    const int64_t ticks = clock.Counter() - start;
    // An interval the counter could not resolve says nothing about the speed.
    if (ticks > 0 && ticks < st.MinBurstTicks) st.MinBurstTicks = ticks;
  }
}

void Engine::Impl::ShowBurstBar() {
  fg.Series3.Clear();
  fg.Chart3.BottomAxis.Maximum = 200;
  const double value = st.BurstRate / 1000.0;
  std::string label = OneDecimal(value);
  label += " MB/s";
  fg.Series3.Add(value, 1.0, std::move(label));
  Pump();
  Pump();
}

void Engine::Impl::FillZoneLabels(forms::Series& series) {
  while (series.Count() > 0) series.Delete(0);
  for (int32_t k = 1; k <= st.ZoneCount; ++k) {
    const int64_t first = (k - 1) * st.ZoneSectors;
    std::string label = OneDecimal(static_cast<double>(first) / st.UnitDivisor * Bps());
    label += st.UnitSuffix;
    series.Add((k - 1) * 32.0, 0.0, std::move(label));
  }
}

void Engine::Impl::ZoneSweep(Direction dir, forms::Series& series) {
  std::memset(TestBuffer, 0, kBufferBytes);
  double peak = 0;
  const bool write = dir == Direction::Write;
  auto transfer = [&](int64_t lba) {
    return write ? disk.WriteSectors(lba, st.BlockSectors)
                 : disk.ReadSectors(lba, st.BlockSectors, false);
  };
  forms::Axis& left = fg.Chart1.LeftAxis;
  for (int32_t i = 1; i <= st.ZoneCount; ++i) {
    const size_t point = static_cast<size_t>(i - 1);
    if (i > 1 && series.Y(point) == 0.0) {
      for (size_t j = point; j < static_cast<size_t>(st.ZoneCount); ++j)
        series.SetY(j, series.Y(0));
    }
    series.SetY(point, series.Y(point) * 0.8);
    Pump();

    st.CurrentLba = (i - 1) * st.ZoneSectors + st.BlockSectors;
    const int untimed = i == 1 ? kFirstZoneUntimedBlocks : 1;
    for (int k = 0; k < untimed; ++k) transfer(st.CurrentLba - st.BlockSectors);

    const uint64_t snapshot = idle.Count();
    const int64_t start = clock.Counter();
    for (int32_t r = 0; r < st.Reps; ++r) {
      st.IoOk = transfer(st.CurrentLba);
      if (!st.IoOk) break;
      st.CurrentLba += st.BlockSectors;
    }
    if (!st.IoOk) return;
    if (write) {
      st.IoOk = disk.ReadSectors(st.CurrentLba, st.BlockSectors, false);
      if (!st.IoOk) return;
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

      if (speed > peak) peak = speed;
      if (peak < 1) {
        left.Increment = 0.25;
      } else if (peak < 10) {
        left.Increment = 1;
      }
      const double top = std::trunc(peak / 5) * 5 + 5;
      if (top != left.Maximum) left.Maximum = top;
    }

    Pump();
    if (fg.CancelRequested) {
      Line("User cancel.");
      st.ZoneCount = i;
      return;
    }
  }
}

void Engine::Impl::CpuUtilization() {
  fg.Label5.Visible = true;
  double peak_rate = 0;
  for (int32_t n = 5; n >= 1; --n) {
    std::string caption = "Calculating CPU speed ";
    caption += wingen::IntToText(n);
    fg.Label5.Caption = caption;
    Pump();
    const int64_t start = clock.Counter();
    const uint64_t snapshot = idle.Count();
    clock.Sleep(1000);
    const int64_t end = clock.Counter();
    if (end - start <= 0) continue;
    const double rate = static_cast<double>(idle.Count() - snapshot) /
                        (static_cast<double>(end - start) / static_cast<double>(st.Frequency));
    if (rate > peak_rate) peak_rate = rate;
  }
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
  auto average = [&](const char* title, const Summary& s) {
    std::string text = title;
    text += IntText(RoundEven(static_cast<double>(s.sum) / st.ZoneCount));
    return text;
  };

  const Summary read = summarise(fg.Series1);
  // The burst rate is never shown below the fastest sequential zone.
  if (st.BurstRate / 1000 < read.maximum) st.BurstRate = read.maximum * 1000;
  fg.Label3.Caption = caption("Read speed", read);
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
  Line(average("Average write speed: ", written));
  fg.Label4.Visible = true;
}

forms::RunOutcome Engine::Impl::Run() {
  st = RunState{};
  log_failed = false;
  const int32_t d = disk.SelectedDrive;
  const disk::DriveEntry& drive = disk.Selected();

  std::string caption = fm.Caption;
  caption += " - ";
  caption += drive.DisplayName;
  fg.Caption = caption;

  st.Span = disk.PlannedSectors(d) - 1;
  st.MaxTransfer = kBufferBytes;
  disk.MapDataBuffer(TestBuffer, kBufferBytes);

  if (disk.IsWin9x) {
    const uint32_t flags = disk.GetDriveFlags();
    int32_t max_transfer = disk.GetMaxTransfer();
    if (max_transfer == -1) max_transfer = kBufferBytes;
    if (max_transfer > kBufferBytes) max_transfer = kBufferBytes;
    if (max_transfer < kBlockBytes) max_transfer = kBlockBytes;
    st.MaxTransfer = max_transfer;
    if ((flags & kDeviceUnsupported) != 0) {
      ErrorBox("Device not supported (1).");
      disk.UnmapDataBuffer();
      return forms::RunOutcome::EndProgram;
    }
  }

  if (fm.cbSizeCheck.Checked && drive.SectorCount > kProbeThreshold) CapacityProbe();
  st.BlockSectors = kBlockBytes / drive.BytesPerSector;

  if (!LogFile.Create(log_path)) {
    ErrorBox("Error opening rotamark.log");
    disk.UnmapDataBuffer();
    return forms::RunOutcome::EndProgram;
  }

  fg.CancelRequested = false;
  PlanZones();

  fm.Label3.Caption = "Testing random access speed.";
  fm.Label3.Visible = true;
  for (int i = 0; i < 4; ++i) Pump();

  RandomAccessTest();
  if (st.IoOk) {
    fm.Label3.Caption = "Testing read burst speed.";
    fm.Label3.Visible = true;
    Pump();
    BurstTest();
  }

  const bool tests_passed = st.IoOk;
  bool counter_started = false;
  bool write_swept = false;
  if (tests_passed) {
    st.BurstRate = static_cast<double>(st.Frequency) / static_cast<double>(st.MinBurstTicks) *
                   (st.MaxTransfer / 1000);
    disk.ReadSectors(st.Span, 1, false);
    clock.Sleep(500);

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
    fg.Chart1.BottomAxis.Maximum = (st.ZoneCount - 1) * 32.0;

    fg.Button1.Caption = "Cancel";
    fg.Label3.Caption.clear();
    fg.Label4.Caption.clear();
    fg.Label5.Caption.clear();

    fg.Visible = true;
    Pump();
    fm.Visible = false;
    Pump();
    clock.Sleep(500);

    FillZoneLabels(fg.Series1);
    ZoneSweep(Direction::Read, fg.Series1);

    if (WriteTestApplies()) {
      FillZoneLabels(fg.Series4);
      ZoneSweep(Direction::Write, fg.Series4);
      write_swept = true;
    }

    if (st.IoOk && !fg.CancelRequested) CpuUtilization();
    if (st.IoOk && !fg.CancelRequested) WriteResults();
  }

  fm.Label3.Visible = false;
  fg.ReturnForm = &fm;

  if (tests_passed && fm.cbOsc.Checked) {
    while (!fg.CancelRequested) {
      ZoneSweep(Direction::Read, fg.Series1);
      if (fg.CancelRequested) break;
      if (fm.cbwrite.Checked && disk.MayWrite(d) && write_swept) {
        ZoneSweep(Direction::Write, fg.Series4);
      }
    }
  }

  fg.Button1.Caption = "&Ok";

  if (!st.IoOk) Line("Read/write error.");
  if (!LogFile.Close()) log_failed = true;
  if (counter_started) idle.Stop();
  disk.UnmapDataBuffer();

  if (!st.IoOk) {
    ErrorBox("Read or write error, test halted.");
    return forms::RunOutcome::EndProgram;
  }
  if (log_failed) {
    ErrorBox("Error writing rotamark.log");
    return forms::RunOutcome::LogWriteFailed;
  }
  return fg.CancelRequested ? forms::RunOutcome::Cancelled : forms::RunOutcome::Completed;
}

}  // namespace rm::engine
