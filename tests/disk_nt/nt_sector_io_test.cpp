// Positioned ReadFile and WriteFile on the selected drive, on a simulated NT machine.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

#include <unistd.h>

#include "tests/disk_nt/nt_machine_fixture.h"

namespace rm::disk {
namespace {

// 65536 bytes holds 128 sectors of 512 bytes or 16 of 4096 bytes; transfers larger than this are
// refused.
constexpr int32_t kBufferBytes = 65536;

class NtSectorIoTest : public NtMachineTest {
 protected:
  // Lists the machine's drives, selects entry k and maps the test buffer.
  void SelectAndMap(int k) {
    ASSERT_TRUE(Start());
    disk_->SelectDrive(k);
    disk_->MapDataBuffer(buffer_.data(), kBufferBytes);
  }
  // The iota on bytes wraps every 256, so the seed shifts a repeating pattern. It rarely gives
  // runs of zeros, which keeps reads and writes detectable.
  void Fill(uint8_t seed) { std::iota(buffer_.begin(), buffer_.end(), seed); }

  std::array<uint8_t, kBufferBytes> buffer_{};
};

TEST_F(NtSectorIoTest, PositionsWithLowAndHighParts) {
  // 20 << 20 sectors of 512 bytes is 10 GiB, so positions can reach the third 4 GiB block.
  auto drive = sim::MakeDrive(int64_t{20} << 20);  // 10 GiB of 512-byte sectors
  machine_.AddPhysicalDrive(0, drive);
  SelectAndMap(1);

  struct Case {
    int64_t first;
    w::LONG low, high;
  } cases[] = {
      {0, 0, 0},
      {8'388'607, static_cast<w::LONG>(0xFFFFFE00u), 0},
      {8'388'608, 0, 1},
      {16'777'217, 512, 2},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(disk_->ReadSectors(c.first, 1, false)) << c.first;
    const auto& seek = machine_.Seeks().back();
    EXPECT_EQ(seek.low, c.low) << c.first;
    EXPECT_EQ(seek.high, c.high) << c.first;
    EXPECT_EQ(seek.method, w::FILE_BEGIN) << c.first;
  }

  // What is written at 4 GiB lands there and reads back.
  Fill(3);
  // Sector 8,388,608 × 512 = 2^32, and 128 sectors fill the whole buffer. The medium is then
  // checked directly at 4 GiB.
  ASSERT_TRUE(disk_->WriteSectors(8'388'608, 128));
  std::array<uint8_t, kBufferBytes> on_medium{};
  ASSERT_TRUE(drive->medium->Read(int64_t{1} << 32, on_medium.data(), on_medium.size()));
  EXPECT_EQ(on_medium, buffer_);
  const auto written = buffer_;
  buffer_.fill(0);
  ASSERT_TRUE(disk_->ReadSectors(8'388'608, 128, false));
  EXPECT_EQ(buffer_, written);
}

TEST_F(NtSectorIoTest, FourKilobyteSectors) {
  // 2 << 20 sectors of 4096 bytes: sector 1,048,576 × 4096 = 2^32, so low is 0 and high is 1.
  auto drive = sim::MakeDrive(int64_t{2} << 20, 4096);  // 8 GiB
  machine_.AddPhysicalDrive(0, drive);
  SelectAndMap(1);

  Fill(9);
  ASSERT_TRUE(disk_->WriteSectors(1'048'576, 16));  // 4 GiB, the whole buffer
  EXPECT_EQ(machine_.Seeks().back().low, 0);
  EXPECT_EQ(machine_.Seeks().back().high, 1);
  std::array<uint8_t, kBufferBytes> on_medium{};
  ASSERT_TRUE(drive->medium->Read(int64_t{1} << 32, on_medium.data(), on_medium.size()));
  EXPECT_EQ(on_medium, buffer_);
  // 17 × 4096 = 69,632 bytes, more than the 65,536 mapped, so the read is refused.
  EXPECT_FALSE(disk_->ReadSectors(0, 17, false));  // would run past the buffer
}

TEST_F(NtSectorIoTest, ShortReadAtTheEndFails) {
  machine_.AddPhysicalDrive(0, sim::MakeDrive(100));
  SelectAndMap(1);
  // Sectors 98 and 99 are the last two of 100, so this read fits exactly.
  EXPECT_TRUE(disk_->ReadSectors(98, 2, false));
  EXPECT_FALSE(disk_->ReadSectors(99, 2, false));   // one sector comes back
  EXPECT_FALSE(disk_->ReadSectors(100, 1, false));  // nothing comes back
  EXPECT_FALSE(disk_->WriteSectors(99, 2));         // half of it fits
}

TEST_F(NtSectorIoTest, FailingWritesGiveFalseAndChangeNothing) {
  auto protected_disk = sim::MakeDrive(1000);
  protected_disk->write_protected = true;
  machine_.AddPhysicalDrive(0, protected_disk);
  auto zip = sim::MakeDrive(1000, 512, w::RemovableMedia);
  // The physical drive is write-protected, while the letter's volume is opened read-only. Both
  // writes must fail without touching the medium.
  machine_.AddLetter('E', w::DRIVE_REMOVABLE, zip);  // the volume is opened read-only
  ASSERT_TRUE(Start());
  ASSERT_EQ(disk_->DriveCount, 2);
  disk_->MapDataBuffer(buffer_.data(), kBufferBytes);
  // The buffer is filled with a mostly non-zero pattern first. A read that brings back zeros then
  // proves the medium still holds its blank sectors.
  Fill(1);

  for (int k : {1, 2}) {
    disk_->SelectDrive(k);
    EXPECT_FALSE(disk_->WriteSectors(10, 4)) << k;
    EXPECT_TRUE(disk_->ReadSectors(10, 4, false)) << k;
    // 4 sectors × 512 = 2048 bytes read back as all zeros, so the failed write changed nothing.
    EXPECT_TRUE(std::all_of(buffer_.begin(), buffer_.begin() + 2048, [](uint8_t b) {
      return b == 0;
    })) << k;
    Fill(1);
  }
}

TEST_F(NtSectorIoTest, RefusedWithoutTransfer) {
  auto drive = sim::MakeDrive(int64_t{20} << 20);
  // Seeks past 4 GiB land at 0 on this drive, so the layer must check where the seek ended before
  // it transfers.
  drive->ignores_high_position = true;  // cannot reach past 4 GiB
  machine_.AddPhysicalDrive(0, drive);
  ASSERT_TRUE(Start());
  disk_->SelectDrive(1);

  EXPECT_FALSE(disk_->ReadSectors(0, 1, false));  // nothing mapped yet
  disk_->MapDataBuffer(buffer_.data(), kBufferBytes);
  EXPECT_FALSE(disk_->ReadSectors(8'388'608, 1, false));  // positioned at 0 instead of 4 GiB
  EXPECT_FALSE(disk_->WriteSectors(8'388'608, 1));
  EXPECT_FALSE(disk_->ReadSectors(-1, 1, false));
  // 129 × 512 = 66,048 bytes, one sector past the buffer.
  EXPECT_FALSE(disk_->ReadSectors(0, 129, false));  // 66,048 bytes: more than the buffer
  EXPECT_FALSE(disk_->ReadSectors(0, -1, false));
  EXPECT_FALSE(disk_->ReadSectors(0, 0, false));  // moves nothing: never a success
  EXPECT_FALSE(disk_->WriteSectors(0, 0));
  // None of the refusals reached ReadFile or WriteFile.
  EXPECT_EQ(machine_.Transfers(), 0);

  // Sector 8,388,607 ends just below 4 GiB and needs only the low part, so this drive serves it.
  EXPECT_TRUE(disk_->ReadSectors(8'388'607, 1, false));  // below 4 GiB the drive is fine
  disk_->UnmapDataBuffer();
  EXPECT_FALSE(disk_->ReadSectors(0, 1, false));
  EXPECT_EQ(machine_.Transfers(), 1);
}

// Every transfer is refused when the sector size is 0, whatever the count.
TEST_F(NtSectorIoTest, DriveWithoutSectorSizeMovesNothing) {
  // An empty floppy drive is listed with BytesPerSector 0: its transfers would move 0 bytes.
  machine_.AddFloppy('A', std::make_shared<sim::SimDrive>());
  SelectAndMap(1);
  ASSERT_EQ(Entry(1).BytesPerSector, 0);
  EXPECT_FALSE(disk_->ReadSectors(0, 8, false));
  EXPECT_FALSE(disk_->WriteSectors(0, 8));
  EXPECT_EQ(machine_.Transfers(), 0);
}

// GetDriveFlags gives 0 and GetMaxTransfer gives 65536 for every drive kind and sector size shown.
TEST_F(NtSectorIoTest, FlagsAndMaxTransferWhateverTheDrive) {
  machine_.AddPhysicalDrive(0, sim::MakeDrive(1000, 4096));
  machine_.AddFloppy('A', std::make_shared<sim::SimDrive>());
  machine_.AddLetter('E', w::DRIVE_REMOVABLE, sim::MakeDrive(1000, 512, w::RemovableMedia));
  ASSERT_TRUE(Start());
  ASSERT_EQ(disk_->DriveCount, 3);
  for (int k = 1; k <= 3; ++k) {
    disk_->SelectDrive(k);
    EXPECT_EQ(disk_->GetDriveFlags(), 0u) << k;
    EXPECT_EQ(disk_->GetMaxTransfer(), 65536) << k;
  }
}

TEST_F(NtSectorIoTest, ImageFileBackedDrive) {
  // The process id keeps the image name distinct between test processes. images_ removes the file
  // only after the machine and layer have let go of it.
  const auto path = std::filesystem::temp_directory_path() /
                    ("rotamark-nt-" + std::to_string(::getpid()) + ".img");
  images_.paths.push_back(path);
  std::vector<char> image(64 * 512);
  // Every byte of a sector holds that sector's number, 0 to 63, so any byte read back reveals
  // where it came from.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i / 512);
  std::ofstream(path, std::ios::binary)
      .write(image.data(), static_cast<std::streamsize>(image.size()));

  auto drive = std::make_shared<sim::SimDrive>();
  drive->medium = sim::ImageMedium(path.string());
  ASSERT_NE(drive->medium, nullptr);
  drive->geometry.Cylinders = 64;
  drive->geometry.TracksPerCylinder = 1;
  drive->geometry.SectorsPerTrack = 1;
  drive->geometry.BytesPerSector = 512;
  drive->geometry.MediaType = w::FixedMedia;
  machine_.AddPhysicalDrive(0, drive);
  SelectAndMap(1);
  EXPECT_EQ(Entry(1).SectorCount, 64);

  ASSERT_TRUE(disk_->ReadSectors(5, 2, false));
  EXPECT_EQ(buffer_[0], 5);
  // Byte 1023 is the last byte of the second sector read, which is sector 6.
  EXPECT_EQ(buffer_[1023], 6);
  // Sector 63 is the last of 64, so two sectors from 63 run past the image.
  EXPECT_FALSE(disk_->ReadSectors(63, 2, false));

  buffer_.fill(0xA5);
  ASSERT_TRUE(disk_->WriteSectors(10, 1));
  std::ifstream in(path, std::ios::binary);
  // Reading from 10 × 512 - 1 = 5119 covers the last byte of sector 9, all of sector 10 and the
  // first byte of sector 11. This shows the write touched sector 10 alone.
  in.seekg(10 * 512 - 1);
  char around[514];
  in.read(around, sizeof around);
  EXPECT_EQ(around[0], 9);
  EXPECT_EQ(static_cast<uint8_t>(around[1]), 0xA5);
  EXPECT_EQ(static_cast<uint8_t>(around[512]), 0xA5);
  EXPECT_EQ(around[513], 11);
}

}  // namespace
}  // namespace rm::disk
