// The write test's last checks on the Linux path: a drive that changed after it was listed is
// refused through the descriptor that would write, and nothing on it (or on what a swapped name
// now points to) changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "disk/linux/linux_disk.h"
#include "disk/write_check.h"
#include "tests/fixtures/loop/loop_device.h"

namespace rm::disk {
namespace {

namespace fs = std::filesystem;
using fixtures::LoopContent;
using fixtures::LoopDevice;

constexpr int32_t kBufferSize = 65536;

using fixtures::Checksum;

std::unique_ptr<LoopDevice> MakeLoop(LoopContent content, const std::string& dir = "/tmp") {
  fixtures::LoopOptions opt;
  opt.size = 16 << 20;
  opt.content = content;
  opt.dir = dir;
  std::string error;
  auto loop = LoopDevice::Create(opt, &error);
  EXPECT_TRUE(loop) << error;
  return loop;
}

using fixtures::ForeignLoop;

// A scratch folder with a 16 MiB blank image and a victim file, removed at the end.
struct Folder {
  Folder() {
    char name[] = "/tmp/rm-claim-XXXXXX";
    dir = mkdtemp(name);
    image = dir + "/drive.img";
    victim = dir + "/victim";
    std::ofstream(image, std::ios::binary) << std::string(16 << 20, '\0');
    std::ofstream(victim, std::ios::binary) << std::string(1 << 20, 'V');
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string dir, image, victim;
};

struct Aligned {
  Aligned() : data(static_cast<uint8_t*>(std::aligned_alloc(4096, kBufferSize))) {
    std::memset(data, 0x5A, kBufferSize);
  }
  ~Aligned() { std::free(data); }
  uint8_t* data;
};

// The write test on entry 1 after a change: refused by the claim, and the first write of a run
// fails too. `watched` are the paths whose bytes must not change.
void ExpectRefused(DiskAccess& disk, const std::string& reason,
                   const std::vector<std::string>& watched) {
  std::vector<std::string> before;
  for (const auto& p : watched) before.push_back(Checksum(p));
  const std::string why = ClaimForWrite(disk, 1);
  EXPECT_NE(why.find(reason), std::string::npos) << "refusal: " << why;
  disk.SelectDrive(1);
  Aligned buffer;
  disk.MapDataBuffer(buffer.data, kBufferSize);
  EXPECT_FALSE(disk.WriteSectors(0, 64));
  EXPECT_FALSE(disk.WriteSectors(2048, 64));
  // The failed write says why with the check's own reason, not as a transfer error.
  ASSERT_TRUE(disk.LastError());
  EXPECT_EQ(disk.LastError()->sector, 2048);
  EXPECT_EQ(disk.LastError()->text.rfind("Write test refused: ", 0), 0u) << disk.LastError()->text;
  EXPECT_NE(disk.LastError()->text.find(reason), std::string::npos) << disk.LastError()->text;
  disk.UnmapDataBuffer();
  for (size_t i = 0; i < watched.size(); ++i) {
    EXPECT_EQ(Checksum(watched[i]), before[i]) << watched[i] << " changed";
  }
}

std::unique_ptr<DiskAccess> Open(const std::string& path) {
  auto disk = std::make_unique<DiskAccess>(std::make_unique<LinuxDiskPlatform>());
  disk->InitDiskAccess();
  std::string error;
  EXPECT_TRUE(AddDevicePath(*disk, path, 0, &error)) << error;
  return disk;
}

TEST(WriteClaim, DeviceThatChangedSinceListingIsRefused) {
  ROTAMARK_REQUIRE_ROOT();
  auto partitioned = MakeLoop(LoopContent::PartitionTable);
  ASSERT_TRUE(partitioned);
  const auto table = partitioned->ReadImage(0, 1 << 20);
  ASSERT_TRUE(table);
  struct Case {
    const char* what;
    std::function<void(LoopDevice&)> change;
    const char* reason;
  };
  const Case cases[] = {
      {"mkfs.ext4 on the device",
       [](LoopDevice& l) {
         ASSERT_TRUE(fixtures::RunTool({"mkfs.ext4", "-q", "-F", l.path()}));
       },
       "now holds ext4 (it was blank when it was listed)"},
      {"partition table written into the image behind the device",
       [&table](LoopDevice& l) { ASSERT_TRUE(l.WriteImage(0, table->data(), table->size())); },
       "now holds Partitioned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto loop = MakeLoop(LoopContent::Blank);
    ASSERT_TRUE(loop);
    auto disk = Open(loop->path());
    ASSERT_EQ(disk->DriveTable[1].PartitionInfo, "");
    ASSERT_TRUE(disk->MayWrite(1));
    c.change(*loop);
    ExpectRefused(*disk, c.reason, {loop->path()});
  }
}

TEST(WriteClaim, NameSwappedToAnotherDeviceIsRefused) {
  ROTAMARK_REQUIRE_ROOT();
  Folder f;
  auto listed = MakeLoop(LoopContent::Blank);
  auto other = MakeLoop(LoopContent::Ext4);
  ASSERT_TRUE(listed && other);
  const std::string name = f.dir + "/by-id";
  ASSERT_EQ(symlink(listed->path().c_str(), name.c_str()), 0);
  auto disk = Open(name);
  ASSERT_TRUE(disk->MayWrite(1));
  ASSERT_EQ(unlink(name.c_str()), 0);
  ASSERT_EQ(symlink(other->path().c_str(), name.c_str()), 0);
  ExpectRefused(*disk, "is no longer the drive that was listed", {listed->path(), other->path()});
}

TEST(WriteClaim, ImageThatChangedOrIsInUseIsRefused) {
  ROTAMARK_REQUIRE_ROOT();
  struct Case {
    const char* what;
    std::function<void(Folder&, std::unique_ptr<ForeignLoop>&, int&)> change;
    const char* reason;
  };
  const Case cases[] = {
      {"image replaced by a symbolic link to another file",
       [](Folder& f, auto&, int&) {
         ASSERT_EQ(unlink(f.image.c_str()), 0);
         ASSERT_EQ(symlink(f.victim.c_str(), f.image.c_str()), 0);
       },
       "symbolic link"},
      {"image replaced by another file",
       [](Folder& f, auto&, int&) { ASSERT_EQ(rename(f.victim.c_str(), f.image.c_str()), 0); },
       "is no longer the drive that was listed"},
      {"image attached to a loop device",
       [](Folder& f, std::unique_ptr<ForeignLoop>& l, int&) {
         l = std::make_unique<ForeignLoop>(f.image);
         ASSERT_FALSE(l->device.empty());
       },
       "the image is in use: it is attached to /dev/loop"},
      {"image locked by another program",
       [](Folder& f, auto&, int& fd) {
         fd = open(f.image.c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_EQ(flock(fd, LOCK_SH), 0);
       },
       "the image is locked by another program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    auto disk = Open(f.image);
    ASSERT_TRUE(disk->MayWrite(1));
    std::unique_ptr<ForeignLoop> loop;
    int lock_fd = -1;
    c.change(f, loop, lock_fd);
    std::vector<std::string> watched = {f.image};
    if (fs::exists(f.victim)) watched.push_back(f.victim);
    ExpectRefused(*disk, c.reason, watched);
    if (lock_fd >= 0) close(lock_fd);
  }
}

// Once claimed, the drive is held: tools that open it exclusively are refused until the write
// test is released, and a claim answers again (it checks afresh each time).
TEST(WriteClaim, ClaimedDeviceIsHeldUntilReleased) {
  ROTAMARK_REQUIRE_ROOT();
  auto loop = MakeLoop(LoopContent::Blank);
  ASSERT_TRUE(loop);
  auto disk = Open(loop->path());
  ASSERT_EQ(ClaimForWrite(*disk, 1), "");
  const std::string before = Checksum(loop->path());
  EXPECT_FALSE(fixtures::RunTool({"mkfs.ext4", "-q", loop->path()}));
  EXPECT_EQ(Checksum(loop->path()), before);
  EXPECT_EQ(ClaimForWrite(*disk, 1), "");

  // Writes go through and the drive stays held over a whole mapping.
  disk->SelectDrive(1);
  Aligned buffer;
  disk->MapDataBuffer(buffer.data, kBufferSize);
  EXPECT_TRUE(disk->WriteSectors(0, 128));
  disk->UnmapDataBuffer();
  const int held = open(loop->path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  EXPECT_LT(held, 0) << "a claimed drive stays held after the run";
  if (held >= 0) close(held);

  ReleaseWrite(*disk);
  const int free_again = open(loop->path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  EXPECT_GE(free_again, 0);
  if (free_again >= 0) close(free_again);
}

TEST(WriteClaim, ReadOnlyDeviceIsListedNotWritable) {
  ROTAMARK_REQUIRE_ROOT();
  Folder f;
  ForeignLoop loop(f.image, true);  // losetup -r: the kernel refuses every write
  ASSERT_FALSE(loop.device.empty());
  auto disk = Open(loop.device);
  EXPECT_EQ(disk->DriveTable[1].WriteRefusal, kWriteProtected);
  EXPECT_FALSE(disk->MayWrite(1));
  EXPECT_NE(ClaimForWrite(*disk, 1).find("write-protected"), std::string::npos);
}

}  // namespace
}  // namespace rm::disk
