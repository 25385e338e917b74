// The Windows NT family disk path on the system's own Win32 calls, run under Wine: image files
// linked into the prefix as physical drives (with_drives.sh) are listed, read and written through
// the real CreateFileA, SetFilePointer, ReadFile and WriteFile, and every byte is checked in the
// file itself. Wine answers no disk control code for an image, so the geometry comes either from
// the file's size (what the disk path does alone) or from GeometryAnsweringApi.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "disk/nt/nt_disk_platform.h"
#include "platform/win32/win32_api.h"
#include "tests/win32/geometry_answering_api.h"
#include "tests/win32/image_file.h"

namespace rm::disk {
namespace {

namespace w = platform::win32;
namespace image = test::image;

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kGiB = int64_t{1} << 30;
constexpr int32_t kBufferBytes = 65536;

class Win32DiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* folder = std::getenv("ROTAMARK_DRIVE_FOLDER");
    ASSERT_NE(folder, nullptr) << "run through tests/win32/with_drives.sh";
    folder_ = folder;
  }
  void TearDown() override {
    disk_.reset();  // closes the drives, so their images can go
    for (int n = 0; n < 4; ++n) image::Remove(ImagePath(n));
  }

  // The file that the prefix links as "\\.\PHYSICALDRIVEn" (n = 0 to 3); absent until made.
  std::string ImagePath(int n) const { return folder_ + "\\drive" + std::to_string(n) + ".img"; }

  // Lists the drives through `api` as the program does, selects entry 1 and maps the buffer.
  bool Start(w::Win32Api& api) {
    disk_ = std::make_unique<DiskAccess>(std::make_unique<NtDiskPlatform>(api));
    disk_->InitDiskAccess();
    if (!disk_->EnumerateDrives(true, "02A")) return false;
    disk_->SelectDrive(1);
    disk_->MapDataBuffer(buffer_.data(), kBufferBytes);
    return true;
  }
  const DriveEntry& Entry(int k) const { return disk_->DriveTable[static_cast<size_t>(k)]; }

  std::string folder_;
  // Mapped into the disk layer: filled in place, never reallocated.
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kBufferBytes);
  std::unique_ptr<DiskAccess> disk_;
};

// The sector size the drive shows: 512 from the file's size when nothing answers the geometry
// query (what a Wine user gets), or what the geometry answer says.
struct Geometry {
  const char* what;
  std::optional<w::DWORD> answered_sector_size;
  int32_t bytes_per_sector;
};
const Geometry kGeometries[] = {
    {"size from the file", std::nullopt, 512},
    {"512-byte sectors answered", 512, 512},
    {"4096-byte sectors answered", 4096, 4096},
};

// The API the disk path runs on for one geometry case.
std::unique_ptr<w::Win32Api> ApiFor(const Geometry& g) {
  if (!g.answered_sector_size) return nullptr;
  return std::make_unique<test::GeometryAnsweringApi>(w::SystemWin32Api(), *g.answered_sector_size);
}
w::Win32Api& ApiOf(const std::unique_ptr<w::Win32Api>& api) {
  return api ? *api : w::SystemWin32Api();
}

