// Mapping the program's buffer, reads and writes through IOS, and their completion.
#include <algorithm>
#include <cstring>
#include <functional>

#include "tests/driver/dravik_fixture.h"

namespace rm::test {
namespace {

using namespace rm::platform::vxd;

// 65,536 bytes is 16 pages of 4096 and exactly 128 sectors of 512, so one full request fills the
// whole TransferBuffer and an aligned buffer locks 16 pages.
constexpr uint32_t kBufferSize = 65536;
// 2 MB is 4096 sectors of 512, the disk end that the past-the-end read steps over.
constexpr uint32_t kImageSize = 2 * 1024 * 1024;
constexpr uint32_t kNoSignal = 100;  // ms to wait for a completion that must not come
// Program memory that still holds only this byte after a request shows that nothing was copied
// into it.
constexpr uint8_t kFill = 0x5A;      // the program buffer before a transfer

// Each test gets one 2 MB disk, added before the driver loads so that it takes slot 0, and a Win32
// event whose VxD handle goes into every issued record for the driver to signal on completion.
class DravikRequestsTest : public DravikTest {
 protected:
  void SetUp() override {
    DravikTest::SetUp();
    image_ = MakeImage("disk.img", kImageSize);
    dcb_ = kernel_->AddDisk(Disk(image_));
    event_handle_ = kernel_->OpenVxDHandle(event_);
  }

  // The program's buffer and request record, `buffer_offset` and `record_offset` bytes into
  // their first pages.
  void Allocate(uint32_t buffer_offset = 0, uint32_t record_offset = 0x100) {
    // An offset that is not 0 makes the 65,536-byte buffer span 17 pages; the default record
    // offset of 0x100 keeps the 32-byte record inside one page.
    buffer_ = kernel_->AllocProgramMemory(kBufferSize, buffer_offset);
    record_ = kernel_->AllocProgramMemory(sizeof(SectorRequest), record_offset);
    // The fill lets later checks tell bytes the driver wrote from bytes it never touched.
    ASSERT_TRUE(kernel_->ProgramWrite(buffer_, std::vector<uint8_t>(kBufferSize, kFill).data(),
                                      kBufferSize));
  }

  void Store(const SectorRequest& request) {
    ASSERT_TRUE(kernel_->ProgramWrite(record_, &request, sizeof request));
  }

  SectorRequest Record() {
    SectorRequest request{};
    EXPECT_TRUE(kernel_->ProgramRead(record_, &request, sizeof request));
    return request;
  }

  uint32_t Map() {
    // For the map request the fourth word is the buffer's length in bytes, not a sector count, and
    // the event handle is 0; a record stored with 4096 there maps only 4096 bytes.
    Store({0, 0, 0, kBufferSize, buffer_, SDRV_STATUS_PENDING, 0, 0});
    // The mapped record's address is the input, so the driver can find the request's fields again
    // when later reads and writes arrive.
    return kernel_->DeviceIoControl(SDRV_MAP_BUFFER, record_, sizeof(SectorRequest), 0, 0);
  }

  // Answers ERROR_INVALID_FUNCTION when nothing is mapped and ERROR_BUSY while IOS still holds a
  // request.
  uint32_t Unmap() { return kernel_->DeviceIoControl(SDRV_UNMAP_BUFFER, 0, 0, 0, 0); }

  // Fills the mapped record as the program does and sends the read or write.
  uint32_t Issue(uint32_t code, uint32_t start, uint32_t count, uint32_t copy,
                 uint32_t status = SDRV_STATUS_PENDING, uint32_t index = 0,
                 uint32_t in_size = sizeof(SectorRequest)) {
    // The record is rewritten in place before each call, because the driver reads the mapped
    // record and not a copy passed with the call. A status other than pending, an input shorter
    // than the record, or an empty or unused slot makes the driver answer 0 and do nothing.
    Store({index, 512, start, count, buffer_, status, event_handle_, copy});
    return kernel_->DeviceIoControl(code, record_, in_size, 0, 0);
  }

