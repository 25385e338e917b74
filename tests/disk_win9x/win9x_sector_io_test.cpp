// Reads and writes through the driver on the simulated machine: the request record, completion
// statuses, lost and late completions, the device queries, and addresses beyond 32 bits.
#include <array>
#include <cstring>
#include <vector>

#include "tests/disk_win9x/win9x_fixture.h"

namespace rm::test {
namespace {

constexpr int32_t kBufferBytes = 65536;
constexpr int64_t kWaitTicks = 5'000'000'000;  // 5000 ms of the 1 GHz simulated clock

class Win9xSectorIoTest : public Win9xTest {
 protected:
  // One blank disk per spec, all listed; entry k selected and the buffer mapped.
  void StartAndMap(const std::vector<sim::DiskSpec>& disks, int k = 1) {
    for (size_t i = 0; i < disks.size(); ++i) {
      dcbs_.push_back(
          machine_->AddSystemDisk(disks[i], "ROOT\\DISK\\" + std::to_string(i), std::nullopt));
    }
    ASSERT_TRUE(Start());
    disk_->SelectDrive(k);
    disk_->MapDataBuffer(buffer_.data(), kBufferBytes);
  }
  std::vector<uint8_t> Buffer(uint32_t bytes) {
    return std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + bytes);
  }
  size_t Requests() const {
    size_t n = 0;
    for (uint32_t code : machine_->IoCodes())
      n += code == vxd::SDRV_READ || code == vxd::SDRV_WRITE;
    return n;
  }

  std::array<uint8_t, kBufferBytes> buffer_{};
  std::vector<LinAddr> dcbs_;
};

TEST_F(Win9xSectorIoTest, ReadsAndWritesThroughTheDriversBuffer) {
  sim::DiskSpec spec = Disk(0x10);
  StartAndMap({spec});
  EXPECT_EQ(machine_->IoCodes().back(), vxd::SDRV_MAP_BUFFER);

  // With copy the data reaches the program's buffer; the record says what was asked.
  ASSERT_TRUE(disk_->ReadSectors(10, 8, true));
  EXPECT_EQ(Buffer(4096), ImageBytes(spec.image, 10 * 512, 4096));
  const vxd::SectorRequest& r = path_->Request();
  EXPECT_EQ(r.DeviceIndex, 0u);
  EXPECT_EQ(r.SectorSize, 512u);
  EXPECT_EQ(r.StartSector, 10u);
  EXPECT_EQ(r.Count, 8u);
  EXPECT_NE(r.Buffer, 0u);
  EXPECT_NE(r.Event, 0u);
  EXPECT_EQ(r.CopyData, 1u);
  EXPECT_EQ(r.Status, 0u);

  // Without copy the buffer is not touched; a write then sends what the driver read last.
  buffer_.fill(0xEE);
  ASSERT_TRUE(disk_->ReadSectors(40, 8, false));
  EXPECT_EQ(Buffer(4096), std::vector<uint8_t>(4096, 0xEE));
  EXPECT_EQ(path_->Request().CopyData, 0u);
  ASSERT_TRUE(disk_->WriteSectors(1000, 8));
  EXPECT_EQ(ImageBytes(spec.image, 1000 * 512, 4096), ImageBytes(spec.image, 40 * 512, 4096));
  EXPECT_EQ(machine_->IoCodes().back(), vxd::SDRV_WRITE);
  EXPECT_EQ(path_->Request().CopyData, 0u);

  disk_->UnmapDataBuffer();
  EXPECT_EQ(machine_->IoCodes().back(), vxd::SDRV_UNMAP_BUFFER);
  // Nothing mapped: no request goes out.
  const size_t before = Requests();
  EXPECT_FALSE(disk_->ReadSectors(0, 1, false));
  EXPECT_EQ(Requests(), before);
}

TEST_F(Win9xSectorIoTest, CompletionStatusDecides) {
  StartAndMap({Disk(0x10)});
  const struct {
    uint16_t status;
    bool ok;
  } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {0x10, false}};
  for (const auto& c : cases) {
    machine_->Kernel().InjectStatus(dcbs_[0], c.status);
    EXPECT_EQ(disk_->ReadSectors(0, 1, false), c.ok) << c.status;
    EXPECT_EQ(path_->Request().Status, c.status);
    EXPECT_EQ(disk_->WriteSectors(0, 1), true) << "the next request is not affected";
  }
}