TEST_F(Win32DiskTest, ListsLinkedImagesInDriveOrderAndHoldsThemOpen) {
  for (const auto& g : kGeometries) {
    SCOPED_TRACE(g.what);
    // Drive 1 is linked but its image is missing: no entry and no gap.
    ASSERT_TRUE(image::Create(ImagePath(0), 64 * kMiB));
    ASSERT_TRUE(image::Create(ImagePath(2), 5 * kGiB));
    const auto api = ApiFor(g);
    ASSERT_TRUE(Start(ApiOf(api)));

    ASSERT_EQ(disk_->DriveCount, 2);
    EXPECT_EQ(Entry(1).DisplayName, "PhysicalDrive0 0.1gb");
    EXPECT_EQ(Entry(2).DisplayName, "PhysicalDrive2 5.4gb");
    EXPECT_EQ(Entry(1).Path, "\\\\.\\PHYSICALDRIVE0");
    EXPECT_EQ(Entry(2).Path, "\\\\.\\PHYSICALDRIVE2");
    EXPECT_EQ(Entry(1).SectorCount, 64 * kMiB / g.bytes_per_sector);
    EXPECT_EQ(Entry(2).SectorCount, 5 * kGiB / g.bytes_per_sector);
    for (int k : {1, 2}) {
      EXPECT_EQ(Entry(k).BytesPerSector, g.bytes_per_sector) << k;
      EXPECT_FALSE(Entry(k).Removable) << k;
      // Wine cannot read a layout: such a drive is never taken for a blank one.
      EXPECT_EQ(Entry(k).PartitionInfo, "Partitioned") << k;
      EXPECT_FALSE(disk_->MayWrite(k)) << k;
    }

    // The entries hold their drives open until the drives are closed.
    EXPECT_FALSE(image::Remove(ImagePath(0)));
    disk_->CloseDrives();
    EXPECT_TRUE(image::Remove(ImagePath(0)));
    EXPECT_TRUE(image::Remove(ImagePath(2)));
    disk_.reset();
  }
}

TEST_F(Win32DiskTest, AnsweredLayoutDecidesBlank) {
  ASSERT_TRUE(image::Create(ImagePath(0), 8 * kMiB));
  const struct {
    std::vector<w::BYTE> types;
    const char* partition_info;
  } cases[] = {{{}, ""}, {{0, 0}, ""}, {{0, 0, 0, 7}, "Partitioned"}};
  for (const auto& c : cases) {
    test::GeometryAnsweringApi api(w::SystemWin32Api());
    api.AnswerLayout(c.types);
    ASSERT_TRUE(Start(api));
    EXPECT_EQ(Entry(1).PartitionInfo, c.partition_info) << c.types.size();
    EXPECT_EQ(disk_->MayWrite(1), *c.partition_info == '\0') << c.types.size();
    disk_.reset();
  }
}

TEST_F(Win32DiskTest, ReadsAndWritesTheRightBytesAcrossFourGiB) {
  for (const auto& g : kGeometries) {
    SCOPED_TRACE(g.what);
    const int64_t size = 5 * kGiB;
    const std::string img = ImagePath(0);
    ASSERT_TRUE(image::Create(img, size));
    // Three patterned stretches of one buffer each: at the start, across 4 GiB, at the end.
    const int64_t stretches[] = {0, 4 * kGiB - kBufferBytes / 2, size - kBufferBytes};
    for (int64_t at : stretches)
      ASSERT_TRUE(image::WriteAt(img, at, image::Pattern(at, kBufferBytes, 1)));
    const auto api = ApiFor(g);
    ASSERT_TRUE(Start(ApiOf(api)));
    const int32_t bps = Entry(1).BytesPerSector;
    ASSERT_EQ(bps, g.bytes_per_sector);
    const int32_t count = kBufferBytes / bps;

    for (int64_t at : stretches) {
      ASSERT_TRUE(disk_->ReadSectors(at / bps, count, false)) << at;
      EXPECT_EQ(buffer_, image::Pattern(at, kBufferBytes, 1)) << at;
    }

    // A write at exactly 4 GiB (position low part 0, high part 1) lands there and nowhere else.
    const int64_t four = 4 * kGiB;
    const auto written = image::Pattern(four, kBufferBytes, 2);
    std::copy(written.begin(), written.end(), buffer_.begin());  // the mapped buffer stays put
    ASSERT_TRUE(disk_->WriteSectors(four / bps, count));
    EXPECT_EQ(image::ReadAt(img, four, kBufferBytes), written);
    EXPECT_EQ(image::ReadAt(img, four - kBufferBytes / 2, kBufferBytes / 2),
              image::Pattern(four - kBufferBytes / 2, kBufferBytes / 2, 1));
    EXPECT_EQ(image::ReadAt(img, four + kBufferBytes, bps), std::vector<uint8_t>(bps, 0));
    EXPECT_EQ(image::ReadAt(img, 0, kBufferBytes), image::Pattern(0, kBufferBytes, 1));
    std::fill(buffer_.begin(), buffer_.end(), uint8_t{0});
    ASSERT_TRUE(disk_->ReadSectors(four / bps, count, false));
    EXPECT_EQ(buffer_, written);
    EXPECT_EQ(image::Size(img), size);

    disk_.reset();
    ASSERT_TRUE(image::Remove(img));
  }
}