  // What an untouched image holds at `offset`, to show that no write reached the disk.
  static std::vector<uint8_t> Pattern(uint64_t offset, uint32_t bytes) {
    std::vector<uint8_t> data(bytes);
    for (uint32_t i = 0; i < bytes; ++i) data[i] = ImageByte(offset + i);
    return data;
  }

  // The IOR's buffer pointer is the driver's TransferBuffer in system memory, readable only
  // through the kernel's Peek.
  std::vector<uint8_t> TransferBuffer() {
    return System(kernel_->LastIor().IOR_buffer_ptr, kBufferSize);
  }

  std::string image_;
  LinAddr dcb_ = 0;
  rm::sim::Win32Event event_;
  uint32_t event_handle_ = 0;
  LinAddr buffer_ = 0;
  LinAddr record_ = 0;
};

TEST_F(DravikRequestsTest, ReadWithoutCopyFillsOnlyTheTransferBuffer) {
  Load();
  Allocate();
  ASSERT_EQ(Map(), 0u);
  ASSERT_EQ(Issue(SDRV_READ, 8, 128, 0), 0u);
  ASSERT_TRUE(event_.Wait(5000));
  EXPECT_EQ(Record().Status, 0u);
  // Start sector 8 is byte 4096 of the image, so the TransferBuffer must match the image from
  // there.
  EXPECT_EQ(TransferBuffer(), ImageBytes(image_, 8 * 512, kBufferSize));
  // With copy 0 the program buffer must stay all fill bytes.
  EXPECT_EQ(Program(buffer_, kBufferSize), std::vector<uint8_t>(kBufferSize, kFill));
  EXPECT_EQ(kernel_->LastIor().IOR_func, IOR_READ);

  // TransferBuffer: 16 fixed pages below 16 MB.
  const std::vector<uint32_t> pages =
      kernel_->PhysicalPagesOf(kernel_->LastIor().IOR_buffer_ptr, 16);
  ASSERT_EQ(pages.size(), 16u);
  // A physical page number at most 0xFFF lies below 0x1000 * 4096 = 16 MB.
  for (uint32_t page : pages) EXPECT_LE(page, 0xFFFu);

  EXPECT_TRUE(kernel_->WaitIdle());
  // Exactly one signal, and no request block left once the kernel is idle.
  EXPECT_EQ(event_.SetCount(), 1u);
  EXPECT_EQ(kernel_->IopBlocksLive(), 0u);
  EXPECT_EQ(Unmap(), 0u);
}

TEST_F(DravikRequestsTest, ReadWithCopyDeliversTheDataBeforeTheEvent) {
  Load();
  Allocate(4096 - 16, 4096 - 16);  // both straddle pages: only the aliases reach them whole
  ASSERT_EQ(Map(), 0u);
  ASSERT_EQ(Issue(SDRV_READ, 100, 128, 1), 0u);
  ASSERT_TRUE(event_.Wait(5000));
  EXPECT_EQ(Record().Status, 0u);
  // With copy 1 the data is already in the program's buffer when the event is seen; sector 100
  // starts at byte 51,200.
  EXPECT_EQ(Program(buffer_, kBufferSize), ImageBytes(image_, 100 * 512, kBufferSize));
  EXPECT_EQ(Unmap(), 0u);
}

TEST_F(DravikRequestsTest, WritesCarryWhatTheTransferBufferHolds) {
  Load();
  Allocate();
  ASSERT_EQ(Map(), 0u);
  // Without copy, a write after a read writes that read's bytes.
  ASSERT_EQ(Issue(SDRV_READ, 0, 128, 0), 0u);
  ASSERT_TRUE(event_.Wait(5000));
  // Copy 0 writes whatever the TransferBuffer still holds, here sectors 0 to 127 from the read, to
  // sector 1024.
  ASSERT_EQ(Issue(SDRV_WRITE, 1024, 128, 0), 0u);
  ASSERT_TRUE(event_.Wait(5000));
  EXPECT_EQ(Record().Status, 0u);
  EXPECT_EQ(kernel_->LastIor().IOR_func, IOR_WRITE);
  EXPECT_EQ(ImageBytes(image_, 1024 * 512, kBufferSize), ImageBytes(image_, 0, kBufferSize));

  // With copy, the program's buffer goes out, and comes back unchanged.
  std::vector<uint8_t> data(kBufferSize);
  // A pattern unlike ImageByte, so the written sectors can only have come from the program's
  // buffer.
  for (uint32_t i = 0; i < kBufferSize; ++i) data[i] = static_cast<uint8_t>(i * 13 + 7);
  ASSERT_TRUE(kernel_->ProgramWrite(buffer_, data.data(), kBufferSize));
  ASSERT_EQ(Issue(SDRV_WRITE, 2048, 128, 1), 0u);
  ASSERT_TRUE(event_.Wait(5000));
  EXPECT_EQ(Record().Status, 0u);
  EXPECT_EQ(ImageBytes(image_, 2048 * 512, kBufferSize), data);
  EXPECT_EQ(Program(buffer_, kBufferSize), data);
  EXPECT_EQ(Unmap(), 0u);
}

// Cases: at offset 0, 65,536 bytes lock 16 pages and the record 1; at 4080 the buffer spans 17 and
// the record, 4080 + 32 = 4112, spans 2; at 4064 the record ends exactly at 4096 and stays in 1.
// The 16 allocated pages are the TransferBuffer in every case.
TEST_F(DravikRequestsTest, MapLocksThePagesTheBufferAndRecordSpan) {
  Load();
  struct Case {
    uint32_t buffer_offset;
    uint32_t record_offset;
    uint32_t buffer_pages;
    uint32_t record_pages;
  };
  const std::vector<Case> cases = {
      {0, 0, 16, 1},
      {4096 - 16, 4096 - 16, 17, 2},
      {4096 - 16, 4096 - 32, 17, 1},
      {1, 4064, 17, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffer_offset);
    // Each case maps fresh program memory; the previous Unmap must have dropped every lock and
    // allocation for the counts to hold.
    Allocate(c.buffer_offset, c.record_offset);
    ASSERT_EQ(Map(), 0u);
    std::vector<uint32_t> sizes = kernel_->LockSizes();
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<uint32_t>{c.record_pages, c.buffer_pages}));
    EXPECT_EQ(kernel_->LockedPages(), c.buffer_pages + c.record_pages);
    EXPECT_EQ(kernel_->AllocatedPages(), 16u);
    EXPECT_EQ(Unmap(), 0u);
    EXPECT_EQ(kernel_->LockedPages(), 0u);
    EXPECT_EQ(kernel_->AllocatedPages(), 0u);
  }
}

