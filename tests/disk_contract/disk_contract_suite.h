#pragma once
// The disk layer's contract, the same cases on every platform path: what a transfer may be, what
// it does, and that a failure says why. A platform path joins with a bench type and one line:
//
//   struct MyBench {
//     // Whether reads return what the medium holds (false: the drive moves no data).
//     static constexpr bool kHoldsData = true;
//     // Builds the path with one blank, writable drive of `sectors` sectors of `sector_size`
//     // bytes, listed as entry 1 of Disk(); false with the reason in *skip when the path cannot
//     // run here (no root for a loop device, a sector size the path does not list).
//     bool Start(int64_t sectors, int32_t sector_size, std::string* skip);
//     rm::disk::DiskAccess& Disk();
//     // The medium's bytes, put and read behind the disk layer's back (kHoldsData only).
//     void Put(int64_t offset, const std::vector<uint8_t>& bytes);
//     std::vector<uint8_t> Get(int64_t offset, size_t length);
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(My, DiskContract, ::testing::Types<MyBench>);
//
// Include this header in one source file of the test program.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "disk/disk_access.h"

namespace rm::contract {

inline constexpr int32_t kBufferBytes = 65536;
// A drive a little larger than 4 GiB: transfers beyond 32-bit byte offsets are part of the test.
inline constexpr int64_t kDriveBytes = (int64_t{1} << 32) + (int64_t{1} << 20);

// `length` bytes that differ from sector to sector and from any other call's.
inline std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  return bytes;
}

template <typename Bench>
class DiskContract : public ::testing::Test {
 protected:
  // Starts the bench (or skips the test), selects the drive and maps the buffer.
  bool StartDrive(int32_t sector_size) {
    sector_size_ = sector_size;
    sectors_ = kDriveBytes / sector_size;
    std::string skip;
    if (!bench_.Start(sectors_, sector_size, &skip)) {
      skip_ = skip;
      return false;
    }
    disk::DiskAccess& d = bench_.Disk();
    if (d.DriveCount != 1) {
      ADD_FAILURE() << "the bench lists " << d.DriveCount << " drives";
      return false;
    }
    EXPECT_EQ(d.DriveTable[1].BytesPerSector, sector_size);
    EXPECT_EQ(d.DriveTable[1].SectorCount, sectors_);
    EXPECT_FALSE(d.DriveTable[1].Path.empty()) << "every entry says what it is on its platform";
    d.SelectDrive(1);
    Map();
    return true;
  }
  void Map() { bench_.Disk().MapDataBuffer(buffer_, kBufferBytes); }
  disk::DiskAccess& Disk() { return bench_.Disk(); }
  std::vector<uint8_t> Buffer(size_t length) const {
    return std::vector<uint8_t>(buffer_, buffer_ + length);
  }
  void Fill(uint8_t value) {
    for (auto& b : buffer_) b = value;
  }

  Bench bench_;
  std::string skip_;
  int32_t sector_size_ = 0;
  int64_t sectors_ = 0;
  alignas(4096) uint8_t buffer_[kBufferBytes] = {};
};

#define ROTAMARK_START_OR_SKIP(size)                         \
  do {                                                       \
    if (!this->StartDrive(size)) {                           \
      if (!this->skip_.empty()) GTEST_SKIP() << this->skip_; \
      return;                                                \
    }                                                        \
  } while (false)

TYPED_TEST_SUITE_P(DiskContract);

// A transfer that breaks a rule is refused before it reaches the drive: a read leaves the
// buffer as it was, a write leaves the medium as it was, and the failure says why.
TYPED_TEST_P(DiskContract, RefusedTransfersReachNothingAndSayWhy) {
  ROTAMARK_START_OR_SKIP(512);
  const int64_t end = this->sectors_;
  const int32_t past_buffer = kBufferBytes / 512 + 1;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const struct Case {
    const char* name;
    bool write;
    int64_t first;
    int32_t count;
    const char* says;
    bool unmapped = false;
    bool no_sector_size = false;
  } cases[] = {
      {"nothing mapped", false, 0, 1, "no buffer is mapped", true},
      {"nothing mapped, write", true, 0, 1, "no buffer is mapped", true},
      {"negative first sector", false, -1, 1, "negative"},
      {"negative count", true, 0, -1, "negative"},
      {"zero sectors", false, 0, 0, "no sectors"},
      {"zero sectors written", true, 8, 0, "no sectors"},
      {"longer than the buffer", false, 0, past_buffer, "do not fit the mapped buffer"},
      {"offset beyond 64 bits", false, kMax / 512 + 1, 1, "64 bits"},
      {"write past the drive's end", true, end - 1, 2, "end of the drive"},
      {"write wholly past the end", true, end, 1, "end of the drive"},
      {"entry without a sector size", false, 0, 1, "no sector size", false, true},
      {"entry without a sector size, write", true, 0, 1, "no sector size", false, true},
  };
  disk::DiskAccess& d = this->Disk();
  const std::vector<uint8_t> first_sectors = Pattern(4096, 0x31);
  const std::vector<uint8_t> last_sector = Pattern(512, 0x47);
  if constexpr (TypeParam::kHoldsData) {
    this->bench_.Put(0, first_sectors);
    this->bench_.Put((end - 1) * 512, last_sector);
  }
  for (const auto& c : cases) {
    if (c.unmapped) d.UnmapDataBuffer();
    if (c.no_sector_size) d.DriveTable[1].BytesPerSector = 0;
    this->Fill(0xC3);
    const bool ok =
        c.write ? d.WriteSectors(c.first, c.count) : d.ReadSectors(c.first, c.count, true);
    d.DriveTable[1].BytesPerSector = 512;

    EXPECT_FALSE(ok) << c.name;
    ASSERT_TRUE(d.LastError()) << c.name;
    const disk::TransferError& e = *d.LastError();
    EXPECT_EQ(e.operation, c.write ? disk::TransferOp::Write : disk::TransferOp::Read) << c.name;
    EXPECT_EQ(e.sector, c.first) << c.name;
    EXPECT_EQ(e.count, c.count) << c.name;
    EXPECT_NE(e.text.find(c.says), std::string::npos) << c.name << ": " << e.text;
    EXPECT_EQ(this->Buffer(kBufferBytes), std::vector<uint8_t>(kBufferBytes, 0xC3)) << c.name;
    if constexpr (TypeParam::kHoldsData) {
      EXPECT_EQ(this->bench_.Get(0, 4096), first_sectors) << c.name;
      EXPECT_EQ(this->bench_.Get((end - 1) * 512, 512), last_sector) << c.name;
    }
    if (c.unmapped) this->Map();
  }
}

