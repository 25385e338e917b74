/*
 * Tests DiskAccess against two fake platforms. ListPlatform offers a fixed list of candidate kinds
 * and records the handles it closes, which exercises the kind filter, the 1-based drive table and
 * its size limit, selection, and closing on destruction. CountingPlatform, inside the Counted
 * bench, holds one drive of 1,000 sectors of 512 bytes and records every transfer that reaches it.
 * That lets the tests show which requests DiskAccess refuses on its own, what it passes through,
 * and how long the last failure is kept. Device paths and the size suffix are checked last.
 */
#include "disk/disk_access.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tests/fixtures/listed/listed_platform.h"

namespace rm::disk {
namespace {

// A platform path that offers a fixed list of candidates by kind, as the real paths do.
class ListPlatform final : public fixtures::ListedPlatform {
 public:
  explicit ListPlatform(std::vector<uint32_t> kinds, std::vector<int>* closed = nullptr)
      : kinds_(std::move(kinds)), closed_(closed) {}
  // n counts every candidate, accepted or not, so the handle 100 + n and the name drive<n> show
  // which list position an entry came from.
  void EnumerateDrives(DiskAccess& d) override {
    int n = 0;
    for (uint32_t kind : kinds_) {
      ++n;
      if (!d.KindAccepted(kind)) continue;
      DriveEntry e;
      e.DeviceHandle = 100 + n;
      e.DisplayName = "drive" + std::to_string(n);
      d.AddDrive(e);
    }
  }
  void CloseDrives(DiskAccess& d) override {
    // Entries run from 1 to DriveCount, and nothing is recorded when no vector was given.
    for (int k = 1; k <= d.DriveCount; ++k)
      if (closed_) closed_->push_back(static_cast<int>(d.DriveTable[k].DeviceHandle));
  }