// The block is the DCB's expansion, then 100 bytes before the IOR, the scatter/gather descriptors
// from expansion + 188, and the 8-byte request context as the last 8 bytes: 204 + expansion + 8
// per descriptor element.
TEST_F(DravikRequestsTest, RequestBlockIsLaidOutAroundTheIor) {
  struct Case {
    uint32_t expansion;
    uint32_t sg_elements;
    uint32_t block_size;
  };
  // Worked sizes: 204 + 8 * 17 = 340; 48 + 204 + 8 * 4 = 284; 204 with no expansion and no
  // elements.
  const std::vector<Case> cases = {{0, 17, 340}, {48, 4, 284}, {0, 0, 204}};
  std::vector<LinAddr> dcbs;
  for (const Case& c : cases) {
    rm::sim::DiskSpec spec = Disk(image_);
    spec.expansion_length = c.expansion;
    spec.max_sg_elements = c.sg_elements;
    // The unit number is expected back as the IOR's volume designator.
    spec.unit_number = 3;
    dcbs.push_back(kernel_->AddDisk(spec));
  }
  Load();
  Allocate(0, 4096 - 16);
  ASSERT_EQ(Map(), 0u);
  for (uint32_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.block_size);
    // Completions are held so the block is still live and can be read before IOS finishes with it.
    kernel_->HoldCompletions();
    // Index i + 1 because the fixture's disk took slot 0 and these three disks slots 1 to 3.
    ASSERT_EQ(Issue(SDRV_READ, 77, 9, 0, SDRV_STATUS_PENDING, i + 1), 0u);
    EXPECT_EQ(kernel_->LastIopSize(), c.block_size);
    const LinAddr block = kernel_->LastIopBlock();
    const LinAddr ior_address = block + c.expansion + 100;

    IOR ior{};
    ASSERT_TRUE(kernel_->Peek(ior_address, &ior, sizeof ior));
    EXPECT_EQ(ior.IOR_next, 0u);
    EXPECT_EQ(ior.IOR_func, IOR_READ);
    EXPECT_EQ(ior.IOR_flags, 0x40020C04u);
    EXPECT_NE(ior.IOR_callback, 0u);
    EXPECT_EQ(ior.IOR_start_addr[0], 77u);
    EXPECT_EQ(ior.IOR_start_addr[1], 0u);
    EXPECT_EQ(ior.IOR_xfer_count, 9u);
    // The IOR's private client field holds the IOR's offset from the start of the block.
    EXPECT_EQ(ior.IOR_private_client, c.expansion + 100);
    EXPECT_EQ(ior.IOR_sgd_lin_phys, block + c.expansion + 188);
    EXPECT_EQ(ior.IOR_num_sgds, 0);
    EXPECT_EQ(ior.IOR_vol_designtr, 3);
    uint32_t vrp = 0;
    ASSERT_TRUE(kernel_->Peek(dcbs[i] + offsetof(DCB, DCB_vrp_ptr), &vrp, 4));
    EXPECT_EQ(ior.IOR_req_vol_handle, vrp);
    // The request handle points at the request context in the block's last 8 bytes.
    EXPECT_EQ(ior.IOR_req_req_handle, block + c.block_size - 8);
    EXPECT_EQ(ior.IOR_buffer_ptr, kernel_->LastIor().IOR_buffer_ptr);

    IOP iop{};
    ASSERT_TRUE(kernel_->Peek(block + c.expansion, &iop, sizeof iop));
    EXPECT_EQ(iop.IOP_original_dcb, dcbs[i]);
    EXPECT_EQ(iop.IOP_physical_dcb, dcbs[i]);

    // RequestContext: the IOR's address and a global alias of the mapped record.
    uint32_t context[2] = {};
    ASSERT_TRUE(kernel_->Peek(ior.IOR_req_req_handle, context, sizeof context));
    EXPECT_EQ(context[0], ior_address);
    // The context's second word is a system-arena alias of the record: same offset within the page
    // and same bytes as the program sees.
    EXPECT_GE(context[1], 0xC0000000u);
    EXPECT_EQ(context[1] % 4096, record_ % 4096);
    EXPECT_EQ(System(context[1], 32), Program(record_, 32));

    kernel_->ReleaseCompletions();
    ASSERT_TRUE(event_.Wait(5000));
    EXPECT_EQ(Record().Status, 0u);
  }
  EXPECT_EQ(Unmap(), 0u);
}