TEST_F(Win32DiskTest, TransfersThatComeBackShortFail) {
  // 2048 whole sectors and half of one more.
  const std::string img = ImagePath(0);
  ASSERT_TRUE(image::Create(img, 1 * kMiB + 256));
  ASSERT_TRUE(Start(w::SystemWin32Api()));
  ASSERT_EQ(Entry(1).SectorCount, 2048);

  EXPECT_TRUE(disk_->ReadSectors(2047, 1, false));
  EXPECT_FALSE(disk_->ReadSectors(2047, 2, false));  // 768 of 1024 bytes
  EXPECT_FALSE(disk_->ReadSectors(2048, 1, false));  // the half sector
  EXPECT_FALSE(disk_->ReadSectors(4096, 1, false));  // nothing
  EXPECT_EQ(image::Size(img), 1 * kMiB + 256);
}

// rotamark-cli's DRIVE given as an image file: sized from the file in the sectors asked for, read
// and written in place; refused with the reason when it cannot be opened.
TEST_F(Win32DiskTest, ImageFileByItsPath) {
  const std::string img = folder_ + "\\disk.img";  // not linked as a drive
  ASSERT_TRUE(image::Create(img, 5 * kGiB));
  const int64_t at = 4 * kGiB + 4096;
  ASSERT_TRUE(image::WriteAt(img, at, image::Pattern(at, kBufferBytes, 3)));
  const auto add = [&](const std::string& path, int32_t sector_size, std::string* error) {
    disk_ = std::make_unique<DiskAccess>(std::make_unique<NtDiskPlatform>(w::SystemWin32Api()));
    disk_->InitDiskAccess();
    auto& nt = dynamic_cast<NtDiskPlatform&>(disk_->Platform());
    if (!nt.AddDevicePath(*disk_, path, sector_size, error)) return false;
    disk_->SelectDrive(1);
    disk_->MapDataBuffer(buffer_.data(), kBufferBytes);
    return true;
  };

  for (int32_t sector_size : {0, 4096}) {
    const int32_t bps = sector_size != 0 ? sector_size : 512;
    std::string error;
    ASSERT_TRUE(add(img, sector_size, &error)) << error;
    EXPECT_EQ(Entry(1).DisplayName, "disk.img 5.4gb");
    EXPECT_EQ(Entry(1).Path, img);
    EXPECT_EQ(Entry(1).SectorCount, 5 * kGiB / bps);
    EXPECT_EQ(Entry(1).BytesPerSector, bps);
    EXPECT_FALSE(disk_->MayWrite(1));  // nothing tells what it holds
    ASSERT_TRUE(disk_->ReadSectors(at / bps, kBufferBytes / bps, false)) << bps;
    EXPECT_EQ(buffer_, image::Pattern(at, kBufferBytes, 3)) << bps;
    const auto written = image::Pattern(at, kBufferBytes, 4);
    std::copy(written.begin(), written.end(), buffer_.begin());
    ASSERT_TRUE(disk_->WriteSectors(at / bps, kBufferBytes / bps)) << bps;
    EXPECT_EQ(image::ReadAt(img, at, kBufferBytes), written) << bps;
    ASSERT_TRUE(image::WriteAt(img, at, image::Pattern(at, kBufferBytes, 3)));
    disk_.reset();
  }

  ASSERT_TRUE(image::Remove(img));

  std::string error;
  const struct {
    std::string path;
    const char* reason;
  } refused[] = {
      {folder_ + "\\missing.img", "no such drive or file"},
      {folder_, "access denied (a folder"},
  };
  for (const auto& r : refused) {
    error.clear();
    EXPECT_FALSE(add(r.path, 0, &error)) << r.path;
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
    EXPECT_EQ(disk_->DriveCount, 0) << r.path;
  }
}

}  // namespace
}  // namespace rm::disk
