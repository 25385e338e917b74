// rotamark-cli end to end on loop devices and image files. Each real run takes several seconds
// (the burst test and the processor calibration wait in real time), so each run is checked for
// several things at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/eio/eio_drive.h"
#include "tests/fixtures/loop/loop_device.h"
#include "wingen/wingen.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// A fresh working directory per test, so each run writes its own rotamark.log.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/rm-cli-test-XXXXXX";
    path_ = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The log's lines (CR LF endings).
std::vector<std::string> LogLines(const fs::path& dir) {
  std::vector<std::string> lines;
  const std::string text = ReadFile(dir / "rotamark.log");
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The running program, as a test's callbacks see it.
struct Child {
  pid_t pid = -1;  // to send it signals
  int in = -1;     // its standard input, while it is kept open
  void Answer(const std::string& text) const {
    if (in >= 0 && write(in, text.data(), text.size()) < 0) ADD_FAILURE() << "answer not sent";
  }
};

// Runs rotamark-cli in `dir` with `input` on standard input (which then ends, unless
// keep_stdin_open). on_start sees the child as soon as it runs, on_line each line of standard
// output as it comes.
Result RunCli(const fs::path& dir, std::vector<std::string> args, const std::string& input = "",
              const std::function<void(const std::string&, const Child&)>& on_line = {},
              bool keep_stdin_open = false,
              const std::function<void(const Child&)>& on_start = {}) {
  Result r;
  int out_pipe[2], in_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(in_pipe, O_CLOEXEC) != 0) return r;
  const fs::path err_file = dir / "stderr.txt";
  args.insert(args.begin(), ROTAMARK_CLI_PATH);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(dir.c_str()) != 0 || err < 0) _exit(127);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(in_pipe[0]);
  if (!input.empty() && write(in_pipe[1], input.data(), input.size()) < 0) r.err = "stdin";
  if (!keep_stdin_open) close(in_pipe[1]);
  const Child child{pid, keep_stdin_open ? in_pipe[1] : -1};
  if (on_start) on_start(child);
  char buf[4096];
  std::string line;
  for (ssize_t n; (n = read(out_pipe[0], buf, sizeof buf)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) {
      r.out += buf[i];
      if (buf[i] != '\n') {
        line += buf[i];
      } else {
        if (on_line) on_line(line, child);
        line.clear();
      }
    }
  }
  close(out_pipe[0]);
  if (keep_stdin_open) close(in_pipe[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.err = ReadFile(err_file);
  return r;
}

std::unique_ptr<rm::fixtures::LoopDevice> MakeLoop(rm::fixtures::LoopContent content) {
  rm::fixtures::LoopOptions o;
  o.content = content;
  std::string error;
  auto loop = rm::fixtures::LoopDevice::Create(o, &error);
  EXPECT_TRUE(loop) << error;
  return loop;
}

std::string OneDecimal(double v) {
  return rm::wingen::RealToText(1, v);
}

// What needs no drive: the help and the version.
TEST(CliHelp, ListsUserOptionsWithPlaceholdersExamplesAndExitCodes) {
  TempDir dir;
  const Result help = RunCli(dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* want : {"DRIVE", "--json FILE", "--sector-size N", "--osc [N]",
                           "--progress json", "--quiet", "Examples:", "Exit status:"}) {
    EXPECT_NE(help.out.find(want), std::string::npos) << want << "\n" << help.out;
  }
  EXPECT_EQ(help.out.find("TEXT"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("win9x"), std::string::npos) << help.out;
  const Result version = RunCli(dir.path(), {"--version"});
  EXPECT_EQ(version.out, "2.70\n");
  EXPECT_STREQ(ROTAMARK_VERSION, "2.70");
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ROTAMARK_REQUIRE_ROOT();
    // Every run is kept in the history: in the test's own folder, never the user's.
    setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
  }
  fs::path Runs() const { return dir_.path() / "data" / "rotamark" / "runs"; }
  TempDir dir_;
};

TEST_F(CliTest, ListShowsTheDrivesAsTheMainWindowDoes) {
  auto blank = MakeLoop(rm::fixtures::LoopContent::Blank);
  auto parted = MakeLoop(rm::fixtures::LoopContent::PartitionTable);
  ASSERT_TRUE(blank && parted);
  const Result r = RunCli(dir_.path(), {"--list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // "N  <entry text>  <device path>  <model  serial  connection  rotation>", numbered from 1 in
  // the drive table's order; a loop device has no model or serial.
  const std::string blank_line = "  (Read/Write) " + blank->name() + " 0.1gb  " + blank->path();
  const std::string parted_line =
      "  (Read Only) Partitioned: " + parted->name() + " 0.1gb  " + parted->path();
  for (const std::string& want : {blank_line, parted_line}) {
    const size_t at = r.out.find(want + "  -  -  loop  ");
    ASSERT_NE(at, std::string::npos) << want << "\n" << r.out;
    const size_t line_start = r.out.rfind('\n', at) + 1;  // npos + 1 == 0 on the first line
    const std::string number = r.out.substr(line_start, at - line_start);
    EXPECT_GE(std::stoi(number), 1) << number;
  }
}

TEST_F(CliTest, ReadRunOnAnImageFileLogAndJsonAgree) {
  const fs::path image = dir_.path() / "drive.img";
  std::ofstream(image).close();
  fs::resize_file(image, 96 << 20);
  const Result r =
      RunCli(dir_.path(), {"--json", "out.json", "--sector-size", "4096", "drive.img"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(ReadFile(dir_.path() / "out.json"));
  EXPECT_EQ(j["outcome"], "completed");
  EXPECT_EQ(j["drive"]["sector_size"], 4096);
  EXPECT_EQ(j["drive"]["size_bytes"], 96 << 20);
  EXPECT_EQ(j["drive"]["partition_info"], "");
  EXPECT_EQ(j["options"]["write"], false);
  EXPECT_EQ(j["rotamark_version"], ROTAMARK_VERSION);
  ASSERT_TRUE(j["zones"].is_array());
  const size_t zones = j["zones"].size();
  ASSERT_EQ(zones, 8u);  // a drive below 256 MiB gets 8 zones

  const std::vector<std::string> log = LogLines(dir_.path());
  ASSERT_EQ(log.size(), 7 + zones) << r.out;
  EXPECT_EQ(log[0], "Rotamark version 2.70");
  EXPECT_EQ(log[1], "Drive: " + j["drive"]["name"].get<std::string>());
  EXPECT_EQ(log[2], "Access time: " + OneDecimal(j["access_time_ms"].get<double>()) + "ms");
  // A machine kept fully busy by other work leaves the calibration nothing to count; the run
  // then says so instead of showing a figure.
  if (j["cpu_utilization_percent"].is_null()) {
    EXPECT_EQ(log[3], "CPU utilization: not measured");
  } else {
    EXPECT_EQ(log[3],
              "CPU utilization: " + OneDecimal(j["cpu_utilization_percent"].get<double>()) + "%");
  }
  const int64_t zone_kb = j["zone_sectors"].get<int64_t>() * 4096 / 1024;
  EXPECT_EQ(log[4], "8 zones to be tested (" + std::to_string(zone_kb) + "kb zones).");
  int64_t sum = 0;
  for (size_t k = 0; k < zones; ++k) {
    const json& z = j["zones"][k];
    EXPECT_EQ(z["index"], k + 1);
    EXPECT_EQ(z["start_sector"], static_cast<int64_t>(k) * j["zone_sectors"].get<int64_t>());
    ASSERT_TRUE(z["read_mbs"].is_number()) << k;
    EXPECT_TRUE(z["write_mbs"].is_null());
    const auto rounded = static_cast<int64_t>(std::nearbyint(z["read_mbs"].get<double>()));
    EXPECT_EQ(log[5 + k], std::to_string(rounded)) << "zone " << k + 1;
    sum += rounded;
  }
  EXPECT_EQ(log[5 + zones].rfind("Burst speed: ", 0), 0u);
  EXPECT_EQ(log[6 + zones],
            "Average read speed: " +
                std::to_string(static_cast<int64_t>(std::nearbyint(double(sum) / double(zones)))));
  // The console shows the results window's lines (the processor line as the log has it, measured
  // or not) and the chart.
  EXPECT_NE(r.out.find("\n" + log[3] + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Read speed - maximum "), std::string::npos);
  EXPECT_NE(r.out.find("Read zone 8 of 8 at "), std::string::npos);
  EXPECT_NE(r.out.find("Read speed (MB/s)\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nCompleted in "), std::string::npos);
}

TEST_F(CliTest, WriteRunOnABlankLoopDevice) {
  auto loop = MakeLoop(rm::fixtures::LoopContent::Blank);
  ASSERT_TRUE(loop);
  // Something other than zeros where the first zone is written (still no signature).
  const std::vector<uint8_t> pattern(65536, 0xAB);
  ASSERT_TRUE(loop->WriteImage(0, pattern.data(), pattern.size()));
  const Result r = RunCli(dir_.path(), {"--write", "--yes", "--json", "-", loop->path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Write tests will only be performed on non-partitioned hard drives.  "),
            std::string::npos);
  const json j = json::parse(r.out);  // the JSON alone on standard output
  EXPECT_EQ(j["options"]["write"], true);
  EXPECT_EQ(j["outcome"], "completed");
  const size_t zones = j["zones"].size();
  ASSERT_EQ(zones, 8u);
  const std::vector<std::string> log = LogLines(dir_.path());
  ASSERT_EQ(log.size(), 10 + 2 * zones);
  EXPECT_EQ(log[7 + zones], "");
  EXPECT_EQ(log[8 + zones], "Write speeds");
  // Each zone's write speed as the log has it; a zone the counter could not time (the read
  // time taken off its interval left nothing) has no speed and is logged as 0.
  for (size_t k = 0; k < zones; ++k) {
    const json& w = j["zones"][k]["write_mbs"];
    const std::string want =
        w.is_number() ? std::to_string(static_cast<int64_t>(std::nearbyint(w.get<double>()))) : "0";
    EXPECT_EQ(log[9 + zones + k], want) << "zone " << k + 1;
  }
  EXPECT_EQ(log.back().rfind("Average write speed: ", 0), 0u);
  const auto written = loop->ReadImage(0, 4096);
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)[0], 0) << "the write sweep did not reach the device";
}

TEST_F(CliTest, RefusalsAndUsageErrorsExitWithTwo) {
  auto blank = MakeLoop(rm::fixtures::LoopContent::Blank);
  auto parted = MakeLoop(rm::fixtures::LoopContent::PartitionTable);
  ASSERT_TRUE(blank && parted);
  const auto before = parted->ReadImage(0, 1 << 20);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message;
    bool interrupt = false;  // Ctrl-C once the drive's line is out, standard input left open
  };
  const Case cases[] = {
      {{"--write", "--yes", parted->path()},
       "",
       "Write test is only available on non-partitioned (blank) drives!\n"},
      {{"--write", blank->path()},
       "\n",
       "Continue?\n  " + blank->path() + ", 0.1 GB, nothing found on it"},
      {{"--write", blank->path()}, "n\n", "[y/N] "},       // declined at the prompt
      {{"--write", blank->path()}, "", "[y/N] "},          // no answer at all
      {{"--write", blank->path()}, "", "[y/N] \n", true},  // Ctrl-C at the prompt
      {{"999"}, "", "No such drive: 999"},
      {{"--write", "--yes", "1"}, "", "--write --yes needs the drive's device path or image file"},
      {{"/nonexistent/drive"}, "", "/nonexistent/drive"},
      {{"--osc", "0", blank->path()}, "", "--osc"},
      {{"--json", "r.out", "--csv", "r.out", blank->path()}, "", "name the same file"},
      {{"--history", "--write", blank->path()}, "", "--history lists the saved runs"},
      {{}, "", "Usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    bool sent = false;
    const auto interrupt = [&sent](const std::string&, const Child& child) {
      if (!sent) kill(child.pid, SIGINT);
      sent = true;
    };
    const Result r = c.interrupt ? RunCli(dir_.path(), c.args, c.input, interrupt, true)
                                 : RunCli(dir_.path(), c.args, c.input);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_.path() / "rotamark.log")) << "a run started";
  }
  EXPECT_EQ(parted->ReadImage(0, 1 << 20), before);
}

TEST_F(CliTest, FailingDriveExitsWithOne) {
  // 64 MiB of 512-byte sectors: 8 zones of 16,220 sectors. The bad sectors lie in the timed
  // blocks of zone 3, away from the random access addresses and the burst reads.
  std::string error;
  auto drive = rm::fixture::EioDrive::Create(
      {.size_bytes = 64 << 20, .bad_first = 2 * 16220 + 300, .bad_count = 8}, &error);
  ASSERT_TRUE(drive) << error;
  const Result r = RunCli(dir_.path(), {"--json", "out.json", drive->Device()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Read or write error, test halted.\n"), std::string::npos) << r.err;
  EXPECT_EQ(LogLines(dir_.path()), std::vector<std::string>{"Read/write error."});
  const json j = json::parse(ReadFile(dir_.path() / "out.json"));
  EXPECT_EQ(j["outcome"], "failed");
  // The cause: the read that failed, where, and the system's reason, on the console under the
  // box text and in the JSON.
  ASSERT_TRUE(j["error"].is_string()) << j.dump(2);
  const std::string cause = j["error"];
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      cause, m, std::regex(R"(read of (\d+) sectors at sector (\d+): Input/output error \(EIO\))")))
      << cause;
  const int64_t count = std::stoll(m[1]), sector = std::stoll(m[2]);
  EXPECT_LE(sector, 2 * 16220 + 300 + 7);
  EXPECT_GT(sector + count, 2 * 16220 + 300);
  EXPECT_NE(r.err.find("Read or write error, test halted.\n" + cause + "\n"), std::string::npos)
      << r.err;
  ASSERT_EQ(j["zones"].size(), 8u) << r.out;
  EXPECT_TRUE(j["zones"][1]["read_mbs"].is_number());
  EXPECT_TRUE(j["zones"][2]["read_mbs"].is_null()) << "zone 3 should have failed";
  EXPECT_GT(drive->ReadsFailed(), 0);
}

TEST_F(CliTest, CtrlCDuringTheSweepCancels) {
  // 64 MiB of 512-byte sectors: 8 zones of 16,220 sectors. Reads of a few sectors in zone 2's
  // untimed first block (away from the random access addresses and the burst reads) wait until
  // the test lets them go, so the signal always arrives before zone 2 is done, however slowly
  // this process gets to see zone 1's line.
  std::string error;
  auto drive = rm::fixture::EioDrive::Create(
      {.size_bytes = 64 << 20, .hold_first = 16220 + 16, .hold_count = 8}, &error);
  ASSERT_TRUE(drive) << error;
  bool sent = false;
  const Result r = RunCli(dir_.path(), {"--json", "out.json", drive->Device()}, "",
                          [&](const std::string& line, const Child& child) {
                            if (!sent && line.rfind("Read zone 1 of ", 0) == 0) {
                              kill(child.pid, SIGINT);
                              sent = true;
                              drive->ReleaseHold();
                            }
                          });
  ASSERT_TRUE(sent) << r.out;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Cancelling after this zone..."), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\nCancelled after "), std::string::npos) << r.out;
  EXPECT_EQ(LogLines(dir_.path()), std::vector<std::string>{"User cancel."});
  const json j = json::parse(ReadFile(dir_.path() / "out.json"));
  EXPECT_EQ(j["outcome"], "cancelled");
  // The zone under way when Cancel came is completed and counts: zone 1 when the signal is
  // taken while its line is still being shown, else zone 2, which cannot end before the release.
  // Every zone of the plan is listed; those the sweep did not reach have no speed.
  ASSERT_EQ(j["zones"].size(), 8u);
  size_t measured = 0;
  while (measured < 8 && j["zones"][measured]["read_mbs"].is_number()) ++measured;
  ASSERT_TRUE(measured == 1 || measured == 2) << j["zones"].dump();
  for (size_t k = measured; k < 8; ++k) EXPECT_TRUE(j["zones"][k]["read_mbs"].is_null()) << k;
}

}  // namespace

// A JSON path that is a link, a device, the drive itself or in a missing folder is refused with
// the reason before anything is read, and the file a link points to is left as it was.
TEST_F(CliTest, JsonPathsRefusedBeforeTheRun) {
  const fs::path image = dir_.path() / "drive.img";
  std::ofstream(image).close();
  fs::resize_file(image, 32 << 20);
  std::ofstream(dir_.path() / "victim") << "keep";
  fs::create_symlink("victim", dir_.path() / "link.json");
  const struct {
    std::string json;
    std::string why;
  } cases[] = {{"link.json", "symbolic link"},
               {"drive.img", "drive being benchmarked"},
               {"/dev/null", "character device"},
               {"missing/out.json", "folder does not exist"}};
  for (const char* option : {"--json", "--csv"}) {
    for (const auto& c : cases) {
      const Result r = RunCli(dir_.path(), {option, c.json, "drive.img"});
      EXPECT_EQ(r.status, 2) << option << " " << c.json;
      EXPECT_NE(r.err.find(c.why), std::string::npos) << option << " " << c.json << ": " << r.err;
      EXPECT_FALSE(fs::exists(dir_.path() / "rotamark.log")) << c.json << ": a run was started";
    }
  }
  EXPECT_EQ(ReadFile(dir_.path() / "victim"), "keep");
  EXPECT_EQ(fs::file_size(image), 32u << 20);

  // The log is emptied at the start of a run: never when it is the drive itself.
  fs::rename(image, dir_.path() / "rotamark.log");
  const Result r = RunCli(dir_.path(), {"rotamark.log"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("rotamark.log: is the drive being benchmarked"), std::string::npos) << r.err;
  EXPECT_EQ(fs::file_size(dir_.path() / "rotamark.log"), 32u << 20);
}

// The drive changes while the write test's question waits: mkfs on the device, the image
// swapped for a link to another file, the image attached to a loop device by someone else.
// Answered Yes, the write test is refused with the reason before anything is written, and every
// victim keeps its bytes.
TEST_F(CliTest, DriveChangedAtTheQuestionIsRefused) {
  const fs::path image = dir_.path() / "drive.img";
  const fs::path victim = dir_.path() / "victim";
  std::unique_ptr<rm::fixtures::ForeignLoop> foreign;
  struct Case {
    const char* what;
    bool on_device;  // a blank loop device; else the blank image file drive.img
    std::function<std::vector<std::string>(const std::string& drive)> change;  // watched paths
    std::string reason;
  };
  const Case cases[] = {
      {"mkfs.ext4 on the device", true,
       [](const std::string& drive) {
         EXPECT_TRUE(rm::fixtures::RunTool({"mkfs.ext4", "-q", "-F", drive}));
         return std::vector<std::string>{drive};
       },
       "now holds ext4"},
      {"image replaced by a link to another file", false,
       [&](const std::string&) {
         fs::remove(image);
         fs::create_symlink(victim, image);
         return std::vector<std::string>{victim.string()};
       },
       "symbolic link"},
      {"image attached to a loop device", false,
       [&](const std::string&) {
         foreign = std::make_unique<rm::fixtures::ForeignLoop>(image.string());
         EXPECT_FALSE(foreign->device.empty());
         return std::vector<std::string>{image.string(), foreign->device};
       },
       "the image is in use: it is attached to /dev/loop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(image);
    std::ofstream(image).close();
    fs::resize_file(image, 32 << 20);
    std::ofstream(victim) << std::string(1 << 20, 'V');
    auto loop = c.on_device ? MakeLoop(rm::fixtures::LoopContent::Blank) : nullptr;
    const std::string drive = c.on_device ? loop->path() : image.string();
    std::vector<std::string> watched;
    std::vector<std::string> before;
    bool asked = false;
    const Result r = RunCli(
        dir_.path(), {"--write", drive}, "",
        [&](const std::string&, const Child& child) {
          // The drive's line comes first; the program then waits at the question.
          if (asked) return;
          asked = true;
          watched = c.change(drive);
          for (const auto& p : watched) before.push_back(rm::fixtures::Checksum(p));
          child.Answer("y\n");
        },
        true);
    ASSERT_TRUE(asked) << r.out << r.err;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("Write test refused: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_.path() / "rotamark.log")) << "a run started";
    for (size_t i = 0; i < watched.size(); ++i)
      EXPECT_EQ(rm::fixtures::Checksum(watched[i]), before[i]) << watched[i];
    foreign.reset();
  }
}

// A partition table appears behind the device's back while the read sweep runs (--yes: nobody is
// asked). The write test is refused right before its first write: the read results stand, the
// exit status is 2, and the drive keeps the table.
TEST_F(CliTest, DriveChangedDuringTheReadSweepIsNotWritten) {
  auto parted = MakeLoop(rm::fixtures::LoopContent::PartitionTable);
  ASSERT_TRUE(parted);
  const auto table = parted->ReadImage(0, 4096);
  ASSERT_TRUE(table);
  // Reads in zone 2's untimed first block wait until the table is in place.
  std::string error;
  auto drive = rm::fixture::EioDrive::Create(
      {.size_bytes = 64 << 20, .hold_first = 16220 + 16, .hold_count = 8}, &error);
  ASSERT_TRUE(drive) << error;
  std::string after;
  const Result r = RunCli(dir_.path(), {"--write", "--yes", "--json", "out.json", drive->Device()},
                          "", [&](const std::string& line, const Child&) {
                            if (!after.empty() || line.rfind("Read zone 1 of ", 0) != 0) return;
                            EXPECT_TRUE(drive->WriteBehind(0, table->data(), table->size()));
                            drive->ReleaseHold();
                            after = rm::fixtures::Checksum(drive->Device());
                          });
  ASSERT_FALSE(after.empty()) << r.out;
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("Write test refused: "), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("(read test only: the write test was refused)"), std::string::npos);
  const json j = json::parse(ReadFile(dir_.path() / "out.json"));
  EXPECT_EQ(j["outcome"], "completed");
  EXPECT_NE(j["write_refused"].get<std::string>().find("Partitioned"), std::string::npos);
  ASSERT_EQ(j["zones"].size(), 8u);
  for (const json& z : j["zones"]) {
    EXPECT_TRUE(z["read_mbs"].is_number());
    EXPECT_TRUE(z["write_mbs"].is_null());
  }
  EXPECT_EQ(rm::fixtures::Checksum(drive->Device()), after);
}

// Whether process `pid` runs rotamark-cli and has `device` open itself: a child between fork and
// exec holds the test's own descriptors of the device too.
bool HasOpen(pid_t pid, const std::string& device) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  if (fs::read_symlink(proc + "/exe", ec) != fs::canonical(ROTAMARK_CLI_PATH, ec)) return false;
  for (const auto& fd : fs::directory_iterator(proc + "/fd", ec)) {
    if (fs::read_symlink(fd.path(), ec) == device) return true;
  }
  return false;
}

// Ctrl-C while the drive is still being opened and probed (before any run): the program says so
// at once and ends without measuring anything.
TEST_F(CliTest, CtrlCBeforeTheRunMeasuresNothing) {
  std::string error;
  auto drive = rm::fixture::EioDrive::Create(
      {.size_bytes = 64 << 20, .hold_first = 0, .hold_count = 8}, &error);
  ASSERT_TRUE(drive) << error;
  std::thread interrupter;
  bool sent = false;
  const Result r = RunCli(dir_.path(), {drive->Device()}, "", {}, false, [&](const Child& child) {
    interrupter = std::thread([&drive, &sent, pid = child.pid] {
      // The program has the drive open (it is past its first instruction) and a read of the
      // drive's first sector waits: the program cannot get further until the hold is released.
      for (int i = 0; i < 30000 && !(drive->ReadsHeld() > 0 && HasOpen(pid, drive->Device())); ++i)
        usleep(1000);
      sent = drive->ReadsHeld() > 0 && HasOpen(pid, drive->Device()) && kill(pid, SIGINT) == 0;
      drive->ReleaseHold();
    });
  });
  interrupter.join();
  ASSERT_TRUE(sent) << "the program never read the drive";
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("Interrupted: no run was started."), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_.path() / "rotamark.log"));
}