TEST_F(Win9xSectorIoTest, LostCompletionGivesFalseAfterTheWait) {
  sim::DiskSpec spec = Disk(0x10);
  StartAndMap({spec});
  machine_->StallCompletions(true);
  const int64_t start = clock_.Counter();
  EXPECT_FALSE(disk_->ReadSectors(5, 1, false));
  EXPECT_EQ(clock_.Counter() - start, kWaitTicks);
  EXPECT_TRUE(path_->LateRequestPending());
  ASSERT_TRUE(disk_->LastError());
  EXPECT_EQ(disk_->LastError()->sector, 5);
  EXPECT_EQ(disk_->LastError()->text, "no completion from the driver within 5000 ms");

  // While the late request is still out, the drive is left alone: no second request, no unmap.
  const size_t requests = Requests();
  EXPECT_FALSE(disk_->ReadSectors(6, 1, false));
  EXPECT_EQ(Requests(), requests);
  disk_->UnmapDataBuffer();
  EXPECT_NE(machine_->IoCodes().back(), vxd::SDRV_UNMAP_BUFFER);
  EXPECT_GT(machine_->Kernel().LockedPages(), 0u);

  // Once the disk answers, the late completion is taken off the event first (here by the new
  // mapping), so it cannot be mistaken for the next request's: that one fails on its own
  // status, the one after succeeds with its own data.
  machine_->StallCompletions(false);
  machine_->Kernel().WaitIdle();
  disk_->MapDataBuffer(buffer_.data(), kBufferBytes);
  EXPECT_FALSE(path_->LateRequestPending());
  machine_->Kernel().InjectStatus(dcbs_[0], 3);
  EXPECT_FALSE(disk_->ReadSectors(7, 1, false));
  EXPECT_EQ(path_->Request().StartSector, 7u);
  EXPECT_EQ(path_->Request().Status, 3u);
  ASSERT_TRUE(disk_->LastError());
  EXPECT_EQ(disk_->LastError()->code, 3);
  EXPECT_EQ(disk_->LastError()->text, "the driver completed the request with status 3");
  ASSERT_TRUE(disk_->ReadSectors(8, 1, true));
  EXPECT_EQ(Buffer(512), ImageBytes(spec.image, 8 * 512, 512));
  disk_->UnmapDataBuffer();
  EXPECT_EQ(machine_->IoCodes().back(), vxd::SDRV_UNMAP_BUFFER);
}

// The program ends while a request it gave up on is still with the disk: the request completes
// before the driver goes, and nothing is left behind (checked when the test ends).
TEST_F(Win9xSectorIoTest, LateRequestAtProgramEnd) {
  StartAndMap({Disk(0x10)});
  machine_->StallCompletions(true);
  EXPECT_FALSE(disk_->ReadSectors(5, 1, false));
  machine_->StallCompletions(false);
  disk_->UnmapDataBuffer();
}

TEST_F(Win9xSectorIoTest, DeviceQueriesNameTheSelectedDevice) {
  sim::DiskSpec a = Disk(0x10);
  a.dmd_flags = 0x21;
  a.max_xfer_len = 131072;
  a.max_sg_elements = 16;
  sim::DiskSpec b = Disk(0x20);
  b.dmd_flags = 0x4;
  b.max_xfer_len = 131072;
  b.max_sg_elements = 64;
  // A device the registry does not know sits between them, so entry 2 is device 2.
  dcbs_.push_back(machine_->AddSystemDisk(a, "ROOT\\A", std::nullopt));
  machine_->Kernel().AddDisk(Disk(0x30));
  dcbs_.push_back(machine_->AddSystemDisk(b, "ROOT\\B", std::nullopt));
  ASSERT_TRUE(Start());
  ASSERT_EQ(disk_->DriveCount, 2);

  const struct {
    int entry;
    uint8_t index;
    uint32_t flags;
    int32_t max_transfer;
  } cases[] = {{1, 0, 0x21, 65536}, {2, 2, 0x4, 131072}};
  for (const auto& c : cases) {
    disk_->SelectDrive(c.entry);
    EXPECT_EQ(disk_->GetDriveFlags(), c.flags);
    EXPECT_EQ(machine_->IoCalls().back().code, vxd::SDRV_GET_DMD_FLAGS);
    EXPECT_EQ(machine_->IoCalls().back().in, (std::vector<uint8_t>{c.index, 0, 0, 0}));
    EXPECT_EQ(disk_->GetMaxTransfer(), c.max_transfer);
    EXPECT_EQ(machine_->IoCalls().back().code, vxd::SDRV_GET_MAX_TRANSFER);
    EXPECT_EQ(machine_->IoCalls().back().in, (std::vector<uint8_t>{c.index, 0, 0, 0}));
  }

  // The device goes away: the flags let the run go on, the transfer size is the smallest a run
  // uses, and the first transfer reports the failure.
  machine_->Kernel().RemoveDevice(dcbs_[1]);
  EXPECT_EQ(disk_->GetDriveFlags(), 0u);
  EXPECT_EQ(disk_->GetMaxTransfer(), 32768);
  disk_->MapDataBuffer(buffer_.data(), kBufferBytes);
  EXPECT_FALSE(disk_->ReadSectors(0, 1, false));
  disk_->UnmapDataBuffer();
}

// StartSector is a 32-bit word: nothing at or beyond sector 2^32 is ever sent, cut or not.
TEST_F(Win9xSectorIoTest, AddressesBeyondThirtyTwoBitsAreRefused) {
  sim::DiskSpec big = Disk(0x10);
  big.sector_count = (uint64_t{1} << 32) + 4096;
  StartAndMap({big});
  const int64_t limit = int64_t{1} << 32;
  ASSERT_TRUE(disk_->ReadSectors(limit - 8, 8, false));
  EXPECT_EQ(path_->Request().StartSector, 0xFFFFFFF8u);
  const size_t requests = Requests();
  const struct {
    int64_t first;
    int32_t count;
  } refused[] = {{limit - 4, 8}, {limit, 1}, {limit + 10, 1}, {-1, 1}};
  for (const auto& c : refused) {
    EXPECT_FALSE(disk_->ReadSectors(c.first, c.count, false)) << c.first;
    EXPECT_FALSE(disk_->WriteSectors(c.first, c.count)) << c.first;
  }
  EXPECT_EQ(Requests(), requests);
  // More than the buffer holds is refused too.
  EXPECT_FALSE(disk_->ReadSectors(0, 129, false));
  EXPECT_EQ(Requests(), requests);
}

}  // namespace
}  // namespace rm::test
