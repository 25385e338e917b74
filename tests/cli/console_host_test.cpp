/*
 * Runs the real engine on a simulated 16-zone drive through a ConsoleHost and checks what it
 * prints in each progress style, then checks the host's prompt answers, the text chart, the result
 * lines and the natural order of device paths. Console captures the host's out and err streams in
 * memory and feeds prompts from a string. ConsoleRun wires the simulated drive, disk layer, form,
 * engine and host together, with the host bound to the form side and also added as an engine
 * observer. Driven instead calls the host's observer methods by hand against a clock the test
 * sets, so estimates come out exact.
 */
#include "cli/console_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/drive_order.h"
#include "cli/report.h"
#include "engine/engine.h"
#include "tests/fixtures/simdrive/sim_drive.h"
#include "wingen/wingen.h"

namespace rm::cli {
namespace {

using fixtures::SimOp;
using fixtures::SimTransfer;

// Output captured in memory; `input` answers prompts.
struct Console {
  explicit Console(const std::string& input = "") : in_text(input) {
    // open_memstream allocates and grows out_buf itself, and updates the pointer and length only
    // on fflush or fclose, which is why Out() and Err() flush before copying.
    out = open_memstream(&out_buf, &out_len);
    err = open_memstream(&err_buf, &err_len);
    in = fmemopen(in_text.data(), in_text.size() + 1, "r");
    // The stream's size counts the terminating null, so it is never zero-sized; for empty input
    // that one byte is its only content and is read off here.
    if (in_text.empty()) std::fgetc(in);  // leave nothing to read: end of input
  }
  ~Console() {
    std::fclose(out);
    std::fclose(err);
    std::fclose(in);
    // The caller owns the memstream buffers, and they are freed only after fclose has written
    // their final contents.
    std::free(out_buf);
    std::free(err_buf);
  }
  std::string Out() {
    std::fflush(out);
    return {out_buf, out_len};
  }
  std::string Err() {
    std::fflush(err);
    return {err_buf, err_len};
  }
  ConsoleOptions Options(ProgressStyle style) {
    ConsoleOptions o;
    o.out = out;
    o.err = err;
    o.in = in;
    o.style = style;
    return o;
  }
  std::string in_text;
  char* out_buf = nullptr;
  char* err_buf = nullptr;
  size_t out_len = 0, err_len = 0;
  std::FILE *out, *err, *in;
};

// Splits on newlines, and a final newline adds no empty entry, so the count equals the printed
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// The real engine on a simulated drive of 16 zones, shown by a console host.
struct ConsoleRun {
  explicit ConsoleRun(ProgressStyle style) : clock(1'000'000'000) {
    auto owned = std::make_unique<fixtures::SimDrivePlatform>(clock);
    drive = owned.get();
    // 16 zones of 65,536 sectors plus one sector; a zone is lba / 65,536, so at 512 bytes a sector
    // zone 2 starts at 33,554,432 bytes (33.6MB) and zone 16 at 503.3MB, as the printed lines
    // expect.
    drive->Drives = {fixtures::SimDrive("sim0", 16 * 65'536 + 1)};
    disk = std::make_unique<disk::DiskAccess>(std::move(owned));
    disk->InitDiskAccess();
    disk->EnumerateDrives(true, "02A");
    ConsoleOptions o = console.Options(style);
    // The counter divided by 1e9 gives seconds, so 625,000 ticks read as 0.625 ms.
    o.now = [this] { return static_cast<double>(clock.Counter()) / 1e9; };
    host = std::make_unique<ConsoleHost>(o);
    fm = std::make_unique<forms::Tfm>(*disk, *host);
    fm->FormCreate();
    fm->Visible = true;
    host->Bind(fg);
    idle = std::make_unique<fixtures::SimIdleCounter>(clock, *drive, 1.0);
    // The directory is named by the process id, so concurrent test processes get separate ones.
    dir = std::filesystem::temp_directory_path() / ("rm-console-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    engine =
        std::make_unique<engine::Engine>(*fm, fg, clock, *idle, (dir / "rotamark.log").string());
    engine->Attach();
    engine->AddObserver(*host);
    // Zone reads of 625,000 ticks a block (52.4288 MB/s), others quick.
    drive->Duration = [](const SimTransfer& x) -> int64_t {
      // One-sector transfers and any starting at LBA 104 take 1,000,000 ticks and four-sector ones
      // 1,000; the rest take 625,000, and 32,768 bytes (64 sectors) in 0.625 ms is 52.4288 MB/s.
      if (x.count == 1 || x.lba == 104) return 1'000'000;
      return x.count == 4 ? 1000 : 625'000;
    };
  }
  ~ConsoleRun() {
    // The engine was given a log path inside dir, so it is destroyed before the directory is
    // removed; the other members then go in reverse declaration order.
    engine.reset();
    std::filesystem::remove_all(dir);
  }
  Console console;
  platform::SimClock clock;
  fixtures::SimDrivePlatform* drive = nullptr;
  std::unique_ptr<disk::DiskAccess> disk;
  std::unique_ptr<ConsoleHost> host;
  std::unique_ptr<forms::Tfm> fm;
  forms::Tfg fg;
  std::unique_ptr<fixtures::SimIdleCounter> idle;
  std::filesystem::path dir;
  std::unique_ptr<engine::Engine> engine;
};

TEST(ConsoleHost, ShowsEachPhaseAndZoneFromTheEventsEvenWhenASpeedEqualsItsMarker) {
  ConsoleRun run(ProgressStyle::Lines);
  // Zone 2 takes 1.25 times as long as zone 1: its speed is 80% of zone 1's, the very figure
  // the chart's marker dips its point to before it is measured.
  run.drive->Duration = [](const SimTransfer& x) -> int64_t {
    if (x.count == 1 || x.lba == 104) return 1'000'000;
    if (x.count == 4) return 1000;
    // Zone 2's blocks take 781,250 = 1.25 × 625,000 ticks, so it reads at 52.4288 × 0.8 = 41.94
    // MB/s, printed as 41.9.
    return x.lba / 65'536 == 1 ? 781'250 : 625'000;
  };
  ASSERT_EQ(run.fm->Button2Click(), forms::RunOutcome::Completed);
  const auto& s = run.engine->State();
  ASSERT_TRUE(s.Zones[0].ReadMBs && s.Zones[1].ReadMBs);
  EXPECT_EQ(*s.Zones[1].ReadMBs, *s.Zones[0].ReadMBs * 0.8);  // the case a chart watcher misses

  const auto lines = Lines(run.console.Out());
  // Three phase lines come before the zones, then sixteen zone lines, and the calibration phase
  // line comes after them.
  ASSERT_EQ(lines.size(), 4u + 16);
  EXPECT_EQ(lines[0], "Measuring random access time");
  EXPECT_EQ(lines[1], "Measuring read burst speed (4 s)");
  EXPECT_EQ(lines[2], "Reading 16 zones");
  EXPECT_EQ(lines[3], "Read zone 1 of 16 at 0.0MB: 52.4 MB/s");
  EXPECT_EQ(lines[4], "Read zone 2 of 16 at 33.6MB: 41.9 MB/s");
  EXPECT_EQ(lines[18], "Read zone 16 of 16 at 503.3MB: 52.4 MB/s");
  EXPECT_EQ(lines[19], "Calibrating processor speed (5 s)");
  EXPECT_EQ(run.console.Err(), "");
  // The closing line shows the host's own measured duration to one decimal.
  EXPECT_EQ(run.host->ClosingLine(s.Outcome),
            "Completed in " + wingen::RealToText(1, run.host->Duration()) + " s");
}

TEST(ConsoleHost, OscilloscopePassesEndWithCancelAfterTheirCount) {
  struct Case {
    bool write;
    int passes;
  };
  // A read-only run plans two passes and a read-and-write run one; both must end with the host
  // pressing cancel.
  for (const Case& c : {Case{false, 2}, Case{true, 1}}) {
    SCOPED_TRACE(c.write);
    ConsoleRun run(ProgressStyle::Quiet);
    run.fm->cbOsc.Checked = true;
    run.fm->cbwrite.Checked = c.write;
    run.host->Plan(c.write, c.passes);
    // The form reports Cancelled while the engine's outcome is Completed, because cancel comes
    // after the planned count and the pass under way still finishes, leaving passes + 1 entries.
    ASSERT_EQ(run.fm->Button2Click(), forms::RunOutcome::Cancelled);
    const auto& s = run.engine->State();
    EXPECT_EQ(s.Outcome, engine::RunEnd::Completed);
    ASSERT_EQ(s.Passes.size(), static_cast<size_t>(c.passes) + 1);
    EXPECT_EQ(s.Passes.back().ReadMBs.size(), 16u);  // the last pass ran to its end
    EXPECT_EQ(s.Passes.back().WriteMBs.size(), c.write ? 16u : 0u);
    EXPECT_TRUE(run.host->CancelPressed());
    EXPECT_EQ(run.console.Out(), "");  // quiet: nothing while the run goes
  }
}

TEST(ConsoleHost, APassThatFailsEndsThePassesThere) {
  ConsoleRun run(ProgressStyle::Quiet);
  run.fm->cbOsc.Checked = true;
  run.host->Plan(false, 2);
  // Counts the read sweeps as they begin.
  struct Sweeps final : engine::RunObserver {
    void PhaseStarted(const engine::PhaseInfo& p) override {
      if (p.phase == engine::Phase::ReadSweep) ++count;
    }
    int count = 0;
  } sweeps;
  run.engine->AddObserver(sweeps);
  run.drive->Fails = [&sweeps](const SimTransfer& x) {
    // 196,672 = 3 × 65,536 + 64 is the second 64-sector block of zone 4, the sector the error text
    // names.
    return sweeps.count == 3 && x.lba == 3 * 65'536 + 64;  // zone 4 of the second pass
  };
  // A failed transfer ends the program, and the host writes the box text and the described cause
  // to err.
  EXPECT_EQ(run.fm->Button2Click(), forms::RunOutcome::EndProgram);
  EXPECT_EQ(run.engine->State().Passes.size(), 3u);
  EXPECT_EQ(run.engine->State().Passes[2].ReadMBs.size(), 4u);
  // The box text, and under it the failed read with its cause.
  EXPECT_EQ(run.console.Err(),
            "Read or write error, test halted.\n"
            "read of 64 sectors at sector 196672: Input/output error (simulated)\n");
}

TEST(ConsoleHost, JsonProgressIsOneObjectPerEvent) {
  ConsoleRun run(ProgressStyle::Json);
  // 131,200 = 2 × 65,536 + 128 is the third block of zone 3, so zones 1 and 2 finish, zone 3
  // finishes failed with no speed, and then the error message and the end of the run follow, as
  // listed in want.
  run.drive->Fails = [](const SimTransfer& x) { return x.lba == 2 * 65'536 + 128; };
  EXPECT_EQ(run.fm->Button2Click(), forms::RunOutcome::EndProgram);
  EXPECT_EQ(run.console.Out(), "");
  std::vector<std::string> events;
  // In Json style every event goes to err as one JSON object per line, and out stays empty.
  for (const std::string& line : Lines(run.console.Err())) {
    const auto j = nlohmann::json::parse(line);  // throws on anything else
    events.push_back(j.at("event").get<std::string>());
    if (events.back() == "zone_finished" && j["zone"] == 3) {
      EXPECT_TRUE(j["failed"].get<bool>());
      EXPECT_TRUE(j["mbs"].is_null());
    }
    if (events.back() == "phase" && j["phase"] == "burst") {
      EXPECT_EQ(j["expected_seconds"], 4.0);
    }
    if (events.back() == "run_ended") {
      EXPECT_EQ(j["outcome"], "failed");
    }
  }
  // Three phase events, the read sweep's included, come before the zone pairs.
  const std::vector<std::string> want = {"run_started",   "phase",         "phase",
                                         "phase",         "zone_started",  "zone_finished",
                                         "zone_started",  "zone_finished", "zone_started",
                                         "zone_finished", "message",       "run_ended"};
  EXPECT_EQ(events, want);
}

// A host fed events by hand with a clock the test moves.
struct Driven {
  Driven() {
    ConsoleOptions o = console.Options(ProgressStyle::Live);
    // The host reads now through this lambda, so each zone that Zone() advances takes exactly its
    // seconds.
    o.now = [this] { return now; };
    o.columns = 80;
    host = std::make_unique<ConsoleHost>(o);
    state.ZoneCount = 64;
    host->RunStarted(state);
  }
  // Starts a zone, moves the clock by seconds and finishes it at 100 MB/s, which feeds the host's
  // time estimate.
  void Zone(engine::Direction d, int zone, double seconds) {
    engine::ZoneInfo z;
    z.direction = d;
    z.zone = zone;
    z.zones = 64;
    z.position = "1000.0GB";
    host->ZoneStarted(z);
    now += seconds;
    z.mbs = 100.0;
    host->ZoneFinished(z);
  }
  Console console;
  double now = 0;
  engine::RunState state;
  std::unique_ptr<ConsoleHost> host;
};

TEST(ConsoleHost, LiveProgressFitsTheTerminalAndEstimatesTheTimeLeft) {
  Driven d;
  engine::PhaseInfo burst{engine::Phase::Burst, 0, 0, 4.0};
  d.host->PhaseStarted(burst);
  EXPECT_EQ(d.host->ProgressLine(80), "Measuring read burst speed...");
  d.now = 10;
  d.host->Plan(true, 0);  // read and write sweeps
  d.host->PhaseStarted({engine::Phase::ReadSweep, 0, 64, 0});
  // Eight zones of 0.5 s each set the per-zone time the estimate multiplies out to 65 s, shown as
  // 1 min 5 s.
  for (int k = 1; k <= 8; ++k) d.Zone(engine::Direction::Read, k, 0.5);
  engine::ZoneInfo z;
  z.zone = 9;
  z.zones = 64;
  z.position = "123.4GB";
  d.host->ZoneStarted(z);
  // 120 zones of 0.5 s to go, and the 5 s processor calibration.
  EXPECT_EQ(d.host->ProgressLine(80),
            "[#---------] 17%  1 min 5 s left  Reading zone 9/64 (123.4GB)");
  for (int columns : {80, 40, 32, 12, 1}) {
    SCOPED_TRACE(columns);
    // At any width the line stays at most columns − 1 characters long, and at most 1 for a single
    // column.
    EXPECT_LE(d.host->ProgressLine(columns).size(), static_cast<size_t>(std::max(columns - 1, 1)));
  }
  // At 32 columns the bar is dropped and the rest is cut to 31 characters, mid-word.
  EXPECT_EQ(d.host->ProgressLine(32), "17%  1 min 5 s left  Reading zo");
  // The end clears the line: nothing of it stays on the screen.
  d.state.Outcome = engine::RunEnd::Completed;
  d.host->RunEnded(d.state);
  const std::string out = d.console.Out();
  // The last write is a carriage return followed by the ANSI erase-to-end-of-line sequence.
  EXPECT_EQ(out.substr(out.size() - 4), "\r\033[K");
}

TEST(ConsoleHost, TheWriteQuestionNamesTheDriveAndDefaultsToNo) {
  struct Case {
    std::string input;
    bool assume_yes;
    forms::DialogResult expected;
  };
  // Answers are trimmed and case-insensitive, and an empty line or end of input gives No unless
  // assume_yes is set, which turns end of input into Yes.
  for (const Case& c :
       {Case{"y\n", false, forms::DialogResult::Yes},
        Case{" YES \n", false, forms::DialogResult::Yes},
        Case{"\n", false, forms::DialogResult::No}, Case{"no\n", false, forms::DialogResult::No},
        Case{"", false, forms::DialogResult::No}, Case{"", true, forms::DialogResult::Yes}}) {
    SCOPED_TRACE(c.input);
    Console con(c.input);
    ConsoleOptions o = con.Options(ProgressStyle::Lines);
    o.assume_yes = c.assume_yes;
    ConsoleHost host(o);
    host.DescribeDrive("/dev/loop3, 0.1 GB, nothing found on it");
    EXPECT_EQ(
        host.MessageBox("Continue?", forms::DialogType::Information, forms::DialogButtons::YesNo),
        c.expected);
    const std::string err = con.Err();
    // rfind at position 0 is a prefix test: the question comes first, then the drive description
    // indented on its own line.
    EXPECT_EQ(err.rfind("Continue?\n  /dev/loop3, 0.1 GB, nothing found on it\n", 0), 0u) << err;
    if (!c.assume_yes) {
      EXPECT_NE(err.find("[y/N] "), std::string::npos);
    }
  }
  Console con;
  ConsoleHost host(con.Options(ProgressStyle::Lines));
  // An Ok-only error box writes just its text and a newline, with no prompt.
  EXPECT_EQ(host.MessageBox("Read or write error, test halted.", forms::DialogType::Error,
                            forms::DialogButtons::Ok),
            forms::DialogResult::Ok);
  EXPECT_EQ(con.Err(), "Read or write error, test halted.\n");
}

TEST(TextChart, ReadAndWriteShareOneScaleWithRoomAboveAndRunToTheDrivesEnd) {
  struct Top {
    double peak, top;
  };
  for (const Top& t :
       {Top{527, 600}, Top{100, 120}, Top{41.3, 50}, Top{0.6, 0.8}, Top{950, 1000}}) {
    SCOPED_TRACE(t.peak);
    // Each case is one zone whose write speed is half its read peak, and it must give the chart
    // top listed next to that peak.
    EXPECT_DOUBLE_EQ(ChartTop({{1, 0, "0.0MB", t.peak, t.peak / 2}}), t.top);
  }

  // Four zones of 1,000 sectors on a drive of 4,400 (the zones stop short of its end).
  RunReport r;
  r.setup.sector_size = 512;
  // The axis ends at span × sector size: 4,399 × 512 = 2,252,288 bytes, labelled 2.3MB with the
  // divisor of 1,000,000.
  r.span = 4'399;
  r.zone_sectors = 1'000;
  r.unit_divisor = 1'000'000;
  r.unit_suffix = "MB";
  const double read[] = {100, 50, 75, 100};
  for (int i = 0; i < 4; ++i)
    r.zones.push_back({i + 1, i * 1000LL, wingen::RealToText(1, i * 0.512) + "MB", read[i], 25.0});
  // The zone without a read speed is drawn as dots in every row of its columns.
  r.zones[2].read_mbs.reset();  // a zone without a speed
  const double top = ChartTop(r.zones);
  EXPECT_EQ(top, 120);
  // Four rows and eleven columns, with the top label at the scale's top and the bottom label at
  // 0.0.
  EXPECT_EQ(TextChart(r, false, top, 4, 11),
            "Read speed (MB/s)\n"
            "120.0 |     ...   \n"
            "      |###  ...###\n"
            "      |#####...###\n"
            "  0.0 |#####...###\n"
            "      +-----------\n"
            "       0.0MB 2.3MB\n");
  // The write chart on the same scale: its 25 MB/s fills the lowest row only.
  const auto write = Lines(TextChart(r, true, top, 4, 11));
  ASSERT_EQ(write.size(), 7u);
  EXPECT_EQ(write[1], "120.0 |           ");
  EXPECT_EQ(write[3], "      |           ");
  EXPECT_EQ(write[4], "  0.0 |###########");
  r.zones.clear();
  // With no zones there is no chart at all, even at the default size.
  EXPECT_EQ(TextChart(r, false, top), "");
}

// The oscilloscope line names the narrowest and widest spread over the zones that have a band,
// and where the widest lies; one sweep has no spread yet.
TEST(ResultLines, OscilloscopeSweepsAndTheirSpread) {
  RunReport r;
  r.setup.osc = true;
  for (int i = 0; i < 3; ++i)
    r.zones.push_back({i + 1, i * 1000LL, std::to_string(i) + "MB", 1.0, {}});
  r.sweeps = 1;
  EXPECT_EQ(ResultLines(r), "Oscilloscope: 1 sweep\n");
  r.sweeps = 3;
  // Spread is high minus low: 10 for zone 1 and 30 for zone 2, and zone 3 has no band and is left
  // out; the write bands give 1 and 1, and the tie names zone 1.
  r.read_band = {{true, 100, 110}, {true, 95, 125}, {false, 0, 0}};
  r.write_band = {{true, 50, 51}, {true, 40, 41}};
  EXPECT_EQ(ResultLines(r),
            "Oscilloscope: 3 sweeps; read speed spread per zone 10.0 to 30.0 MB/s, widest in zone "
            "2 at 1MB (95.0 to 125.0 MB/s); write speed spread per zone 1.0 to 1.0 MB/s, widest "
            "in zone 1 at 0MB (50.0 to 51.0 MB/s)\n");
}

TEST(DriveOrder, NaturalOrderOfDevicePaths) {
  const std::vector<std::string> sorted = {
      "/dev/loop2",   "/dev/loop10", "/dev/md0", "/dev/nvme0n2", "/dev/nvme0n10",
      "/dev/nvme1n1", "/dev/sda",    "/dev/sdb", "/dev/sdz",     "/dev/sdaa",
      "/dev/sdab",    "/dev/sdba",   "/dev/sr0"};
  for (size_t i = 0; i < sorted.size(); ++i) {
    for (size_t j = 0; j < sorted.size(); ++j) {
      // The i == j pairs also require false for equal names; numbers compare by value (loop2
      // before loop10), and a longer letter run sorts after a shorter one (sdz before sdaa).
      EXPECT_EQ(NaturalLess(sorted[i], sorted[j]), i < j) << sorted[i] << " " << sorted[j];
    }
  }
}

}  // namespace
}  // namespace rm::cli