// Names are shown safely: a control character or a byte that is not UTF-8 in an image's name
// reaches neither the terminal nor the log raw, and the JSON is still valid.
TEST_F(CliTest, HostileImageNameIsShownSafely) {
  const std::string name = "a\x1b[2J\nb\xff.img";
  std::ofstream(dir_.path() / name).close();
  fs::resize_file(dir_.path() / name, 32 << 20);
  const Result r = RunCli(dir_.path(), {"--json", "out.json", name});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(ReadFile(dir_.path() / "rotamark.log").find('\x1b'), std::string::npos);
  const auto log = LogLines(dir_.path());
  ASSERT_GT(log.size(), 2u);
  EXPECT_EQ(log[2].rfind("Access time: ", 0), 0u) << "the name forged a line: " << log[1];
  const json j = json::parse(ReadFile(dir_.path() / "out.json"));
  // The document names an image by its full path; the byte that is not UTF-8 is replaced.
  EXPECT_EQ(j["drive"]["path"], (dir_.path() / "a\x1b[2J\nb\xEF\xBF\xBD.img").string());
}

// Each run is kept in the history; a second run compared with the last one shows the changes
// zone by zone, the CSV table agrees with the JSON and the log, and what cannot be compared is
// refused before the run.
TEST_F(CliTest, HistoryCompareAndCsv) {
  const fs::path image = dir_.path() / "drive.img";
  std::ofstream(image).close();
  fs::resize_file(image, 64 << 20);
  const Result first =
      RunCli(dir_.path(), {"--json", "first.json", "--csv", "first.csv", "drive.img"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string first_json = ReadFile(dir_.path() / "first.json");
  const json j = json::parse(first_json);

  // The history holds the run's document as --json wrote it.
  std::vector<fs::path> saved;
  for (const auto& f : fs::directory_iterator(Runs())) saved.push_back(f.path());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(ReadFile(saved[0]), first_json);
  EXPECT_NE(first.out.find("Kept in the history: " + saved[0].string()), std::string::npos);

  // Every access read with its sector, and the statistics the console prints on one line.
  const json& dist = j["access_distribution"];
  ASSERT_EQ(dist["samples"].size(), 256u);
  EXPECT_LE(dist["min_ms"].get<double>(), dist["median_ms"].get<double>());
  EXPECT_LE(dist["p99_ms"].get<double>(), dist["max_ms"].get<double>());
  EXPECT_NE(first.out.find("\nAccess reads: min " +
                           rm::wingen::RealToText(3, dist["min_ms"].get<double>()) + ", median "),
            std::string::npos)
      << first.out;

  // The CSV: one row per zone with the JSON's very numbers, the log's speeds rounded.
  const std::string csv = ReadFile(dir_.path() / "first.csv");
  const std::vector<std::string> log = LogLines(dir_.path());
  std::istringstream rows(csv);
  std::string row;
  std::getline(rows, row);
  EXPECT_EQ(row, "index,start_sector,position_bytes,read_mbs,write_mbs\r");
  size_t k = 0;
  for (; std::getline(rows, row); ++k) {
    ASSERT_LT(k, j["zones"].size());
    const json& z = j["zones"][k];
    EXPECT_EQ(row, std::to_string(k + 1) + "," + z["start_sector"].dump() + "," +
                       std::to_string(z["start_sector"].get<int64_t>() * 512) + "," +
                       z["read_mbs"].dump() + ",\r");
    EXPECT_EQ(log[5 + k],
              std::to_string(static_cast<int64_t>(std::nearbyint(z["read_mbs"].get<double>()))));
  }
  EXPECT_EQ(k, 8u);

  // A second run with two oscilloscope passes, compared with the last one, and not kept.
  const Result second = RunCli(dir_.path(), {"--compare", "last", "--no-history", "--json",
                                             "second.json", "--osc=2", "-q", image.string()});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(Runs()), fs::directory_iterator()), 1);
  const size_t at = second.out.find("\nCompared with the run of ");
  ASSERT_NE(at, std::string::npos) << second.out;
  EXPECT_NE(second.out.find("zone  position      read now   read then    change\n", at),
            std::string::npos)
      << second.out;
  const std::string zone8 = "   8  " + j["zones"][7]["position"].get<std::string>();
  EXPECT_NE(second.out.find(zone8, at), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("\nOscilloscope: 3 sweeps; read speed spread per zone "),
            std::string::npos)
      << second.out;
  const json j2 = json::parse(ReadFile(dir_.path() / "second.json"));
  ASSERT_EQ(j2["passes"].size(), 3u);
  for (const json& pass : j2["passes"]) EXPECT_EQ(pass["read_mbs"].size(), 8u);

  // Refused before anything is read: a drive of another size, a drive the history has no run of.
  fs::remove(dir_.path() / "rotamark.log");
  const fs::path other = dir_.path() / "other.img";
  std::ofstream(other).close();
  fs::resize_file(other, 32 << 20);
  const struct {
    std::string run;
    std::string why;
  } refusals[] = {{saved[0].string(), "different sizes"},
                  {"last", "no earlier run of " + other.string()},
                  {"first.csv", "not valid JSON"}};
  for (const auto& c : refusals) {
    const Result r = RunCli(dir_.path(), {"--compare", c.run, "other.img"});
    EXPECT_EQ(r.status, 2) << c.run;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << c.run << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir_.path() / "rotamark.log")) << c.run << ": a run was started";
  }

  // A damaged and a foreign document in the folder are skipped with a warning.
  std::ofstream(Runs() / "damaged.json") << first_json.substr(0, 100);
  std::ofstream(Runs() / "foreign.json") << R"({"name": "something else"})";
  const Result list = RunCli(dir_.path(), {"--history"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.err.find("damaged.json: skipped, not valid JSON"), std::string::npos) << list.err;
  EXPECT_NE(list.err.find("foreign.json: skipped, not a run document"), std::string::npos);
  const std::string date = j["date_time"].get<std::string>().substr(0, 10);
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2) << list.out;
  EXPECT_NE(list.out.find(date + " "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find(image.string()), std::string::npos) << list.out;
  const Result none = RunCli(dir_.path(), {"--history", "other.img"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("No runs of other.img"), std::string::npos) << none.err;
  const Result mine = RunCli(dir_.path(), {"--history", "drive.img"});
  EXPECT_EQ(mine.out, list.out);
}
