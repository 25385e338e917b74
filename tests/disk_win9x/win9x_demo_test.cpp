// The demonstration program on the simulated Windows 95/98 machine: the console front end, the
// driver path and the driver, with image files as disks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace rm::test {
namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out;
};

// Runs the program in `dir` with `args`; standard error goes to err.txt there.
Result RunCli(const fs::path& dir, const std::string& args) {
  std::string command = "cd '" + dir.string() + "' && '" ROTAMARK_DEMO_PATH "' " + args;
  command += " 2>err.txt";
  Result r;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char chunk[4096];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) r.out.append(chunk, n);
  const int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Win9xDemo, ListsAndRunsThroughTheDriver) {
  const fs::path dir = fs::temp_directory_path() / ("win9x-cli-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::resize_file((std::ofstream(dir / "one.img"), dir / "one.img"), 8 << 20);
  fs::resize_file((std::ofstream(dir / "two.img"), dir / "two.img"), 16 << 20);

  const Result list = RunCli(dir, "--list one.img two.img");
  EXPECT_EQ(list.status, 0) << Slurp(dir / "err.txt");
  EXPECT_EQ(list.out,
            "1  (Read/Write) ROTAMARKIMAGE 1         1.0   one.img\n"
            "2  (Read/Write) ROTAMARKIMAGE 2         1.0   two.img\n");

  const Result run = RunCli(dir, "one.img two.img --json out.json --drive 2");
  const std::string err = Slurp(dir / "err.txt");
  EXPECT_EQ(run.status, 0) << err;
  EXPECT_EQ(err.find("Left behind"), std::string::npos) << err;
  const std::string log = Slurp(dir / "rotamark.log");
  EXPECT_EQ(log.rfind("Rotamark version 2.70\r\nDrive: ROTAMARKIMAGE 2         1.0 \r\n", 0), 0u)
      << log;
  EXPECT_NE(log.find("Average read speed: "), std::string::npos) << log;
  EXPECT_NE(Slurp(dir / "out.json").find("\"outcome\": \"completed\""), std::string::npos);

  // No such drive, no such image, and a sector size the path does not have.
  EXPECT_EQ(RunCli(dir, "one.img --drive 3").status, 2);
  EXPECT_EQ(RunCli(dir, "missing.img").status, 2);
  EXPECT_EQ(RunCli(dir, "one.img 2").status, 2) << "a bare number is no image";
  EXPECT_EQ(RunCli(dir, "--sector-size 2048 one.img").status, 2);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace rm::test