TEST_F(DravikRequestsTest, IgnoredRequestsAllocateNothingAndNeverSignal) {
  kernel_->AddDisk(Disk(image_));
  Load();
  // The fixture's disk is slot 0 and the first added disk slot 1, so the disk added and removed
  // here leaves slot 2 empty.
  kernel_->RemoveDevice(kernel_->AddDisk(Disk(image_)));  // slot 2 emptied
  Allocate();
  ASSERT_EQ(Map(), 0u);
  struct Case {
    const char* what;
    uint32_t status;
    uint32_t index;
    uint32_t in_size;
  };
  const std::vector<Case> cases = {
      {"status 0 left from the previous request", 0, 0, 32},
      {"status 3", 3, 0, 32},
      {"16-byte input", SDRV_STATUS_PENDING, 0, 16},
      {"no input", SDRV_STATUS_PENDING, 0, 0},
      {"emptied slot", SDRV_STATUS_PENDING, 2, 32},
      {"slot never used", SDRV_STATUS_PENDING, 3, 32},
      {"slot 64", SDRV_STATUS_PENDING, 64, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t code : {SDRV_READ, SDRV_WRITE}) {
      // Copy is 1, so any request acted on would change the program buffer or the image; each must
      // still answer 0 and never signal.
      EXPECT_EQ(Issue(code, 0, 128, 1, c.status, c.index, c.in_size), 0u);
      EXPECT_FALSE(event_.Wait(kNoSignal));
    }
  }
  // No request block was ever created, and neither the buffer nor the image changed.
  EXPECT_EQ(kernel_->IopBlocksCreated(), 0u);
  EXPECT_EQ(Program(buffer_, kBufferSize), std::vector<uint8_t>(kBufferSize, kFill));
  EXPECT_EQ(ImageBytes(image_, 0, kBufferSize), Pattern(0, kBufferSize));
  EXPECT_EQ(Unmap(), 0u);
}

