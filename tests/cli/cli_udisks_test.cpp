// rotamark-cli as an ordinary user (nobody, in no group) against a mock udisks2 service on a
// private system bus: the drives come from the service, a run opens its drive through
// Block.OpenDevice, and a refused authorisation ends the program with a clear message and exit 2.
// Needs root to make the loop device and to drop to the ordinary user.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/loop/loop_device.h"
#include "tests/fixtures/udisks/mock_udisks.h"

namespace {

namespace fs = std::filesystem;
using rm::fixtures::MockUdisks;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs rotamark-cli as nobody in `dir`, from a copy every user may run (the build folder may be
// closed to others).
Result RunAsNobody(const fs::path& dir, const std::vector<std::string>& args) {
  const fs::path program = dir / "rotamark-cli";
  std::error_code ec;
  if (!fs::exists(program, ec)) {
    fs::copy_file(ROTAMARK_CLI_PATH, program, ec);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  }
  const fs::path out = dir / "out.txt", err = dir / "err.txt";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::dup2(in, 0) < 0)
      ::_exit(120);
    if (::chdir(dir.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
        ::setuid(65534) != 0)
      ::_exit(121);
    ::execv(argv[0], argv.data());
    ::_exit(122);
  }
  Result r;
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  return r;
}

std::string Params(const std::string& device, const std::string& extra = {}) {
  struct stat st {};
  ::stat(device.c_str(), &st);
  std::string j = R"({"drives": [{"name": "x", "device": ")" + device +
                  R"(", "size": 16777216, "device_number": )" + std::to_string(st.st_rdev) +
                  R"(, "model": "Mock SSD 870", "serial": "S6PNNM0T", "ata": true,
                      "rotation": 0}])";
  if (!extra.empty()) j += ", " + extra;
  return j + "}";
}

std::unique_ptr<rm::fixtures::LoopDevice> Loop() {
  rm::fixtures::LoopOptions opt;
  opt.size = 16 << 20;
  std::string error;
  auto loop = rm::fixtures::LoopDevice::Create(opt, &error);
  EXPECT_TRUE(loop) << error;
  return loop;
}

TEST(CliUdisks, AnOrdinaryUserListsTheServicesDrivesAndRunsAReadTest) {
  ROTAMARK_REQUIRE_ROOT();
  auto loop = Loop();
  ASSERT_TRUE(loop);
  std::string error;
  auto mock = MockUdisks::Start(Params(loop->path()), &error);
  ASSERT_TRUE(mock) << error;

  const Result list = RunAsNobody(mock->dir(), {"--list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "1  (Read/Write) " + loop->name() + " 0.0gb  " + loop->path() +
                          "  Mock SSD 870  S6PNNM0T  SATA  solid state\n")
      << list.err;

  const Result run = RunAsNobody(mock->dir(), {"1", "--json", "-"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto j = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << run.out;
  EXPECT_EQ(j["outcome"], "completed");
  EXPECT_EQ(j["drive"]["path"], loop->path());
  EXPECT_EQ(j["drive"]["model"], "Mock SSD 870");
  EXPECT_EQ(j["drive"]["serial"], "S6PNNM0T");
  EXPECT_EQ(j["drive"]["connection"], "SATA");
  EXPECT_EQ(j["drive"]["rotational"], false);
  EXPECT_GT(j["zones"].size(), 0u);
  // The program opened the drive through the service, for reading, with direct I/O.
  EXPECT_NE(mock->Log().find("OpenDevice \"r\" {\"flags\": 16384}"), std::string::npos)
      << mock->Log();
  EXPECT_EQ(mock->Log().find("OpenDevice \"rw\""), std::string::npos) << mock->Log();
}

TEST(CliUdisks, ARefusedAuthorisationSaysSoAndExitsWith2) {
  ROTAMARK_REQUIRE_ROOT();
  auto loop = Loop();
  ASSERT_TRUE(loop);
  std::string error;
  auto mock = MockUdisks::Start(Params(loop->path(), R"("auth": "refuse")"), &error);
  ASSERT_TRUE(mock) << error;

  const Result run = RunAsNobody(mock->dir(), {loop->path()});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("Not authorised to open " + loop->path() + " for reading"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(fs::path(mock->dir()) / "rotamark.log"));  // no run began
}

}  // namespace
