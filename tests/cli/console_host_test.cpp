#include "cli/console_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/report.h"
#include "tests/fixtures/listed/listed_platform.h"

namespace rm::cli {
namespace {

using NoDrives = fixtures::ListedPlatform;  // lists nothing

// Output captured in memory; `input` answers prompts.
struct Console {
  explicit Console(const std::string& input = "") : in_text(input) {
    out = open_memstream(&out_buf, &out_len);
    err = open_memstream(&err_buf, &err_len);
    in = fmemopen(in_text.data(), in_text.size() + 1, "r");
    if (in_text.empty()) std::fgetc(in);  // leave nothing to read: end of input
  }
  ~Console() {
    std::fclose(out);
    std::fclose(err);
    std::fclose(in);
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
  std::string in_text;
  char* out_buf = nullptr;
  char* err_buf = nullptr;
  size_t out_len = 0, err_len = 0;
  std::FILE *out, *err, *in;
};

// The windows and a host over them, driven the way a run changes the windows between pumps.
struct Fixture {
  explicit Fixture(bool live = false)
      : disk(std::make_unique<NoDrives>()),
        host(console.out, console.err, console.in, live, false),
        fm(disk, host) {
    host.Bind(fm, fg);
    fg.Visible = true;
    fg.Button1.Caption = "Cancel";
  }
  void Label(forms::Series& s, int zones) {
    s.Clear();
    for (int k = 0; k < zones; ++k) s.Add(k * 32.0, 0.0, std::to_string(k * 32) + ".0MB");
  }
  // One sweep as the engine draws it: marker, pump, speed, pump; stops at zone `fail_at`.
  void Sweep(forms::Series& s, const std::vector<double>& speeds, size_t fail_at = 0) {
    for (size_t i = 0; i < s.Count(); ++i) {
      if (i > 0 && s.Y(i) == 0.0)
        for (size_t k = i; k < s.Count(); ++k) s.SetY(k, s.Y(0));
      s.SetY(i, s.Y(i) * 0.8);
      host.Pump();
      if (i + 1 == fail_at) return;
      s.SetY(i, speeds[i % speeds.size()]);
      host.Pump();
      if (fg.CancelRequested) return;
    }
  }
  Console console;
  disk::DiskAccess disk;
  ConsoleHost host;
  forms::Tfm fm;
  forms::Tfg fg;
};

TEST(ConsoleHost, ReportsEachMeasuredZoneOnce) {
  Fixture f;
  f.fm.Label3 = {{}, "Testing random access speed.", true, {}};
  f.host.Pump();
  f.host.Pump();  // an unchanged status is not repeated
  f.Label(f.fg.Series1, 4);
  f.Sweep(f.fg.Series1, {50.0, 41.0, 39.0, 60.5});
  f.Label(f.fg.Series4, 4);
  f.Sweep(f.fg.Series4, {20.0});
  EXPECT_EQ(f.console.Out(),
            "Testing random access speed.\n"
            "Read zone 1 of 4 at 0.0MB: 50.0 MB/s\n"
            "Read zone 2 of 4 at 32.0MB: 41.0 MB/s\n"
            "Read zone 3 of 4 at 64.0MB: 39.0 MB/s\n"
            "Read zone 4 of 4 at 96.0MB: 60.5 MB/s\n"
            "Write zone 1 of 4 at 0.0MB: 20.0 MB/s\n"
            "Write zone 2 of 4 at 32.0MB: 20.0 MB/s\n"
            "Write zone 3 of 4 at 64.0MB: 20.0 MB/s\n"
            "Write zone 4 of 4 at 96.0MB: 20.0 MB/s\n");
  ASSERT_EQ(f.host.ReadSpeeds().size(), 4u);
  EXPECT_EQ(f.host.ReadSpeeds()[3], 60.5);
  EXPECT_EQ(f.host.WriteSpeeds()[0], 20.0);
  EXPECT_FALSE(f.fg.CancelRequested);
}

TEST(ConsoleHost, AZoneWithoutSpeedIsRefilledAsAMarkerOnTheNextPass) {
  // The last zone could not be timed (drawn at 0); the next pass fills it with zone 1's figure
  // and dips it, which is that zone's marker, not a measurement.
  Fixture f;
  f.Label(f.fg.Series1, 4);
  f.Sweep(f.fg.Series1, {50.0, 41.0, 39.0, 0.0});
  f.Sweep(f.fg.Series1, {52.0, 42.0, 38.0, 45.0});
  EXPECT_EQ(f.console.Out(),
            "Read zone 1 of 4 at 0.0MB: 50.0 MB/s\n"
            "Read zone 2 of 4 at 32.0MB: 41.0 MB/s\n"
            "Read zone 3 of 4 at 64.0MB: 39.0 MB/s\n"
            "Read zone 4 of 4 at 96.0MB: no speed\n"
            "Read zone 1 of 4 at 0.0MB: 52.0 MB/s\n"
            "Read zone 2 of 4 at 32.0MB: 42.0 MB/s\n"
            "Read zone 3 of 4 at 64.0MB: 38.0 MB/s\n"
            "Read zone 4 of 4 at 96.0MB: 45.0 MB/s\n");
}

TEST(ConsoleHost, PressesCancelAfterTheLastSweepOfTheLastPass) {
  for (bool write : {false, true}) {
    SCOPED_TRACE(write);
    Fixture f;
    f.host.LimitOscPasses(2, write);
    f.Label(f.fg.Series1, 3);
    if (write) f.Label(f.fg.Series4, 3);
    int sweeps = 0;
    while (!f.fg.CancelRequested && sweeps < 10) {
      f.Sweep(f.fg.Series1, {30.0 + sweeps, 31.0, 32.0});
      if (write && !f.fg.CancelRequested) f.Sweep(f.fg.Series4, {10.0 + sweeps});
      ++sweeps;
    }
    EXPECT_EQ(sweeps, 3);  // the regular sweep and two passes
    EXPECT_TRUE(f.host.CancelPressed());
    EXPECT_EQ(f.host.ReadSpeeds()[0], 32.0);  // the last pass's figure
    if (write) {
      EXPECT_EQ(f.host.WriteSpeeds()[2], 12.0);
    }
  }
}

TEST(ConsoleHost, PassesThatFailStillEndAfterTheirCount) {
  Fixture f;
  f.host.LimitOscPasses(1, false);
  f.Label(f.fg.Series1, 4);
  int sweeps = 0;
  while (!f.fg.CancelRequested && sweeps < 10) {
    f.Sweep(f.fg.Series1, {30.0}, /*fail_at=*/3);
    ++sweeps;
  }
  // No pass completes; Cancel comes as the third sweep begins and ends it after one zone.
  EXPECT_EQ(sweeps, 3);
}

TEST(ConsoleHost, CancelWaitsForTheResultsWindow) {
  Fixture f;
  f.fg.Visible = false;  // random access and burst tests: nothing to press yet
  f.host.LimitOscPasses(1, false);
  f.Label(f.fg.Series1, 2);
  f.Sweep(f.fg.Series1, {30.0});
  f.Sweep(f.fg.Series1, {30.0});
  EXPECT_FALSE(f.fg.CancelRequested);
}

TEST(ConsoleHost, QuestionsAndBoxes) {
  struct Case {
    std::string input;
    bool assume_yes;
    forms::DialogResult expected;
  };
  for (const Case& c :
       {Case{"y\n", false, forms::DialogResult::Yes}, Case{"\n", false, forms::DialogResult::Yes},
        Case{"no\n", false, forms::DialogResult::No}, Case{"", false, forms::DialogResult::No},
        Case{"", true, forms::DialogResult::Yes}}) {
    SCOPED_TRACE(c.input);
    Console con(c.input);
    ConsoleHost host(con.out, con.err, con.in, false, c.assume_yes);
    EXPECT_EQ(
        host.MessageBox("Continue?", forms::DialogType::Information, forms::DialogButtons::YesNo),
        c.expected);
    EXPECT_EQ(con.Err().rfind("Continue?", 0), 0u);
  }
  Console con;
  ConsoleHost host(con.out, con.err, con.in, false, false);
  EXPECT_EQ(host.MessageBox("Read or write error, test halted.", forms::DialogType::Error,
                            forms::DialogButtons::Ok),
            forms::DialogResult::Ok);
  EXPECT_EQ(con.Err(), "Read or write error, test halted.\n");
}

TEST(TextChart, ScalesColumnsToTheFastestZone) {
  std::vector<ZoneResult> zones;
  const double speeds[] = {100, 50, 0.5, 75};
  for (int i = 0; i < 4; ++i)
    zones.push_back({i + 1, i * 65536LL, std::to_string(i * 32) + ".0MB", speeds[i], {}});
  zones[2].read_mbs.reset();  // a zone never measured
  EXPECT_EQ(TextChart(zones, false, 4),
            "Read speed (MB/s)\n"
            "100.0 |# . \n"
            "      |# .#\n"
            "      |##.#\n"
            "  0.0 |##.#\n"
            "      +----\n"
            "       0.0MB 96.0MB\n");
  EXPECT_EQ(TextChart(zones, true, 4), "");
}

}  // namespace
}  // namespace rm::cli
