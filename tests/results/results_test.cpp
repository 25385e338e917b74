/*
 * Tests of the results layer: the JSON form of a run document and its refusal of damaged input,
 * the history folder that saves and lists runs, comparison of two runs zone by zone, and the CSV
 * of zone speeds. SmallRun builds the document most cases start from, and TempDir gives each
 * history test its own folder, removed with everything in it when the test ends. Link makes
 * symbolic links where the system can, and the tests skip or count link cases by its result. Each
 * test passes documents through ToJson and FromJson, SaveRun, ListRuns and LatestOf, Compare and
 * ComparisonText, or ZoneCsv, and checks the figures or text that come back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "results/compare.h"
#include "results/csv.h"
#include "results/history.h"

namespace rm::results {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A small read run: `zones` zones of 1000 sectors on a drive of 8000 sectors of 512 bytes.
RunDocument SmallRun(std::vector<std::optional<double>> reads,
                     std::string date = "2026-12-01T10:00:00Z", std::string path = "/dev/loop3") {
  RunDocument d;
  d.version = "0.1.0";
  d.context = {std::move(date), "testhost", "Linux 6.1.0"};
  d.drive.path = std::move(path);
  d.drive.name = "loop3 0.0gb";
  d.drive.sector_count = 8000;
  d.drive.sector_size = 512;
  d.outcome = "completed";
  d.access_time_ms = 0.5;
  d.burst_mbs = 200;
  d.span = 7999;
  d.zone_sectors = 1000;
  d.block_sectors = 64;
  d.reps = 2;
  for (size_t i = 0; i < reads.size(); ++i) {
    Zone z;
    // Zones are numbered from 1 in order; FromJson refuses a list numbered otherwise, as the
    // "numbering" case shows.
    z.index = static_cast<int>(i + 1);
    // Zone i starts at i × 1000 sectors, so with 512-byte sectors the third zone starts at sector
    // 2000, byte 1,024,000, which is the position_bytes the round-trip test expects.
    z.start_sector = static_cast<int64_t>(i) * 1000;
    // Each zone is 1000 sectors of 512 bytes, 512,000 bytes, written as 512KB, so the third zone
    // reads "1024KB".
    z.position = std::to_string(i * 512) + "KB";
    z.read_mbs = reads[i];
    d.zones.push_back(z);
  }
  return d;
}

class TempDir {
 public:
  // New names are drawn until create_directory reports that it made a new folder, so a folder
  // already present is never taken over.
  TempDir() {
    std::random_device random;
    do {
      path = fs::temp_directory_path() / ("rm_results_" + std::to_string(random()));
    } while (!fs::create_directory(path));
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

void WriteFile(const fs::path& p, const std::string& text) {
  // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
  // before the next call reads it; binary mode keeps the bytes as given.
  std::ofstream(p, std::ios::binary) << text;
}

// A symbolic link at `link` to `target`; false where the system makes none (the Windows build's
// C++ library has no symbolic links), and the cases that need one are left out there.
bool Link(const fs::path& target, const fs::path& link) {
  // The error_code overloads report failure in ec instead of throwing, and a directory target
  // takes the directory form of the link.
  std::error_code ec;
  if (fs::is_directory(target))
    fs::create_directory_symlink(target, link, ec);
  else
    fs::create_symlink(target, link, ec);
  return !ec;
}

// Every optional field is filled, so ToJson of the parsed document equals the first JSON only if
// each field survives the trip.
TEST(RunDocument, RoundTripKeepsEveryFigure) {
  RunDocument d = SmallRun({100.5, std::nullopt, 90.25});
  d.drive.model = "Disk X";
  d.drive.serial = "S123";
  d.drive.rotational = 0;
  d.write = true;
  d.osc = true;
  d.osc_passes = 2;
  d.zones[0].write_mbs = 50;
  d.cpu_percent = 12.5;
  d.error = {{"operation", "read"}, {"sector", 4096}};
  d.access = AccessDistribution{{{10, 0.25}, {20, 0.75}}, 0.25, 0.5, 0.7, 0.745, 0.75};
  d.passes = {Pass{{100.5, std::nullopt, 90.25}, {50, std::nullopt, std::nullopt}},
              Pass{{99.0, 98.0, 97.0}, {}}};

  const json j = ToJson(d);
  // size_bytes is derived from the drive: 8000 sectors × 512 bytes = 4,096,000.
  EXPECT_EQ(j["drive"]["size_bytes"], 8000 * 512);
  EXPECT_EQ(j["zones"][2]["position_bytes"], 2000 * 512);
  std::string why;
  // Dumping and parsing sends the JSON through text, as a saved file would be read.
  const auto back = FromJson(json::parse(j.dump()), &why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(ToJson(*back), j);
  EXPECT_EQ(back->context.host_name, "testhost");
  ASSERT_TRUE(back->access);
  EXPECT_EQ(back->access->samples[1].sector, 20);
  EXPECT_DOUBLE_EQ(back->access->p99_ms, 0.745);
  ASSERT_EQ(back->passes.size(), 2u);
  EXPECT_FALSE(back->passes[0].read_mbs[1]);
  // The missing middle zone is left out of the average: (100.5 + 90.25) / 2 = 95.375.
  EXPECT_DOUBLE_EQ(*back->AverageRead(), (100.5 + 90.25) / 2);

  // Passes are a figure of oscilloscope runs only.
  d.osc = false;
  EXPECT_FALSE(ToJson(d).contains("passes"));
}

TEST(RunDocument, ForeignOrDamagedDocumentsAreRefusedWithTheReason) {
  const json good = ToJson(SmallRun({100.0, 90.0}));
  struct Case {
    const char* what;
    std::function<void(json&)> spoil;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"array",
       [](json& j) {
         j = json::array({1, 2});
       },
       "not a JSON object"},
      {"other program", [](json& j) { j.erase("rotamark_version"); }, "rotamark_version"},
      {"no drive", [](json& j) { j.erase("drive"); }, "drive"},
      {"size", [](json& j) { j["drive"]["size_bytes"] = 1; }, "size_bytes"},
      {"negative count", [](json& j) { j["drive"]["sector_count"] = -5; }, "out of range"},
      {"outcome", [](json& j) { j["outcome"] = "great"; }, "great"},
      {"speed text", [](json& j) { j["zones"][1]["read_mbs"] = "fast"; }, "read_mbs"},
      {"numbering", [](json& j) { j["zones"][1]["index"] = 5; }, "numbered"},
      {"zone off drive", [](json& j) { j["zones"][1]["start_sector"] = 9000; }, "beyond"},
      {"zones object", [](json& j) { j["zones"] = json::object(); }, "zones is not a list"},
      {"samples",
       [](json& j) {
         j["access_distribution"] = {{"samples", {1, 2}}};
       },
       "samples"},
  };
  for (const Case& c : cases) {
    // Each case spoils its own copy of the good document, so one case's change never reaches the
    // next.
    json j = good;
    c.spoil(j);
    std::string why;
    EXPECT_FALSE(FromJson(j, &why)) << c.what;
    // The reason must name what was wrong, not only report a failure.
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
  // The console's JSON of a run without history context (no date, host or identity) is read.
  json plain = good;
  plain.erase("date_time");
  plain.erase("host");
  plain.erase("access_distribution");
  plain["drive"].erase("model");
  std::string why;
  EXPECT_TRUE(FromJson(plain, &why)) << why;
}

TEST(History, FolderFollowsTheEnvironment) {
  struct Case {
    HistoryEnv env;
    const char* folder;  // empty: none
  };
  const std::vector<Case> cases = {
      {{false, "/data", "/home/u", ""}, "/data/rotamark/runs"},
      {{false, "", "/home/u", ""}, "/home/u/.local/share/rotamark/runs"},
      {{false, "relative", "/home/u", ""}, "/home/u/.local/share/rotamark/runs"},
      {{false, "", "", ""}, ""},
      {{true, "/data", "/home/u", "C:\\Users\\u\\AppData\\Local"},
       "C:\\Users\\u\\AppData\\Local/Rotamark/runs"},
      {{true, "", "", ""}, ""},
  };
  for (const Case& c : cases) {
    std::string why;
    const fs::path p = HistoryFolder(c.env, &why);
    EXPECT_EQ(p, fs::path(c.folder)) << p;
    // A reason is given exactly when no folder results: an empty path comes with why, and a folder
    // comes without one.
    EXPECT_EQ(why.empty(), p.empty() ? false : true) << c.folder;
  }
}

TEST(History, SaveListAndFindTheLatestRunOfADrive) {
  TempDir tmp;
  const fs::path folder = tmp.path / "deep" / "runs";
  const RunDocument first = SmallRun({100.0, 90.0}, "2026-12-01T10:00:00Z");
  RunDocument second = SmallRun({110.0, 80.0}, "2026-12-02T10:00:00Z");
  RunDocument same_second = second;  // a second run in the same second keeps both
  same_second.zones[0].read_mbs = 111.0;
  RunDocument no_zones = SmallRun({}, "2026-12-03T10:00:00Z");
  no_zones.outcome = "failed";
  const RunDocument other = SmallRun({50.0, 50.0}, "2026-12-04T10:00:00Z", "/dev/sdb");

  std::vector<fs::path> saved;
  // Saving is not in date order, so the order of the listing comes from the runs themselves rather
  // than from the order of saving.
  for (const RunDocument* d :
       std::vector<const RunDocument*>{&second, &first, &same_second, &no_zones, &other}) {
    fs::path p;
    std::string why;
    ASSERT_TRUE(SaveRun(folder, *d, {}, &p, &why)) << why;
    saved.push_back(p);
  }
  // The name is the date without separators and the device name; a second run of the same drive in
  // the same second gets "-2".
  EXPECT_EQ(saved[0].filename(), "20261202T100000Z-loop3.json");
  EXPECT_EQ(saved[2].filename(), "20261202T100000Z-loop3-2.json");
  // Nothing but the documents is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 5);

  // Damaged, foreign and unrelated files beside them.
  WriteFile(folder / "cut.json", ToJson(first).dump().substr(0, 100));
  WriteFile(folder / "foreign.json", R"({"name": "something else"})");
  WriteFile(folder / "notes.txt", "not a run");
  // Where no link can be made, link.json does not exist and the warnings count one fewer.
  const bool linked = Link(saved[1], folder / "link.json");
  fs::create_directory(folder / "dir.json");

  const Listing listing = ListRuns(folder);
  // The five saved runs are listed; the cut, foreign and directory entries become warnings, and
  // notes.txt is neither a run nor a warning.
  ASSERT_EQ(listing.runs.size(), 5u);
  EXPECT_EQ(listing.runs[0].doc.context.date_time, "2026-12-01T10:00:00Z");
  EXPECT_EQ(listing.runs[4].doc.drive.path, "/dev/sdb");
  ASSERT_EQ(listing.warnings.size(), linked ? 4u : 3u);
  std::string warnings;
  for (const auto& w : listing.warnings) warnings += w + "\n";
  for (const char* f : {"cut.json", "foreign.json", "dir.json"})
    EXPECT_NE(warnings.find(f), std::string::npos) << warnings;
  if (linked) {
    EXPECT_NE(warnings.find("link.json"), std::string::npos) << warnings;
  }

  // The latest of /dev/loop3 with zone speeds: the run of the same second saved last (by name).
  const SavedRun* last = LatestOf(listing, first.drive);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->file, saved[2]);
  EXPECT_EQ(*last->doc.zones[0].read_mbs, 111.0);
  DriveIdentity unknown;
  unknown.path = "/dev/sdz";
  EXPECT_EQ(LatestOf(listing, unknown), nullptr);

  const std::string table = HistoryTable(listing.runs);
  EXPECT_NE(table.find("2026-12-01 10:00:00  /dev/loop3"), std::string::npos) << table;
  EXPECT_NE(table.find("failed"), std::string::npos) << table;
  // One line for each of the five runs and one more.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 6);

  // A folder not made yet holds no runs and gives no warning.
  const Listing none = ListRuns(tmp.path / "missing");
  EXPECT_TRUE(none.runs.empty());
  EXPECT_TRUE(none.warnings.empty());
}

// Said before a run: whether the history folder can take its document.
TEST(History, FolderProblemsAreKnownBeforeTheRun) {
  TempDir tmp;
  fs::create_directory(tmp.path / "real");
  const bool linked = Link(tmp.path / "real", tmp.path / "link");
  WriteFile(tmp.path / "file", "x");
  const struct {
    fs::path folder;
    const char* problem;  // empty: none
  } cases[] = {
      {tmp.path / "real", ""},
      {tmp.path / "not" / "made" / "yet", ""},
      {tmp.path / "link" / "runs", ""},  // a link above the folder is followed
      {tmp.path / "link", "is a symbolic link"},
      {tmp.path / "file", "is not a folder"},
      {tmp.path / "file" / "runs", "is not a folder"},
  };
  for (const auto& c : cases) {
    // Without symbolic links the cases whose path contains "link" cannot be set up and are
    // skipped.
    if (!linked && c.folder.string().find("link") != std::string::npos) continue;
    const std::string problem = HistoryFolderProblem(c.folder);
    // An empty problem means the folder must be usable, and SaveRun must succeed, making folders
    // not made yet.
    if (*c.problem == 0) {
      EXPECT_EQ(problem, "") << c.folder;
      fs::path saved;
      std::string why;
      EXPECT_TRUE(SaveRun(c.folder, SmallRun({1.0}), {}, &saved, &why)) << c.folder << why;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.folder << ": " << problem;
      fs::path saved;
      std::string why;
      EXPECT_FALSE(SaveRun(c.folder, SmallRun({1.0}), {}, &saved, &why)) << c.folder;
    }
  }
}

// A path is any bytes: a drive whose path is not UTF-8 is still saved (the bytes shown as
// U+FFFD), never an exception.
TEST(History, PathsThatAreNotUtf8AreSaved) {
  TempDir tmp;
  RunDocument d = SmallRun({1.0}, "2026-12-01T10:00:00Z", "/tmp/disk\xff\xfe.img");
  fs::path saved;
  std::string why;
  ASSERT_TRUE(SaveRun(tmp.path, d, {}, &saved, &why)) << why;
  const Listing listing = ListRuns(tmp.path);
  ASSERT_EQ(listing.runs.size(), 1u);
  // Each of the two bytes that are not UTF-8 becomes one U+FFFD in the listed document.
  EXPECT_EQ(listing.runs[0].doc.drive.path, "/tmp/disk\uFFFD\uFFFD.img");
}

TEST(History, SameDriveByIdentityWhenBothKnowIt) {
  auto drive = [](std::string path, std::string model, std::string serial) {
    DriveIdentity d;
    d.path = std::move(path);
    d.model = std::move(model);
    d.serial = std::move(serial);
    return d;
  };
  const DriveIdentity a = drive("/dev/sda", "Disk X", "S1");
  const DriveIdentity moved = drive("/dev/sdc", "Disk X", "S1");
  const DriveIdentity other = drive("/dev/sda", "Disk X", "S2");
  const DriveIdentity bare = drive("/dev/sda", "", "");
  // Model and serial match, so the drive is the same on another path.
  EXPECT_TRUE(SameDrive(a, moved));
  EXPECT_FALSE(SameDrive(a, other));
  // A side with no model or serial is still matched, here on the same path.
  EXPECT_TRUE(SameDrive(a, bare));
}

TEST(Compare, ZonesMatchedByPositionWithTheirChange) {
  RunDocument now = SmallRun({110.0, 45.0, std::nullopt});
  RunDocument then = SmallRun({100.0, 50.0, 70.0});
  now.access_time_ms = 0.4;
  then.access_time_ms = 0.5;
  now.burst_mbs = 210;
  // A run whose size check planned other zones: only the positions both have are compared.
  then.zones[2].start_sector = 2500;

  std::string why;
  const auto c = Compare(now, then, &why);
  ASSERT_TRUE(c) << why;
  ASSERT_EQ(c->zones.size(), 4u);
  // 110 against 100 is +10%; the second zone, 45 against 50, is -10%.
  EXPECT_DOUBLE_EQ(*c->zones[0].read_change, 10.0);
  EXPECT_DOUBLE_EQ(*c->zones[1].read_change, -10.0);
  EXPECT_EQ(c->zones[2].position_bytes, 2000 * 512);
  EXPECT_FALSE(c->zones[2].read_then);
  EXPECT_EQ(c->zones[3].position_bytes, 2500 * 512);
  EXPECT_FALSE(c->zones[3].index_now);
  EXPECT_DOUBLE_EQ(*c->zones[3].read_then, 70.0);
  // Access 0.4 against 0.5 ms is -20%; burst 210 against 200 MB/s is +5%.
  EXPECT_DOUBLE_EQ(*c->access_change, -20.0);
  EXPECT_DOUBLE_EQ(*c->burst_change, 5.0);
  EXPECT_FALSE(c->has_write);

  const std::string text = ComparisonText(*c);
  EXPECT_NE(text.find("Access time: 0.400 ms, was 0.500 ms (-20.0%)"), std::string::npos) << text;
  EXPECT_NE(text.find("Burst speed: 210.0 MB/s, was 200.0 MB/s (+5.0%)"), std::string::npos);
  EXPECT_NE(text.find("   1  0KB              110.0       100.0    +10.0%"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("write"), std::string::npos);

  // An earlier speed of zero gives no percentage rather than a division by zero.
  then.zones[0].read_mbs = 0.0;
  // With an earlier speed of zero the change is left empty rather than computed.
  EXPECT_FALSE(Compare(now, then, &why)->zones[0].read_change);
}

TEST(Compare, DrivesOfDifferentSizesAreRefused) {
  const RunDocument now = SmallRun({100.0});
  RunDocument then = SmallRun({100.0});
  then.drive.sector_count = 16000;
  std::string why;
  EXPECT_FALSE(Compare(now, then, &why));
  // The sizes come from sector count times sector size: 8000 × 512 = 4,096,000 now and 16000 × 512
  // = 8,192,000 then.
  EXPECT_NE(why.find("different sizes (4096000 bytes now, 8192000 bytes"), std::string::npos)
      << why;
}

TEST(Csv, RowsAgreeWithTheJson) {
  RunDocument d = SmallRun({100.123456789, std::nullopt, 3.5});
  d.zones[0].write_mbs = 42.0;
  // The CSV has a header, then one row per zone, every line ending in CR LF.
  const std::string csv = ZoneCsv(d);
  const json j = ToJson(d);
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "index,start_sector,position_bytes,read_mbs,write_mbs\r");
  size_t row = 0;
  while (std::getline(in, line)) {
    ASSERT_FALSE(line.empty());
    line.pop_back();  // '\r'
    const json& z = j["zones"][row];
    // A missing speed is an empty cell where the JSON has null; other cells are the JSON's own
    // number text.
    auto cell = [](const json& v) { return v.is_null() ? std::string() : v.dump(); };
    EXPECT_EQ(line, z["index"].dump() + "," + z["start_sector"].dump() + "," +
                        z["position_bytes"].dump() + "," + cell(z["read_mbs"]) + "," +
                        cell(z["write_mbs"]));
    ++row;
  }
  EXPECT_EQ(row, 3u);
  // The second zone has no read speed and no write speed, so its row ends in two empty cells.
  EXPECT_NE(csv.find("2,1000,512000,,\r\n"), std::string::npos) << csv;
}

}  // namespace
}  // namespace rm::results
