/*
 * Tests the Linux disk platform at three levels: ListLinuxCandidates and ProbePartitionInfo
 * against made-up /sys/block folders and sparse image files, enumeration and sector transfers
 * through DiskAccess on loop devices, and AddDevicePath on one image file or block device. Each
 * test that makes a loop device begins with ROTAMARK_REQUIRE_ROOT, while the folder and image
 * tests run as any user. The usual order is InitDiskAccess, then EnumerateDrives or AddDevicePath,
 * then SelectDrive and MapDataBuffer with an AlignedBuffer before any ReadSectors or WriteSectors,
 * and UnmapDataBuffer to end the mapping. Drives are numbered from 1 in DriveTable. Scratch
 * removes each made-up folder or image when its test ends.
 */
#include "disk/linux/linux_disk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include "tests/fixtures/loop/loop_device.h"

namespace rm::disk {
namespace {

namespace fs = std::filesystem;
using fixtures::LoopContent;
using fixtures::LoopDevice;
using fixtures::LoopOptions;

// Equal to the 65536 that GetMaxTransfer reports in the blank-drive test, so one mapping holds a
// whole largest transfer: 128 sectors of 512 bytes or 16 of 4096.
constexpr int32_t kBufferSize = 65536;

// The engine's test buffer: 64 KiB, aligned for direct I/O.
struct AlignedBuffer {
  // 4096-byte alignment suits both sector sizes used here, and 65536 is a multiple of it as
  // aligned_alloc requires. The buffer starts zeroed.
  AlignedBuffer() : data(static_cast<uint8_t*>(std::aligned_alloc(4096, kBufferSize))) {
    std::memset(data, 0, kBufferSize);
  }
  ~AlignedBuffer() { std::free(data); }
  // Copies are deleted so the block is freed exactly once.
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  uint8_t* data;
};

// Returns null after recording the creation error as a test failure, and callers then stop with
// ASSERT_TRUE.
std::unique_ptr<LoopDevice> MakeLoop(LoopContent content, int32_t sector_size, int64_t size) {
  LoopOptions opt;
  opt.content = content;
  opt.sector_size = sector_size;
  opt.size = size;
  std::string error;
  auto loop = LoopDevice::Create(opt, &error);
  EXPECT_TRUE(loop) << error;
  return loop;
}

// A disk access layer that sees only the given kernel names (the devices the test created) and
// lists every kind.
std::unique_ptr<DiskAccess> EnumerateOnly(std::vector<std::string> names,
                                          std::vector<std::string>* diagnostics = nullptr) {
  // `only` keeps a kernel name when it is in `names`. Without a diagnostics vector, any diagnostic
  // fails the test, so those callers also check that enumeration stayed silent. The bool from
  // EnumerateDrives is ignored, and callers check DriveCount instead.
  LinuxDiskOptions opt;
  opt.only = [names](const std::string& n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  opt.diagnostic = [diagnostics](const std::string& line) {
    if (diagnostics != nullptr) {
      diagnostics->push_back(line);
    } else {
      ADD_FAILURE() << "unexpected diagnostic: " << line;
    }
  };
  auto disk = std::make_unique<DiskAccess>(std::make_unique<LinuxDiskPlatform>(opt));
  disk->InitDiskAccess();
  disk->EnumerateDrives(false, "");
  return disk;
}

// Byte i is seed + 7i + i/512, kept to 8 bits. Since 7*512 is a multiple of 256, the 7i part
// repeats every 512 bytes, and the i/512 part makes each sector differ. With seed 3, byte 0 is 3
// and byte 512 is 4, so a sector read from the wrong place shows up.
void Fill(uint8_t* data, size_t length, uint8_t seed) {
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
}

// Counts the entries of /proc/self/fd. Any descriptor the iteration itself opens appears in every
// count alike, so only differences between counts are used.
int CountOpenFds() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// --- Candidates from a made-up /sys/block -------------------------------------------------

struct FakeSysEntry {
  std::string name;
  std::string size;       // empty: no size file
  std::string removable;  // empty: no removable file
  bool partition = false;
  bool backing = false;  // loop/backing_file present
};

// A file or directory of a test, removed when the test ends, however it ends.
struct Scratch {
  explicit Scratch(std::string p) : path(std::move(p)) {}
  // remove_all with an error_code never throws from the destructor, and an empty path removes
  // nothing. MakeImage and MakeFakeSys return Scratch by value, which works without copy or move
  // because C++17 elides the copy of a returned prvalue.
  ~Scratch() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  fs::path path;
};

// A sparse image file of `size` bytes; an empty path when it could not be made.
Scratch MakeImage(const char* stem, off_t size) {
  // mkstemp replaces the XXXXXX suffix in place in the string's buffer and creates the file. Only
  // the path is kept, so the descriptor is closed at once.
  std::string image = (fs::temp_directory_path() / stem).string();
  image += "-XXXXXX";
  const int fd = ::mkstemp(image.data());
  if (fd < 0) return Scratch("");
  const bool sized = ::ftruncate(fd, size) == 0;
  ::close(fd);
  // A file that could not be sized is removed here, since the empty Scratch returned will not
  // remove it.
  if (!sized) ::unlink(image.c_str());
  return Scratch(sized ? image : "");
}

Scratch MakeFakeSys(const std::vector<FakeSysEntry>& entries) {
  // Each entry becomes a folder holding only the files its fields call for, each value followed by
  // a newline. The whole tree is removed with the returned Scratch.
  std::string dir = (fs::temp_directory_path() / "rotamark-sys-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return Scratch("");
  }
  for (const auto& e : entries) {
    const fs::path d = fs::path(dir) / e.name;
    fs::create_directories(d);
    if (!e.size.empty()) std::ofstream(d / "size") << e.size << "\n";
    if (!e.removable.empty()) std::ofstream(d / "removable") << e.removable << "\n";
    if (e.partition) std::ofstream(d / "partition") << "1\n";
    if (e.backing) {
      fs::create_directories(d / "loop");
      std::ofstream(d / "loop" / "backing_file") << "/tmp/x.img\n";
    }
  }
  return Scratch(dir);
}

TEST(LinuxCandidates, FiltersAndKindsInNameOrder) {
  const Scratch sys = MakeFakeSys({
      {"sdb", "2048", "1"},                 // removable disk
      {"sda", "1000", "0"},                 // disk
      {"sda1", "100", "0", true},           // a partition listed at the top: skipped
      {"loop0", "0", "0"},                  // loop without backing file: skipped
      {"loop1", "2048", "0", false, true},  // attached loop device
      {"sr0", "0", "1"},                    // CD/DVD drive without a disc: listed
      {"fd0", "0", "1"},                    // floppy without a disk: listed
      {"zram0", "0", "0"},                  // size 0, not removable: skipped
      {"nvme0n1", "4096", "0"},
  });
  // Each candidate prints as name:kind, with r appended when removable. The expected list is
  // sorted by name, and sda1, loop0 and zram0 are missing. sr0 and fd0 stay despite size 0, while
  // zram0, which is not removable, does not.
  const auto candidates = ListLinuxCandidates(sys.path.string());
  std::vector<std::string> got;
  for (const auto& c : candidates) {
    got.push_back(c.name + ":" + std::to_string(c.kind) + (c.removable ? "r" : ""));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"fd0:10r", "loop1:0", "nvme0n1:0", "sda:0", "sdb:2r",
                                           "sr0:5r"}));
}

TEST(LinuxCandidates, MissingDirectoryGivesNone) {
  // A missing folder yields an empty list, not an error.
  EXPECT_TRUE(ListLinuxCandidates("/nonexistent/sys/block").empty());
}

TEST(LinuxProbe, OnlyNothingAtAllIsBlank) {
  // 4 MiB of zeros probes as blank, and after mkswap writes its signature the image probes as
  // swap. A path that cannot be probed gives Unknown, which keeps a failed probe apart from a
  // blank drive.
  const Scratch scratch = MakeImage("rotamark-probe", 4 << 20);
  ASSERT_FALSE(scratch.path.empty());
  const std::string image = scratch.path.string();
  EXPECT_EQ(ProbePartitionInfo(image), "");
  ASSERT_TRUE(fixtures::RunTool({"mkswap", image}));
  EXPECT_EQ(ProbePartitionInfo(image), "swap");
  EXPECT_EQ(ProbePartitionInfo("/nonexistent/disk.img"), "Unknown") << "a failed probe";
}

// --- Enumeration and transfers on loop devices --------------------------------------------

TEST(LinuxDisk, BlankDriveIsListedWritableWithNameSizeAndSectorSize) {
  ROTAMARK_REQUIRE_ROOT();
  // 512 MiB is 536870912 bytes, so the sector count is 1048576 at 512 bytes or 131072 at 4096.
  const int64_t size = 512ll << 20;  // 0.536 GB
  for (int32_t sector_size : {512, 4096}) {
    SCOPED_TRACE(sector_size);
    auto loop = MakeLoop(LoopContent::Blank, sector_size, size);
    ASSERT_TRUE(loop);
    auto disk = EnumerateOnly({loop->name()});
    ASSERT_EQ(disk->DriveCount, 1);
    const DriveEntry& e = disk->DriveTable[1];
    EXPECT_EQ(e.DisplayName, loop->name() + " 0.5gb");
    EXPECT_EQ(e.SectorCount, size / sector_size);
    EXPECT_EQ(e.BytesPerSector, sector_size);
    EXPECT_EQ(e.PartitionInfo, "");
    EXPECT_FALSE(e.Removable);
    EXPECT_TRUE(disk->MayWrite(1));
    EXPECT_TRUE(disk->HasMedium(1));
    EXPECT_EQ(disk->GetDriveFlags(), 0u);
    EXPECT_EQ(disk->GetMaxTransfer(), 65536);

    // Write 16 sectors at an odd place, read them back through the drive and the image.
    disk->SelectDrive(1);
    AlignedBuffer buffer;
    disk->MapDataBuffer(buffer.data, kBufferSize);
    // 128 sectors at 512 bytes or 16 at 4096, a full 64 KiB either way.
    const int32_t count = 65536 / sector_size;
    // Sector 12345 starts at byte 6320640 with 512-byte sectors or at byte 50565120 with 4096-byte
    // sectors, both well inside the drive.
    const int64_t first = 12345;
    Fill(buffer.data, kBufferSize, 3);
    std::vector<uint8_t> written(buffer.data, buffer.data + kBufferSize);
    ASSERT_TRUE(disk->WriteSectors(first, count));
    std::memset(buffer.data, 0, kBufferSize);
    ASSERT_TRUE(disk->ReadSectors(first, count, false));
    EXPECT_EQ(std::memcmp(buffer.data, written.data(), kBufferSize), 0);
    // Reading the loop's backing image checks that the bytes landed at first * sector_size, not
    // only that the layer reads back what it wrote.
    EXPECT_EQ(*loop->ReadImage(first * sector_size, kBufferSize), written);

    // The exclusive write descriptor is held for the mapping and released at unmap.
    const int held = ::open(loop->path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    EXPECT_LT(held, 0) << "the drive should be held exclusively while mapped";
    if (held >= 0) ::close(held);
    disk->UnmapDataBuffer();
    const int free_again = ::open(loop->path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    EXPECT_GE(free_again, 0) << "unmapping should release the write descriptor";
    if (free_again >= 0) ::close(free_again);
    EXPECT_FALSE(disk->ReadSectors(first, count, false)) << "no transfer without a mapping";
  }
}

TEST(LinuxDisk, OccupiedDrivesAreNamedByWhatOccupiesThem) {
  ROTAMARK_REQUIRE_ROOT();
  const struct {
    LoopContent content;
    int32_t sector_size;
    const char* info;
  } cases[] = {
      {LoopContent::PartitionTable, 512, "Partitioned"},
      {LoopContent::PartitionTable, 4096, "Partitioned"},
      {LoopContent::Ext4, 512, "ext4"},
      {LoopContent::Ext4, 4096, "ext4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.info) + " " + std::to_string(c.sector_size));
    // Each case makes a 64 MiB loop device. Both a partition table and ext4 are reported through
    // PartitionInfo and make MayWrite false.
    auto loop = MakeLoop(c.content, c.sector_size, 64 << 20);
    ASSERT_TRUE(loop);
    auto disk = EnumerateOnly({loop->name()});
    ASSERT_EQ(disk->DriveCount, 1);
    EXPECT_EQ(disk->DriveTable[1].PartitionInfo, c.info);
    EXPECT_FALSE(disk->MayWrite(1));
  }
}

TEST(LinuxDisk, TransfersPastFourGibHitTheRightBytes) {
  ROTAMARK_REQUIRE_ROOT();
  for (int32_t sector_size : {512, 4096}) {
    SCOPED_TRACE(sector_size);
    // A 6 GiB device puts both transfers beyond 4 GiB, where byte offsets need more than 32 bits.
    auto loop = MakeLoop(LoopContent::Blank, sector_size, 6ll << 30);
    ASSERT_TRUE(loop);
    auto disk = EnumerateOnly({loop->name()});
    ASSERT_EQ(disk->DriveCount, 1);
    disk->SelectDrive(1);
    AlignedBuffer buffer;
    disk->MapDataBuffer(buffer.data, kBufferSize);

    // Read what was put there behind the drive's back, 5 GiB and a few sectors in.
    const int64_t read_first = (5ll << 30) / sector_size + 3;
    std::vector<uint8_t> pattern(kBufferSize);
    Fill(pattern.data(), pattern.size(), 11);
    // (5 GiB) / 512 + 3 is sector 10485763, or 1310723 at 4096. The pattern is planted through the
    // loop's image first and must come back through the layer.
    ASSERT_TRUE(loop->WriteImage(read_first * sector_size, pattern.data(), pattern.size()));
    ASSERT_TRUE(disk->ReadSectors(read_first, kBufferSize / sector_size, false));
    EXPECT_EQ(std::memcmp(buffer.data, pattern.data(), kBufferSize), 0);

    // And a write at 4 GiB + one sector lands exactly there.
    const int64_t write_first = (4ll << 30) / sector_size + 1;
    // Only the first sector of the buffer is refilled, and the write covers just that sector.
    // Sector 8388609 at 512 bytes, or 1048577 at 4096, starts one sector past 4 GiB.
    Fill(buffer.data, sector_size, 99);
    ASSERT_TRUE(disk->WriteSectors(write_first, 1));
    EXPECT_EQ(*loop->ReadImage(write_first * sector_size, static_cast<size_t>(sector_size)),
              std::vector<uint8_t>(buffer.data, buffer.data + sector_size));
    // The sector at exactly 4 GiB, just before the written one, must still read as zeros.
    EXPECT_EQ(*loop->ReadImage((4ll << 30), static_cast<size_t>(sector_size)),
              std::vector<uint8_t>(static_cast<size_t>(sector_size), 0));
    disk->UnmapDataBuffer();
  }
}

TEST(LinuxDisk, TransfersThatCannotBeDoneWhollyFail) {
  ROTAMARK_REQUIRE_ROOT();
  auto loop = MakeLoop(LoopContent::Blank, 512, 8 << 20);
  ASSERT_TRUE(loop);
  auto disk = EnumerateOnly({loop->name()});
  ASSERT_EQ(disk->DriveCount, 1);
  disk->SelectDrive(1);
  // 8 MiB of 512-byte sectors gives end = 16384.
  const int64_t end = disk->Selected().SectorCount;
  AlignedBuffer buffer;
  disk->MapDataBuffer(buffer.data, kBufferSize);

  EXPECT_TRUE(disk->ReadSectors(end - 1, 1, false));  // the last sector is fine
  // Each case must fail in both directions. end - 1 with 2 runs one sector past the end, and 129
  // sectors need 66048 bytes against the 65536 mapped. INT64_MAX / 256 sectors times 512 bytes
  // exceeds the int64 range.
  const struct {
    int64_t first;
    int32_t count;
    const char* what;
  } failing[] = {
      {end, 1, "past the end"},
      {end - 1, 2, "short transfer at the end"},
      {-1, 1, "negative first sector"},
      {0, -1, "negative count"},
      {0, kBufferSize / 512 + 1, "longer than the mapped buffer"},
      {INT64_MAX / 256, 1, "offset beyond 64 bits"},
  };
  for (const auto& f : failing) {
    EXPECT_FALSE(disk->ReadSectors(f.first, f.count, false)) << f.what;
    EXPECT_FALSE(disk->WriteSectors(f.first, f.count)) << f.what;
  }

  // An unaligned buffer cannot be used for direct I/O: transfers fail instead of misbehaving.
  disk->MapDataBuffer(buffer.data + 512, kBufferSize - 4096);
  EXPECT_FALSE(disk->ReadSectors(0, 1, false));
  EXPECT_FALSE(disk->WriteSectors(0, 1));
  disk->UnmapDataBuffer();
}

TEST(LinuxDisk, WriteToMountedDriveFailsAndChangesNothing) {
  ROTAMARK_REQUIRE_ROOT();
  auto loop = MakeLoop(LoopContent::Ext4Mounted, 512, 64 << 20);
  ASSERT_TRUE(loop);
  // The first MiB is saved so the final check can show that no write reached the disk. The writes
  // at sectors 0 and 1024, 64 KiB each, both fall inside it.
  const auto before = loop->ReadImage(0, 1 << 20);
  ASSERT_TRUE(before);

  auto disk = EnumerateOnly({loop->name()});
  ASSERT_EQ(disk->DriveCount, 1);
  EXPECT_EQ(disk->DriveTable[1].PartitionInfo, "ext4");
  disk->SelectDrive(1);
  AlignedBuffer buffer;
  Fill(buffer.data, kBufferSize, 42);
  // Two mappings show that the refusal holds for a fresh mapping, not only for the first.
  for (int mapping = 0; mapping < 2; ++mapping) {
    disk->MapDataBuffer(buffer.data, kBufferSize);
    EXPECT_FALSE(disk->WriteSectors(0, 128));
    EXPECT_FALSE(disk->WriteSectors(1024, 128)) << "later writes of the mapping fail too";
    EXPECT_TRUE(disk->ReadSectors(0, 128, false)) << "reads still work";
    disk->UnmapDataBuffer();
  }
  EXPECT_EQ(loop->ReadImage(0, 1 << 20), before);
}

TEST(LinuxDisk, TableTakesSixtyFourDrivesAndClosesEverything) {
  ROTAMARK_REQUIRE_ROOT();
  auto loop = MakeLoop(LoopContent::Blank, 512, 1 << 20);
  ASSERT_TRUE(loop);
  // 65 candidates that all lead to the one loop device.
  std::vector<FakeSysEntry> entries;
  // i runs from 0 to MaxDrives inclusive, one candidate more than the table takes. Each candidate
  // lists size 2048 and is not removable.
  for (int i = 0; i <= MaxDrives; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "cand%02d", i);
    entries.push_back({name, "2048", "0"});
  }
  const Scratch sys = MakeFakeSys(entries);
  const fs::path dev = sys.path / "dev";
  fs::create_directories(dev);
  // Every name in the fake dev folder is a symlink to the same loop device, so every candidate can
  // be opened.
  for (const auto& e : entries) fs::create_symlink(loop->path(), dev / e.name);

  // The count before enumeration is the baseline. Each of the MaxDrives listed drives must add one
  // descriptor, and CloseDrives must bring the count back to it.
  const int fds_before = CountOpenFds();
  {
    LinuxDiskOptions opt;
    opt.sys_block = sys.path.string();
    opt.dev_dir = dev.string();
    DiskAccess disk(std::make_unique<LinuxDiskPlatform>(opt));
    disk.InitDiskAccess();
    EXPECT_TRUE(disk.EnumerateDrives(false, ""));
    EXPECT_EQ(disk.DriveCount, MaxDrives);
    // Candidates are taken in name order, so the last one listed is cand63 and the extra cand64 is
    // left out.
    EXPECT_EQ(disk.DriveTable[MaxDrives].DisplayName, "cand63 0.0gb");
    EXPECT_EQ(CountOpenFds(), fds_before + MaxDrives) << "the 65th candidate holds nothing";
    disk.CloseDrives();
    EXPECT_EQ(CountOpenFds(), fds_before);
  }
}

TEST(LinuxDisk, KindFilterLeavesDrivesOut) {
  ROTAMARK_REQUIRE_ROOT();
  auto loop = MakeLoop(LoopContent::Blank, 512, 1 << 20);
  ASSERT_TRUE(loop);
  LinuxDiskOptions opt;
  opt.only = [&](const std::string& n) { return n == loop->name(); };
  DiskAccess disk(std::make_unique<LinuxDiskPlatform>(opt));
  disk.InitDiskAccess();
  // The blank loop is not removable, so these flags leave it out, and EnumerateDrives reports
  // false with nothing listed.
  EXPECT_FALSE(disk.EnumerateDrives(true, "2A"));  // removable and floppy only
  EXPECT_EQ(disk.DriveCount, 0);
}

TEST(LinuxDiskDeathTest, SaysOnceWhyNothingCouldBeOpened) {
  ROTAMARK_REQUIRE_ROOT();
  auto first = MakeLoop(LoopContent::Blank, 512, 1 << 20);
  auto second = MakeLoop(LoopContent::Blank, 512, 1 << 20);
  ASSERT_TRUE(first && second);
  const std::string a = first->name(), b = second->name();
  // Only the first of the two names in sort order appears. EXPECT_EXIT matches stderr as a regular
  // expression, hence the escaped parentheses. The child exits 0 only when nothing was listed and
  // exactly one line came out.
  const std::string expected = "rotamark: cannot open /dev/" + std::min(a, b) +
                               ": Permission denied \\(run as root or in group disk\\)";
  EXPECT_EXIT(
      {
        // As an ordinary user, outside group disk.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
          std::_Exit(2);
        }
        std::vector<std::string> lines;
        auto disk = EnumerateOnly({a, b}, &lines);
        for (const auto& l : lines) std::fprintf(stderr, "%s\n", l.c_str());
        std::_Exit(disk->DriveCount == 0 && lines.size() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), expected);
}

// Without permission trouble the line still says why: here the device nodes are missing.
TEST(LinuxDisk, SaysWhyWhenNoCandidateCouldBeOpened) {
  // Two candidates whose device nodes are never made, so no root is needed. Only one line is
  // expected, naming sdy, the first in name order, with the ENOENT text.
  const Scratch sys = MakeFakeSys({{"sdy", "2048", "0"}, {"sdz", "2048", "0"}});
  const fs::path dev = sys.path / "dev";
  fs::create_directories(dev);
  LinuxDiskOptions opt;
  opt.sys_block = sys.path.string();
  opt.dev_dir = dev.string();
  std::vector<std::string> lines;
  opt.diagnostic = [&](const std::string& line) { lines.push_back(line); };
  DiskAccess disk(std::make_unique<LinuxDiskPlatform>(opt));
  disk.InitDiskAccess();
  EXPECT_FALSE(disk.EnumerateDrives(false, ""));
  EXPECT_THAT(lines, ::testing::ElementsAre("rotamark: cannot open " + (dev / "sdy").string() +
                                            ": No such file or directory"));
}

// --- One device path or image file -------------------------------------------------------

TEST(LinuxDevicePath, ImageFileWithDefaultOrGivenSectorSize) {
  // A tail shorter than a sector is not counted.
  const Scratch scratch = MakeImage("rotamark-image", (3 << 20) + 100);
  ASSERT_FALSE(scratch.path.empty());
  const std::string image = scratch.path.string();
  const std::string base = fs::path(image).filename().string();

  // Default options are used, so drives come only from AddDevicePath, with no EnumerateDrives
  // call.
  DiskAccess disk(std::make_unique<LinuxDiskPlatform>());
  disk.InitDiskAccess();
  std::string error;
  ASSERT_TRUE(AddDevicePath(disk, image, 0, &error)) << error;
  ASSERT_TRUE(AddDevicePath(disk, image, 4096, &error)) << error;
  ASSERT_EQ(disk.DriveCount, 2);
  // 3 MiB + 100 bytes gives 3 * 2048 sectors of 512 bytes or 3 * 256 of 4096, and the 100-byte
  // tail is dropped. The same file is added twice, as two drives with different sector sizes.
  EXPECT_EQ(disk.DriveTable[1].SectorCount, 3 * 2048);
  EXPECT_EQ(disk.DriveTable[1].BytesPerSector, 512);
  EXPECT_EQ(disk.DriveTable[2].SectorCount, 3 * 256);
  EXPECT_EQ(disk.DriveTable[2].BytesPerSector, 4096);
  EXPECT_EQ(disk.DriveTable[1].DisplayName, base + " 0.0gb");
  EXPECT_EQ(disk.DriveTable[1].PartitionInfo, "");

  // Sector I/O works on the image as on a device.
  disk.SelectDrive(2);
  AlignedBuffer buffer;
  disk.MapDataBuffer(buffer.data, kBufferSize);
  Fill(buffer.data, 4096, 5);
  std::vector<uint8_t> written(buffer.data, buffer.data + 4096);
  // Sector 767 is the last whole 4096-byte sector. Sector 768 would begin at byte 3145728, where
  // only the 100-byte tail lies.
  ASSERT_TRUE(disk.WriteSectors(767, 1));
  EXPECT_FALSE(disk.WriteSectors(768, 1)) << "past the end of the image";
  EXPECT_EQ(fs::file_size(image), (3u << 20) + 100) << "the image must not grow";
  disk.UnmapDataBuffer();
  disk.SelectDrive(1);
  disk.MapDataBuffer(buffer.data, kBufferSize);
  std::memset(buffer.data, 0, kBufferSize);
  // Sector 767 of 4096 bytes starts at byte 3141632, which is sector 6136 of 512 bytes. Reading 8
  // sectors there through drive 1 must return the bytes that drive 2 wrote.
  ASSERT_TRUE(disk.ReadSectors(767 * 8, 8, false));
  EXPECT_EQ(std::vector<uint8_t>(buffer.data, buffer.data + 4096), written);
  disk.UnmapDataBuffer();
  disk.CloseDrives();
}

TEST(LinuxDevicePath, RefusalsSayWhy) {
  DiskAccess disk(std::make_unique<LinuxDiskPlatform>());
  disk.InitDiskAccess();
  const struct {
    std::string path;
    int32_t sector_size;
    const char* reason;
  } cases[] = {
      {"/nonexistent/disk.img", 0, "cannot open /nonexistent/disk.img: No such file or directory"},
      {fs::temp_directory_path().string(), 0, "neither a block device nor an image file"},
      {"/dev/null", 1000, "multiple of 512 up to 4096"},
      {"/dev/null", 8192, "multiple of 512 up to 4096"},
  };
  // error must contain the reason text. /dev/null is refused for its sector size alone: 1000 is
  // not a multiple of 512, and 8192 is above 4096.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(AddDevicePath(disk, c.path, c.sector_size, &error)) << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  EXPECT_EQ(disk.DriveCount, 0);
}

TEST(LinuxDevicePath, BlockDeviceKeepsItsOwnSectorSize) {
  ROTAMARK_REQUIRE_ROOT();
  auto loop = MakeLoop(LoopContent::Blank, 4096, 8 << 20);
  ASSERT_TRUE(loop);
  DiskAccess disk(std::make_unique<LinuxDiskPlatform>());
  disk.InitDiskAccess();
  std::string error;
  // The device was made with 4096-byte sectors, so asking for 512 is refused. 0 takes the device's
  // own size, and 8 MiB / 4096 gives 2048 sectors.
  EXPECT_FALSE(AddDevicePath(disk, loop->path(), 512, &error));
  EXPECT_NE(error.find("has 4096-byte sectors"), std::string::npos) << error;
  ASSERT_TRUE(AddDevicePath(disk, loop->path(), 0, &error)) << error;
  EXPECT_EQ(disk.DriveTable[1].DisplayName, loop->name() + " 0.0gb");
  EXPECT_EQ(disk.DriveTable[1].BytesPerSector, 4096);
  EXPECT_EQ(disk.DriveTable[1].SectorCount, 2048);
}

}  // namespace
}  // namespace rm::disk
