/*
 * Tests of the loop-device fixture, run as root. Each test makes devices with LoopDevice::Create
 * in a private scratch directory and checks what sysfs reports while the object lives. After the
 * object is destroyed, it checks that the device was let go, that any mount point is gone and that
 * no fixture entry is left in the directory. Detaching can happen after destruction, so LetGo
 * polls sysfs and /proc until a deadline. One test forks a child that holds a fixture, kills it,
 * and checks what remains.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/fixtures/loop/loop_device.h"

namespace rm::fixtures {
namespace {

namespace fs = std::filesystem;

// Returns only the first line, without its newline; a path that cannot be read gives an empty
// string.
std::string ReadSysfs(const std::string& path) {
  std::ifstream in(path);
  std::string value;
  std::getline(in, value);
  return value;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// compare limits the length to the text, so a text shorter than the prefix compares unequal
// instead of throwing.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether a process with this pid (0: any but us) has `target` open.
bool HeldBy(const std::string& target, pid_t only = 0) {
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string name = proc.path().filename().string();
    // Only all-digit entries under /proc are processes, so stol never sees a name such as "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    // With `only` set, only that pid is checked; with 0, every process except this one is checked.
    if (only != 0 ? pid != only : pid == ::getpid()) continue;
    std::error_code fd_ec;
    // A process whose fd directory cannot be read, or that has just exited, sets fd_ec and gives
    // an empty loop instead of throwing.
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      // A link that cannot be read gives an empty path, which never equals the device path.
      if (fs::read_symlink(fd.path(), link_ec).string() == target) return true;
    }
  }
  return false;
}

// The loop device `name` no longer carries `image`: detached, or already reused by another
// test with its own image. A process that lists every drive may hold the device open for a
// while; the autoclear flag then detaches it at that process's last close, which is all the
// fixture can promise, so that case counts too once it is seen.
::testing::AssertionResult LetGo(const std::string& name, const std::string& image) {
  const std::string sys = "/sys/block/" + name;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    // Prefix match, because the kernel may append a suffix to the path of a backing file that has
    // been unlinked.
    if (!StartsWith(ReadSysfs(sys + "/loop/backing_file"), image))
      return ::testing::AssertionSuccess();
    // A hold by this process fails at once: waiting cannot end it.
    if (HeldBy("/dev/" + name, ::getpid()))
      return ::testing::AssertionFailure() << "this process still holds /dev/" << name;
    if (std::chrono::steady_clock::now() > deadline) {
      // Past the 10 s deadline, the device still counts as let go only if autoclear is set and
      // another process is seen holding it.
      if (ReadSysfs(sys + "/loop/autoclear") == "1" && HeldBy("/dev/" + name))
        return ::testing::AssertionSuccess() << "held by another process; autoclear is set";
      return ::testing::AssertionFailure() << name << " still attached to " << image;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Entries the fixture made in `dir` (images and mount points).
int FixtureEntries(const std::string& dir) {
  int n = 0;
  // Without an error_code, this throws if `dir` is missing.
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (StartsWith(name, "rotamark-loop-") || StartsWith(name, "rotamark-mnt-")) ++n;
  }
  return n;
}

// A private directory for the fixture's files, removed at the end.
struct ScratchDir {
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "rotamark-fixture-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside tmpl's own buffer, so on success tmpl names the new
    // directory; on failure path stays empty.
    path = ::mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  std::string path;
};

TEST(LoopFixture, AttachesWithSizeAndSectorSizeAndDetachesAfterwards) {
  ROTAMARK_REQUIRE_ROOT();
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  for (int32_t sector_size : {512, 4096}) {
    LoopOptions opt;
    // 8 MiB is 8388608 bytes; sysfs `size` counts 512-byte units for both sector sizes, so it
    // reads 16384.
    opt.size = 8 << 20;
    opt.sector_size = sector_size;
    opt.dir = dir.path;
    std::string error;
    std::string name, image;
    {
      auto loop = LoopDevice::Create(opt, &error);
      ASSERT_TRUE(loop) << error;
      name = loop->name();
      image = loop->image();
      const std::string sys = "/sys/block/" + name;
      EXPECT_TRUE(StartsWith(ReadSysfs(sys + "/loop/backing_file"), image));
      EXPECT_EQ(ReadSysfs(sys + "/queue/logical_block_size"), std::to_string(sector_size));
      EXPECT_EQ(ReadSysfs(sys + "/size"), std::to_string((8 << 20) / 512));
      // While attached, the image is already unlinked, so it leaves no entry.
      EXPECT_EQ(FixtureEntries(dir.path), 0) << "the device holds the image, which has no name";
    }
    // The destructor has run at the closing brace; LetGo waits for the detach.
    EXPECT_TRUE(LetGo(name, image));
  }
}

TEST(LoopFixture, MountedContentIsMountedAndCleanedUp) {
  ROTAMARK_REQUIRE_ROOT();
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  LoopOptions opt;
  opt.content = LoopContent::Ext4Mounted;
  opt.dir = dir.path;
  std::string error, mount_point, name, image;
  {
    auto loop = LoopDevice::Create(opt, &error);
    ASSERT_TRUE(loop) << error;
    mount_point = loop->mount_point();
    name = loop->name();
    image = loop->image();
    // mkfs.ext4 creates lost+found, so its presence shows a fresh ext4 is mounted.
    EXPECT_TRUE(Exists(mount_point + "/lost+found"));
  }
  EXPECT_FALSE(Exists(mount_point));
  EXPECT_TRUE(LetGo(name, image));
  EXPECT_EQ(FixtureEntries(dir.path), 0);
}

// A test process killed while it holds a fixture (a timeout, a crash) leaves no image behind,
// and a mount it leaves is removed by the next fixture made in the same directory.
TEST(LoopFixture, KilledProcessLeavesNothingBehind) {
  ROTAMARK_REQUIRE_ROOT();
  for (LoopContent content : {LoopContent::Blank, LoopContent::Ext4Mounted}) {
    const bool mounted = content == LoopContent::Ext4Mounted;
    SCOPED_TRACE(mounted ? "mounted" : "blank");
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The child reports name and image on one line each; "\n\n" means Create failed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      LoopOptions opt;
      opt.content = content;
      opt.dir = dir.path;
      auto loop = LoopDevice::Create(opt, nullptr);
      const std::string line = loop ? loop->name() + "\n" + loop->image() + "\n" : "\n\n";
      if (::write(report[1], line.data(), line.size()) < 0) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    ::close(report[1]);
    // The parent closed its write end, so read gives EOF if the child dies before writing two
    // lines.
    std::string got;
    char c;
    while (std::count(got.begin(), got.end(), '\n') < 2 && ::read(report[0], &c, 1) == 1) got += c;
    ::close(report[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // For "loop3\n/tmp/x\n" (13 bytes), nl is 5 and the image is substr(6, 13-5-2=6), "/tmp/x".
    const size_t nl = got.find('\n');
    const std::string name = got.substr(0, nl);
    const std::string image =
        nl == std::string::npos ? "" : got.substr(nl + 1, got.size() - nl - 2);
    ASSERT_FALSE(name.empty()) << "the child could not make its fixture";

    // The child got no destructor, yet the image name is already gone.
    EXPECT_FALSE(Exists(image));
    if (mounted) {
      EXPECT_EQ(FixtureEntries(dir.path), 1) << "the mount point of the killed process";
      std::string error;
      LoopOptions next_opt;
      next_opt.dir = dir.path;
      auto next = LoopDevice::Create(next_opt, &error);
      ASSERT_TRUE(next) << error;
      EXPECT_EQ(FixtureEntries(dir.path), 0) << "the stale mount point is swept";
    }
    EXPECT_EQ(FixtureEntries(dir.path), 0);
    EXPECT_TRUE(LetGo(name, image));
  }
}

TEST(LoopFixture, ImageBytesRoundTrip) {
  ROTAMARK_REQUIRE_ROOT();
  std::string error;
  auto loop = LoopDevice::Create({}, &error);
  ASSERT_TRUE(loop) << error;
  const std::string text = "rotamark";
  // Offset 12345 is not a multiple of 512, so image I/O works at byte offsets.
  ASSERT_TRUE(loop->WriteImage(12345, text.data(), text.size()));
  auto back = loop->ReadImage(12345, text.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), text);
  // At offset size() no byte is left to read.
  EXPECT_FALSE(loop->ReadImage(loop->size(), 1)) << "read past the image end must fail";
}

}  // namespace
}  // namespace rm::fixtures