 private:
  std::vector<uint32_t> kinds_;
  std::vector<int>* closed_;
};

TEST(KindAccepted, RestrictAndKindText) {
  struct Case {
    bool restrict;
    const char* kinds;
    std::vector<uint32_t> listed;
  } cases[] = {
      {true, "02A", {0, 2, 10, 16, 0x1A}},
      {false, "02A", {0, 2, 5, 10, 16, 0x1A, 7}},
      {true, "", {}},
      {true, "5", {5}},
  };
  // With restrict off all seven candidates are taken; with it on the kind text decides, and an
  // empty text takes none.
  for (const auto& c : cases) {
    DiskAccess d(std::make_unique<ListPlatform>(std::vector<uint32_t>{0, 2, 5, 10, 16, 0x1A, 7}));
    // EnumerateDrives returns whether any drive was added.
    const bool any = d.EnumerateDrives(c.restrict, c.kinds);
    EXPECT_EQ(any, !c.listed.empty()) << c.kinds;
    EXPECT_EQ(d.DriveCount, static_cast<int32_t>(c.listed.size())) << c.kinds;
  }
}

TEST(DriveTable, SelectionFollowsListPosition) {
  std::vector<int> closed;
  {
    // Kind 5 is refused, so table entries 1, 2 and 3 are candidates 1, 3 and 4, with handles 101,
    // 103 and 104.
    DiskAccess d(std::make_unique<ListPlatform>(std::vector<uint32_t>{0, 5, 0, 2}, &closed));
    ASSERT_TRUE(d.EnumerateDrives(true, "02A"));
    ASSERT_EQ(d.DriveCount, 3);
    d.SelectDrive(3);  // the third list item
    EXPECT_EQ(d.SelectedDrive, 3);
    EXPECT_EQ(d.CurrentDevice, 104);
    EXPECT_EQ(d.Selected().DisplayName, "drive4");
    // 4 is past the DriveCount of 3, so the selection stays at 3.
    d.SelectDrive(4);  // out of range: unchanged
    EXPECT_EQ(d.SelectedDrive, 3);
  }
  // Handles are closed in table order.
  EXPECT_EQ(closed, (std::vector<int>{101, 103, 104}));  // the destructor closes once
}

TEST(DriveTable, NeverStoresBeyondMaxDrives) {
  // Seventy candidates are accepted but only MaxDrives are stored, and entry MaxDrives being
  // drive64 ties that limit to the 64th candidate.
  DiskAccess d(std::make_unique<ListPlatform>(std::vector<uint32_t>(70, 0)));
  ASSERT_TRUE(d.EnumerateDrives(true, "0"));
  EXPECT_EQ(d.DriveCount, MaxDrives);
  EXPECT_EQ(d.DriveTable[MaxDrives].DisplayName, "drive64");
  // Dropping the last entry clears its contents as well as lowering the count.
  d.DropLastDrive();
  EXPECT_EQ(d.DriveCount, MaxDrives - 1);
  EXPECT_TRUE(d.DriveTable[MaxDrives].DisplayName.empty());
}

TEST(DriveTable, WriteRuleAndMedium) {
  DiskAccess d(std::make_unique<ListPlatform>(std::vector<uint32_t>{}));
  auto entry = [](int64_t sectors, int32_t bytes, bool removable, const char* info) {
    DriveEntry e;
    e.SectorCount = sectors;
    e.BytesPerSector = bytes;
    e.Removable = removable;
    e.PartitionInfo = info;
    return e;
  };
  const DriveEntry blank = entry(1000, 512, false, "");
  const DriveEntry partitioned = entry(1000, 512, false, "Partitioned");
  const DriveEntry lettered = entry(1000, 512, true, "E");
  const DriveEntry nomedium = entry(0, 0, true, "");
  const DriveEntry fourk = entry(1000, 4096, false, "");
  const DriveEntry odd = entry(1000, 520, false, "");
  // The entries get indices 1 to 6 in this order.
  for (const auto& e : {blank, partitioned, lettered, nomedium, fourk, odd}) d.AddDrive(e);
  // A partitioned drive may not be written, while a blank drive and a removable one with a letter
  // may.
  EXPECT_TRUE(d.MayWrite(1));
  EXPECT_FALSE(d.MayWrite(2));
  EXPECT_TRUE(d.MayWrite(3));
  EXPECT_TRUE(d.HasMedium(1));
  // No sectors means no medium, and so does a 520-byte sector, while 4,096-byte sectors count as a
  // medium.
  EXPECT_FALSE(d.HasMedium(4));
  EXPECT_TRUE(d.HasMedium(5));
  EXPECT_FALSE(d.HasMedium(6));
}

// A drive that counts what reaches it and fails when told to, with a cause.
class CountingPlatform final : public fixtures::ListedPlatform {
 public:
  explicit CountingPlatform(uintptr_t alignment = 1) : alignment_(alignment) {
    DriveEntry e;
    e.SectorCount = 1000;
    e.BytesPerSector = 512;
    e.Path = "/dev/counted";
    drives_.push_back(e);
  }
  // Both directions record the request and answer through the base's Answer, which tests steer
  // with FailTransfers and Fault.
  bool ReadSectors(const DiskAccess&, const SectorTransfer& t, TransferFault& fault) override {
    transfers.push_back(t);
    return Answer(fault);
  }
  bool WriteSectors(const DiskAccess&, const SectorTransfer& t, TransferFault& fault) override {
    transfers.push_back(t);
    return Answer(fault);
  }
  // Counts mappings so a test can see that a refused buffer never reached the platform.
  void MapDataBuffer(const DiskAccess&, void*, int32_t) override { ++maps; }
  uintptr_t BufferAlignment() const override { return alignment_; }

  std::vector<SectorTransfer> transfers;
  int maps = 0;