TEST_F(DravikRequestsTest, DeviceStatusReachesTheRecord) {
  Load();
  Allocate();
  ASSERT_EQ(Map(), 0u);
  // Error codes arrive with no data; success after correction arrives with it.
  kernel_->InjectStatus(dcb_, IORS_WRITE_PROTECT);
  ASSERT_EQ(Issue(SDRV_WRITE, 0, 128, 0), 0u);
  ASSERT_TRUE(event_.Wait(5000));
  EXPECT_EQ(Record().Status, IORS_WRITE_PROTECT);
  EXPECT_EQ(ImageBytes(image_, 0, 512)[1], ImageByte(1));

  kernel_->InjectStatus(dcb_, IORS_SUCCESS_WITH_ECC);
  ASSERT_EQ(Issue(SDRV_READ, 16, 128, 1), 0u);
  ASSERT_TRUE(event_.Wait(5000));
  EXPECT_EQ(Record().Status, IORS_SUCCESS_WITH_ECC);
  EXPECT_EQ(Program(buffer_, kBufferSize), ImageBytes(image_, 16 * 512, kBufferSize));

  // A read past the disk's end fails in IOS; the status says so.
  ASSERT_EQ(Issue(SDRV_READ, kImageSize / 512 - 64, 128, 0), 0u);
  ASSERT_TRUE(event_.Wait(5000));
  EXPECT_EQ(Record().Status, IORS_INVALID_SECTOR);
  EXPECT_EQ(Unmap(), 0u);
}

TEST_F(DravikRequestsTest, LateCompletionSignalsOnceAndHoldsTheMapping) {
  Load();
  Allocate();
  ASSERT_EQ(Map(), 0u);
  kernel_->HoldCompletions();
  ASSERT_EQ(Issue(SDRV_READ, 0, 128, 1), 0u);
  // The request stays outstanding after this 100 ms wait, because IOS holds it.
  EXPECT_FALSE(event_.Wait(kNoSignal));  // the caller stops waiting

  // While IOS still has the request: no second request, no unmap, no unload.
  EXPECT_EQ(Issue(SDRV_READ, 128, 128, 1), ERROR_BUSY);
  EXPECT_EQ(Unmap(), ERROR_BUSY);
  EXPECT_FALSE(kernel_->UnloadDriver());
  EXPECT_EQ(kernel_->IopBlocksCreated(), 1u);

  kernel_->ReleaseCompletions();
  ASSERT_TRUE(event_.Wait(5000));
  EXPECT_EQ(Record().Status, 0u);
  EXPECT_EQ(Program(buffer_, kBufferSize), ImageBytes(image_, 0, kBufferSize));
  EXPECT_TRUE(kernel_->WaitIdle());
  // Releasing the held completion signals once, never again.
  EXPECT_FALSE(event_.Wait(kNoSignal));
  EXPECT_EQ(event_.SetCount(), 1u);
  // Unloading with the mapping still in place releases it.
  EXPECT_TRUE(kernel_->UnloadDriver());
  EXPECT_EQ(kernel_->LockedPages(), 0u);
  EXPECT_EQ(kernel_->AllocatedPages(), 0u);
}

