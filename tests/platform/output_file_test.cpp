#include "platform/file/output_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/fixtures/loop/loop_device.h"

namespace rm::platform {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder per test, removed at its end.
class OutputFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/rm-output-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    if (!mount_.empty()) umount2(mount_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string At(const std::string& name) const { return dir_ + "/" + name; }
  // Names in the folder beside the expected ones: a temporary file left behind shows here.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
  std::string mount_;
};

// Every kind of path that must be refused, each with a victim whose bytes must not change. The
// check says why before anything is written, and a write through the same path refuses too.
TEST_F(OutputFileTest, RefusedPathsLeaveTheirVictimsUntouched) {
  const std::string secret = At("secret");
  Put(secret, "root-only data\n");
  const std::string image = At("drive.img");
  Put(image, std::string(8192, 'D'));
  const int image_fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(image_fd, 0);
  OutputGuard guard;
  guard.handles.push_back(image_fd);

  ASSERT_EQ(symlink(secret.c_str(), At("link.json").c_str()), 0);
  ASSERT_EQ(symlink(At("nowhere").c_str(), At("dangling.json").c_str()), 0);
  ASSERT_EQ(link(secret.c_str(), At("hardlink.json").c_str()), 0);
  ASSERT_EQ(mkfifo(At("fifo.json").c_str(), 0600), 0);
  fs::create_directory(At("folder.json"));
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = At("sock.json");
  ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

  struct Case {
    std::string path;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"", "no file name given"},
      {At("link.json"), "is a symbolic link"},
      {At("dangling.json"), "is a symbolic link"},
      {At("hardlink.json"), "has further hard links"},
      {At("fifo.json"), "is a FIFO"},  // no reader: must not block
      {At("folder.json"), "is a folder"},
      {At("folder.json") + "/", "names a folder"},
      {At("sock.json"), "is a socket"},
      {"/dev/null", "is a character device"},
      {image, "is the drive being benchmarked"},
      {At("missing/out.json"), "the folder does not exist"},
      {secret + "/out.json", "the folder does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(CheckOutputPath(c.path, guard).find(c.reason), std::string::npos)
        << CheckOutputPath(c.path, guard);
    std::string why;
    EXPECT_FALSE(WriteOutputFile(c.path, "{\"x\": 1}\n", guard, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  EXPECT_EQ(ReadAll(secret), "root-only data\n");
  EXPECT_EQ(ReadAll(image), std::string(8192, 'D'));
  EXPECT_TRUE(fs::is_symlink(At("link.json")));
  EXPECT_TRUE(fs::is_fifo(At("fifo.json")));
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"dangling.json", "drive.img", "fifo.json", "folder.json",
                                      "hardlink.json", "link.json", "secret", "sock.json"}));
  close(sock);
  close(image_fd);
}

TEST_F(OutputFileTest, NewAndExistingFilesAreReplacedWhole) {
  const std::string fresh = At("new.json");
  std::string why;
  EXPECT_EQ(CheckOutputPath(fresh), "");
  ASSERT_TRUE(WriteOutputFile(fresh, "first\n", {}, &why)) << why;
  EXPECT_EQ(ReadAll(fresh), "first\n");

  // An existing file is replaced (not appended to) and keeps its permissions.
  ASSERT_EQ(chmod(fresh.c_str(), 0640), 0);
  ASSERT_TRUE(WriteOutputFile(fresh, "second\n", {}, &why)) << why;
  EXPECT_EQ(ReadAll(fresh), "second\n");
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A bare name lands in the current folder.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  EXPECT_TRUE(WriteOutputFile("bare.json", "b", {}, &why)) << why;
  fs::current_path(cwd);
  EXPECT_EQ(ReadAll(At("bare.json")), "b");
  EXPECT_EQ(Names(), (std::vector<std::string>{"bare.json", "new.json"}));
}

// A path that turns into something else during the run is refused at the end, not followed.
TEST_F(OutputFileTest, PathSwappedAfterTheCheckIsRefusedAtTheWrite) {
  const std::string out = At("out.json");
  const std::string secret = At("secret");
  Put(secret, "keep\n");
  ASSERT_EQ(CheckOutputPath(out), "");
  ASSERT_EQ(symlink(secret.c_str(), out.c_str()), 0);
  std::string why;
  EXPECT_FALSE(WriteOutputFile(out, "data", {}, &why));
  EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
  EXPECT_EQ(ReadAll(secret), "keep\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"out.json", "secret"}));
}

// A write that fails half-way (the file system fills up) leaves the old file whole and no
// temporary file behind.
TEST_F(OutputFileTest, FailedWriteKeepsTheOldFile) {
  ROTAMARK_REQUIRE_ROOT();
  mount_ = At("small");
  fs::create_directory(mount_);
  ASSERT_EQ(mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=64k"), 0);
  const std::string out = mount_ + "/out.json";
  Put(out, "old results\n");
  std::string why;
  EXPECT_FALSE(WriteOutputFile(out, std::string(1 << 20, 'x'), {}, &why));
  EXPECT_NE(why.find("cannot be written"), std::string::npos) << why;
  EXPECT_EQ(ReadAll(out), "old results\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(mount_)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"out.json"});
}

size_t Checksum(const std::string& path) {
  return std::hash<std::string>{}(ReadAll(path));
}

// The drive being benchmarked as a loop device: neither the device node itself nor the image
// file behind it may receive the output. The device keeps its checksum.
TEST_F(OutputFileTest, LoopDeviceAndItsBackingFileAreRefused) {
  ROTAMARK_REQUIRE_ROOT();
  const std::string image = At("backing.img");
  Put(image, std::string(1 << 20, 'L'));
  fixtures::LoopOptions opt;
  opt.size = 4 << 20;
  opt.content = fixtures::LoopContent::Ext4;
  opt.dir = dir_;
  std::string error;
  auto loop = fixtures::LoopDevice::Create(opt, &error);
  ASSERT_TRUE(loop) << error;
  const int dev_fd = open(loop->path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(dev_fd, 0);
  const size_t before = Checksum(loop->path());

  // A second loop device over a named image: its backing file is the drive too.
  ASSERT_TRUE(fixtures::RunTool({"losetup", "-f", image}));
  std::string second;
  {
    FILE* p = popen(("losetup -j " + image + " -O NAME -n").c_str(), "r");
    char line[64] = {};
    if (p != nullptr && fgets(line, sizeof line, p) != nullptr) second = line;
    if (p != nullptr) pclose(p);
    if (!second.empty() && second.back() == '\n') second.pop_back();
  }
  ASSERT_FALSE(second.empty());
  const int second_fd = open(second.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(second_fd, 0);

  OutputGuard by_handle;
  by_handle.handles = {dev_fd, second_fd};
  OutputGuard by_path;
  by_path.paths = {loop->path(), second};
  for (const OutputGuard* guard : {&by_handle, &by_path}) {
    EXPECT_EQ(CheckOutputPath(loop->path(), *guard), "is the drive being benchmarked");
    EXPECT_EQ(CheckOutputPath(image, *guard), "is the drive being benchmarked");
    std::string why;
    EXPECT_FALSE(WriteOutputFile(image, "{}", *guard, &why));
  }
  // Unguarded, a device is still never an output file.
  EXPECT_EQ(CheckOutputPath(loop->path()), "is a block device");
  close(second_fd);
  fixtures::RunTool({"losetup", "-d", second});
  close(dev_fd);
  EXPECT_EQ(Checksum(loop->path()), before);
  EXPECT_EQ(ReadAll(image), std::string(1 << 20, 'L'));
}

}  // namespace
}  // namespace rm::platform