 private:
  uintptr_t alignment_;
};

struct Counted {
  explicit Counted(uintptr_t alignment = 1) {
    auto owned = std::make_unique<CountingPlatform>(alignment);
    platform = owned.get();
    disk = std::make_unique<DiskAccess>(std::move(owned));
    disk->EnumerateDrives(true, "0");
    disk->SelectDrive(1);
  }
  CountingPlatform* platform;
  std::unique_ptr<DiskAccess> disk;
  // 8,192 bytes hold 16 sectors of 512, the most one transfer here may move.
  uint8_t buffer[8192] = {};
};

TEST(TransferRules, RefusedBeforeThePlatformWithTheReason) {
  // Every case must be refused by DiskAccess itself, with no transfer recorded, code 0 and a text
  // naming the reason. For example, 17 × 512 = 8,704 bytes exceed the buffer; 60 + 8 runs past 64
  // addressable sectors; 999 + 2 runs past the 1,000-sector end.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const struct Case {
    const char* name;
    TransferOp op;
    int64_t first;
    int32_t count;
    const char* says;
    int32_t bytes_per_sector = 512;
    int64_t addressable = 0;
    bool mapped = true;
  } cases[] = {
      {"unmapped", TransferOp::Read, 0, 1, "no buffer is mapped", 512, 0, false},
      {"no sector size", TransferOp::Read, 0, 1, "no sector size", 0},
      {"negative first", TransferOp::Read, -1, 1, "first sector is negative"},
      {"negative count", TransferOp::Write, 0, -1, "count is negative"},
      {"zero sectors", TransferOp::Read, 0, 0, "no sectors"},
      {"zero sectors written", TransferOp::Write, 10, 0, "no sectors"},
      {"longer than the buffer", TransferOp::Read, 0, 17, "8704 bytes do not fit"},
      {"offset past 64 bits", TransferOp::Read, kMax / 512 + 1, 1, "64 bits"},
      {"first + count past 64 bits", TransferOp::Read, kMax, 1, "64 bits"},
      {"beyond the addressable sectors", TransferOp::Read, 60, 8, "at or beyond 64", 512, 64},
      {"write past the drive's end", TransferOp::Write, 999, 2, "end of the drive (1000"},
  };
  for (const auto& c : cases) {
    Counted d;
    if (c.mapped) d.disk->MapDataBuffer(d.buffer, sizeof d.buffer);
    // Cases default to 512-byte sectors and an addressable limit of 0; the no-sector-size case
    // sets 0 bytes.
    d.disk->DriveTable[1].BytesPerSector = c.bytes_per_sector;
    d.disk->DriveTable[1].AddressableSectors = c.addressable;
    const bool ok = c.op == TransferOp::Read ? d.disk->ReadSectors(c.first, c.count, true)
                                             : d.disk->WriteSectors(c.first, c.count);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_TRUE(d.platform->transfers.empty()) << c.name;
    ASSERT_TRUE(d.disk->LastError()) << c.name;
    const TransferError& e = *d.disk->LastError();
    EXPECT_EQ(e.operation, c.op) << c.name;
    EXPECT_EQ(e.sector, c.first) << c.name;
    EXPECT_EQ(e.count, c.count) << c.name;
    EXPECT_EQ(e.code, 0) << c.name;
    EXPECT_NE(e.text.find(c.says), std::string::npos) << c.name << ": " << e.text;
  }
}

TEST(TransferRules, WhatPassesReachesThePlatformWorkedOut) {
  Counted d;
  d.disk->MapDataBuffer(d.buffer, sizeof d.buffer);
  d.disk->DriveTable[1].AddressableSectors = 64;
  // The byte offset is 56 × 512 = 28,672 and the length 8 × 512 = 4,096, and the true third
  // argument shows up as copy.
  EXPECT_TRUE(d.disk->ReadSectors(56, 8, true));  // ends exactly at the addressable limit
  d.disk->DriveTable[1].AddressableSectors = 0;
  // With AddressableSectors back at 0 only the drive's end limits writes; 16 × 512 bytes fill all
  // 8,192 of the buffer.
  EXPECT_TRUE(d.disk->WriteSectors(984, 16));        // ends exactly at the drive's end
  EXPECT_TRUE(d.disk->ReadSectors(1000, 1, false));  // reads may look past it (capacity probe)
  ASSERT_EQ(d.platform->transfers.size(), 3u);
  const SectorTransfer& t = d.platform->transfers[0];
  EXPECT_EQ(t.first, 56);
  EXPECT_EQ(t.count, 8);
  EXPECT_EQ(t.offset, 56 * 512);
  EXPECT_EQ(t.length, 4096);
  EXPECT_EQ(t.buffer, d.buffer);
  EXPECT_TRUE(t.copy);
  EXPECT_EQ(d.platform->transfers[1].length, 8192);
  EXPECT_FALSE(d.disk->LastError());
}

TEST(TransferRules, TheLastFailureIsKeptUntilTheNextMapping) {
  Counted d;
  d.disk->MapDataBuffer(d.buffer, sizeof d.buffer);
  d.platform->FailTransfers = true;
  d.platform->Fault = TransferFault{5, "Input/output error (EIO)"};
  // 123456 % 1000 = 456, the sector the description names.
  EXPECT_FALSE(d.disk->ReadSectors(123456 % 1000, 8, false));
  d.platform->FailTransfers = false;
  EXPECT_TRUE(d.disk->ReadSectors(0, 1, false));  // a later success does not hide it
  d.disk->UnmapDataBuffer();                      // nor the end of the run
  ASSERT_TRUE(d.disk->LastError());
  EXPECT_EQ(d.disk->LastError()->code, 5);
  EXPECT_EQ(DescribeTransferError(*d.disk->LastError()),
            "read of 8 sectors at sector 456: Input/output error (EIO)");

  // A platform that gives no cause still leaves one.
  d.disk->MapDataBuffer(d.buffer, sizeof d.buffer);
  // Mapping a buffer again clears the kept failure.
  EXPECT_FALSE(d.disk->LastError());
  d.platform->FailTransfers = true;
  d.platform->Fault = TransferFault{};
  // With an empty fault the description supplies its own cause, and a count of one is written as
  // "1 sector".
  EXPECT_FALSE(d.disk->WriteSectors(7, 1));
  ASSERT_TRUE(d.disk->LastError());
  EXPECT_EQ(DescribeTransferError(*d.disk->LastError()),
            "write of 1 sector at sector 7: the platform gave no cause");
}

TEST(TransferRules, BufferThePlatformCannotUseIsNotMapped) {
  Counted d(4096);
  std::vector<uint8_t> raw(3 * 4096);
  // Rounds raw.data() up to the next multiple of 4,096, with the outer % leaving an already
  // aligned pointer unchanged; an address 100 bytes past a boundary moves by 3,996. Three pages
  // leave room for a full page after it.
  uint8_t* aligned = raw.data() + (4096 - reinterpret_cast<uintptr_t>(raw.data()) % 4096) % 4096;
  // 512 bytes past a boundary misses the platform's 4,096-byte alignment, so the mapping is not
  // passed on and reads fail with the alignment text.
  d.disk->MapDataBuffer(aligned + 512, 4096);
  EXPECT_EQ(d.platform->maps, 0);
  EXPECT_FALSE(d.disk->ReadSectors(0, 1, false));
  EXPECT_EQ(d.disk->LastError()->text, "the mapped buffer is not aligned to 4096 bytes");
  // A zero-length buffer counts as nothing mapped.
  d.disk->MapDataBuffer(aligned, 0);
  EXPECT_FALSE(d.disk->ReadSectors(0, 1, false));
  EXPECT_EQ(d.disk->LastError()->text, "no buffer is mapped");
  d.disk->MapDataBuffer(aligned, 4096);
  EXPECT_EQ(d.platform->maps, 1);
  EXPECT_TRUE(d.disk->ReadSectors(0, 8, false));
}

TEST(DevicePaths, EntriesCarryTheirPathAndOtherPathsOpenNothingByPath) {
  Counted d;
  EXPECT_EQ(DevicePath(*d.disk, 1), "/dev/counted");
  // Index 2 is past the only listed drive and gives an empty path.
  EXPECT_EQ(DevicePath(*d.disk, 2), "");
  std::string error;
  // On this platform adding a drive by path is refused, with the reason in error and the table
  // unchanged.
  EXPECT_FALSE(AddDevicePath(*d.disk, "/dev/sdz", 0, &error));
  EXPECT_EQ(error, "drives are opened by their path only on Linux and the Windows NT family");
  EXPECT_EQ(d.disk->DriveCount, 1);
}

TEST(SizeSuffix, NamingRule) {
  // Bytes divided by 1,000,000,000 to one decimal after a space: 8,455,200,768 gives 8.5 and
  // 100,663,296 gives 0.1, while zero or negative sizes give no suffix.
  EXPECT_EQ(SizeSuffix(8'455'200'768), " 8.5gb");
  EXPECT_EQ(SizeSuffix(100'663'296), " 0.1gb");
  EXPECT_EQ(SizeSuffix(40'020'664'320), " 40.0gb");
  EXPECT_EQ(SizeSuffix(4'000'787'030'016), " 4000.8gb");
  EXPECT_EQ(SizeSuffix(0), "");
  EXPECT_EQ(SizeSuffix(-512), "");
}

}  // namespace
}  // namespace rm::disk