TEST_F(DravikRequestsTest, OutOfOrderAndOversizedCallsChangeNothing) {
  rm::sim::DiskSpec large = Disk(image_);
  large.sector_size = 4096;
  kernel_->AddDisk(large);
  // Its request block would need 204 + 8 * 8167 = 65,540 bytes, more than a 16-bit size holds.
  rm::sim::DiskSpec many_sgds = Disk(image_);
  many_sgds.max_sg_elements = 8167;
  kernel_->AddDisk(many_sgds);
  Load();
  Allocate();
  EXPECT_EQ(Unmap(), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(Issue(SDRV_READ, 0, 128, 0), ERROR_INVALID_FUNCTION);  // nothing mapped
  // A 16-byte input is shorter than the 32-byte record, and a null input address is refused the
  // same way.
  EXPECT_EQ(kernel_->DeviceIoControl(SDRV_MAP_BUFFER, record_, 16, 0, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kernel_->DeviceIoControl(SDRV_MAP_BUFFER, 0, 32, 0, 0), ERROR_INVALID_PARAMETER);
  Store({0, 0, 0, 0, buffer_, SDRV_STATUS_PENDING, 0, 0});  // an empty buffer
  EXPECT_EQ(kernel_->DeviceIoControl(SDRV_MAP_BUFFER, record_, 32, 0, 0), ERROR_INVALID_PARAMETER);
  // 0xFFFF8000 + 0x10000 is 0x1_0000_7FFF, past the end of the 32-bit address space.
  Store({0, 0, 0, kBufferSize, 0xFFFF8000, SDRV_STATUS_PENDING, 0, 0});  // wraps at 4 GB
  EXPECT_EQ(kernel_->DeviceIoControl(SDRV_MAP_BUFFER, record_, 32, 0, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kernel_->AllocatedPages(), 0u);
  EXPECT_EQ(kernel_->LockedPages(), 0u);

  ASSERT_EQ(Map(), 0u);
  EXPECT_EQ(Map(), ERROR_INVALID_FUNCTION);  // the first mapping stays
  // 16 buffer pages plus 1 record page; the refused second Map added none.
  EXPECT_EQ(kernel_->LockedPages(), 17u);
  EXPECT_EQ(kernel_->AllocatedPages(), 16u);

  // More sectors than TransferBuffer holds: 129 of 512 bytes, 17 of 4096.
  EXPECT_EQ(Issue(SDRV_READ, 0, 129, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Issue(SDRV_WRITE, 0, 17, 0, SDRV_STATUS_PENDING, 1), ERROR_INVALID_PARAMETER);
  // 0x80000001 sectors times 512 is 0x1_0000_0200, whose low 32 bits are only 512, yet the count
  // is refused.
  EXPECT_EQ(Issue(SDRV_READ, 0, 0x80000001, 0), ERROR_INVALID_PARAMETER);
  // Slot 2 is the disk with 8167 elements, whose block size does not fit; it is refused before a
  // block is created.
  EXPECT_EQ(Issue(SDRV_READ, 0, 1, 0, SDRV_STATUS_PENDING, 2), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(event_.Wait(kNoSignal));
  EXPECT_EQ(kernel_->IopBlocksCreated(), 0u);
  // Slot 1 has 4096-byte sectors: 16 of them are exactly 65,536 bytes and fit.
  ASSERT_EQ(Issue(SDRV_READ, 0, 16, 1, SDRV_STATUS_PENDING, 1), 0u);
  ASSERT_TRUE(event_.Wait(5000));
  EXPECT_EQ(Program(buffer_, kBufferSize), ImageBytes(image_, 0, kBufferSize));

  EXPECT_EQ(Unmap(), 0u);
  EXPECT_EQ(Unmap(), ERROR_INVALID_FUNCTION);
}

// A buffer mapped shorter than 65,536 bytes: copies in and out move only the mapped bytes and
// never reach the memory behind them.
TEST_F(DravikRequestsTest, ShortMappingLimitsTheCopiesToTheMappedBytes) {
  Load();
  Allocate();
  Store({0, 0, 0, 4096, buffer_, SDRV_STATUS_PENDING, 0, 0});
  ASSERT_EQ(kernel_->DeviceIoControl(SDRV_MAP_BUFFER, record_, 32, 0, 0), 0u);
  // One page for the 4096 mapped bytes and one for the record.
  EXPECT_EQ(kernel_->LockedPages(), 2u);
  ASSERT_EQ(Issue(SDRV_READ, 8, 8, 1), 0u);
  ASSERT_TRUE(event_.Wait(5000));
  EXPECT_EQ(Record().Status, 0u);
  std::vector<uint8_t> expected = ImageBytes(image_, 8 * 512, 4096);
  expected.resize(kBufferSize, kFill);
  // Only the first 4096 bytes get the image data; the rest keeps the fill, untouched by the copy.
  EXPECT_EQ(Program(buffer_, kBufferSize), expected);
  EXPECT_EQ(Unmap(), 0u);
}

TEST_F(DravikRequestsTest, FailedAllocationOrLockLeavesNothingMapped) {
  Load();
  Allocate();
  struct Case {
    const char* what;
    std::function<void(rm::sim::SimKernel&)> inject;
  };
  // Each injection fails one step of Map; afterwards no pages may stay allocated or locked, so the
  // earlier steps must have been undone.
  const std::vector<Case> cases = {
      {"TransferBuffer", [](rm::sim::SimKernel& k) { k.FailPageAllocations(1); }},
      {"buffer lock", [](rm::sim::SimKernel& k) { k.FailPageLocks(1); }},
      {"record lock", [](rm::sim::SimKernel& k) { k.FailPageLocks(1, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.inject(*kernel_);
    EXPECT_EQ(Map(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(kernel_->AllocatedPages(), 0u);
    EXPECT_EQ(kernel_->LockedPages(), 0u);
    // Nothing is mapped, so nothing is transferred into or out of missing memory.
    EXPECT_EQ(Issue(SDRV_READ, 0, 128, 1), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(kernel_->IopBlocksCreated(), 0u);
    EXPECT_EQ(Unmap(), ERROR_INVALID_FUNCTION);
  }
  // The injected failures are used up, so the same Map now succeeds.
  ASSERT_EQ(Map(), 0u);
  EXPECT_EQ(Unmap(), 0u);
}

TEST_F(DravikRequestsTest, NoRequestBlockMeansNothingIssued) {
  Load();
  Allocate();
  ASSERT_EQ(Map(), 0u);
  kernel_->FailIopCreates(1);
  EXPECT_EQ(Issue(SDRV_READ, 0, 128, 1), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(event_.Wait(kNoSignal));
  // With no block the request never reached IOS: the status stays pending and the buffer keeps its
  // fill.
  EXPECT_EQ(Record().Status, SDRV_STATUS_PENDING);
  EXPECT_EQ(Program(buffer_, kBufferSize), std::vector<uint8_t>(kBufferSize, kFill));
  // The next request finds a block and goes through.
  ASSERT_EQ(Issue(SDRV_READ, 0, 128, 1), 0u);
  ASSERT_TRUE(event_.Wait(5000));
  EXPECT_EQ(Record().Status, 0u);
  EXPECT_EQ(Unmap(), 0u);
}

}  // namespace
}  // namespace rm::test