// Reads bring what the medium holds at the asked place, up to the drive's last sector and beyond
// 4 GiB; a write puts what the read before it brought (on every path, also through the sector
// driver, which writes its own buffer).
TYPED_TEST_P(DiskContract, TransfersLandWhereAsked) {
  if constexpr (!TypeParam::kHoldsData) {
    GTEST_SKIP() << "this drive moves no data";
  }
  ROTAMARK_START_OR_SKIP(512);
  disk::DiskAccess& d = this->Disk();
  const int64_t end = this->sectors_;
  const struct Place {
    int64_t first;
    int32_t count;
  } places[] = {
      {0, 1},
      {100, 128},                       // the whole buffer
      {(int64_t{1} << 23) - 4, 8},      // across 4 GiB
      {(int64_t{1} << 23) + 1000, 16},  // beyond it
      {end - 16, 16},                   // the last sectors
  };
  uint8_t seed = 1;
  for (const auto& p : places) {
    const auto bytes = Pattern(static_cast<size_t>(p.count) * 512, seed++);
    this->bench_.Put(p.first * 512, bytes);
    this->Fill(0);
    ASSERT_TRUE(d.ReadSectors(p.first, p.count, true)) << p.first;
    EXPECT_EQ(this->Buffer(bytes.size()), bytes) << p.first;
  }

  // What was read at A is written at B, which then holds it, and reads back so.
  const struct Move {
    int64_t from, to;
    int32_t count;
  } moves[] = {
      {100, 5000, 128}, {0, (int64_t{1} << 23) + 3, 1}, {(int64_t{1} << 23) - 4, end - 8, 8}};
  for (const auto& m : moves) {
    const auto source = this->bench_.Get(m.from * 512, static_cast<size_t>(m.count) * 512);
    ASSERT_TRUE(d.ReadSectors(m.from, m.count, true)) << m.from;
    ASSERT_TRUE(d.WriteSectors(m.to, m.count)) << m.to;
    EXPECT_EQ(this->bench_.Get(m.to * 512, source.size()), source) << m.to;
    this->Fill(0);
    ASSERT_TRUE(d.ReadSectors(m.to, m.count, true)) << m.to;
    EXPECT_EQ(this->Buffer(source.size()), source) << m.to;
  }
  EXPECT_FALSE(d.LastError()) << disk::DescribeTransferError(*d.LastError());
}

// The capacity probe relies on reads past the end failing; each such failure has a cause.
TYPED_TEST_P(DiskContract, ReadsPastTheEndFailWithACause) {
  ROTAMARK_START_OR_SKIP(512);
  disk::DiskAccess& d = this->Disk();
  const int64_t end = this->sectors_;
  EXPECT_TRUE(d.ReadSectors(end - 1, 1, false));
  const struct {
    int64_t first;
    int32_t count;
  } cases[] = {{end, 1}, {end - 1, 2}, {end + 1000, 8}};
  for (const auto& c : cases) {
    EXPECT_FALSE(d.ReadSectors(c.first, c.count, false)) << c.first;
    ASSERT_TRUE(d.LastError()) << c.first;
    EXPECT_EQ(d.LastError()->sector, c.first);
    EXPECT_EQ(d.LastError()->count, c.count);
    EXPECT_FALSE(d.LastError()->text.empty()) << c.first;
  }
}

// 4096-byte sectors: offsets and lengths are worked out in them.
TYPED_TEST_P(DiskContract, FourKilobyteSectors) {
  ROTAMARK_START_OR_SKIP(4096);
  disk::DiskAccess& d = this->Disk();
  const int64_t beyond = (int64_t{1} << 20) + 1;  // sector 2^20 + 1 starts at 4 GiB + 4 KiB
  const auto bytes = Pattern(2 * 4096, 9);
  if constexpr (TypeParam::kHoldsData) {
    this->bench_.Put(beyond * 4096, bytes);
  }
  ASSERT_TRUE(d.ReadSectors(beyond, 2, true));
  if constexpr (TypeParam::kHoldsData) {
    EXPECT_EQ(this->Buffer(bytes.size()), bytes);
  }
  EXPECT_TRUE(d.ReadSectors(0, 16, true));  // the whole buffer
  EXPECT_FALSE(d.ReadSectors(0, 17, true));
  EXPECT_NE(d.LastError()->text.find("69632 bytes do not fit"), std::string::npos)
      << d.LastError()->text;
  EXPECT_TRUE(d.WriteSectors(this->sectors_ - 1, 1));
  EXPECT_FALSE(d.WriteSectors(this->sectors_, 1));
}

REGISTER_TYPED_TEST_SUITE_P(DiskContract, RefusedTransfersReachNothingAndSayWhy,
                            TransfersLandWhereAsked, ReadsPastTheEndFailWithACause,
                            FourKilobyteSectors);

}  // namespace rm::contract
