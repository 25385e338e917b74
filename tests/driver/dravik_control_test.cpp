// The driver's module facts, control procedure and the answers of every control code.
#include <cstring>

#include "tests/driver/dravik_fixture.h"

namespace rm::test {
namespace {

using namespace rm::platform::vxd;

// Packs 32-bit words into bytes in host order, so on a little-endian host Bytes({5, 1}) is the
// 8-byte value 2^32 + 5, low word first.
std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), std::data(words), bytes.size());
  return bytes;
}

// The characters alone, with no terminating NUL, so only the identity's visible text is expected
// and every byte after it must stay untouched.
std::vector<uint8_t> Text(const std::string& text) {
  return {text.begin(), text.end()};
}

TEST_F(DravikTest, ModuleDescribesItselfAndRegistersWithIos) {
  const DDB& ddb = rm::driver::DRAVIK_DDB;
  EXPECT_EQ(std::string(ddb.DDB_Name, 8), "DRAVIK  ");
  EXPECT_EQ(ddb.DDB_SDK_Version, 0x0400);
  EXPECT_EQ(ddb.DDB_Req_Device_Number, 0);
  EXPECT_EQ(ddb.DDB_Dev_Major_Version, 1);
  EXPECT_EQ(ddb.DDB_Dev_Minor_Version, 0);
  EXPECT_EQ(ddb.DDB_Flags, 0);
  EXPECT_EQ(ddb.DDB_Init_Order, 0x80000000u);
  EXPECT_EQ(ddb.DDB_V86_API_Proc, nullptr);
  EXPECT_EQ(ddb.DDB_PM_API_Proc, nullptr);
  EXPECT_EQ(ddb.DDB_Service_Table_Ptr, nullptr);
  EXPECT_EQ(ddb.DDB_Win32_Service_Table, nullptr);
  EXPECT_STREQ(rm::driver::kModuleDescription, "Read function test");

  // The DRP is read only after Load, because registration with IOS is what fills its result and
  // its ILB service routine.
  Load();
  const auto* drp = static_cast<const DRP*>(ddb.DDB_Reference_Data);
  ASSERT_NE(drp, nullptr);
  EXPECT_EQ(std::string(drp->DRP_eyecatch_str, 8), "XXXXXXXX");
  EXPECT_EQ(drp->DRP_LGN, 0x00001000u);
  EXPECT_EQ(std::string(drp->DRP_ascii_name, 16), std::string("Sample VSD\0\0\0\0\0\0", 16));
  EXPECT_EQ(drp->DRP_revision, 0);
  EXPECT_EQ(drp->DRP_feature_code, 0u);
  EXPECT_EQ(drp->DRP_if_requirements, 0);
  EXPECT_EQ(drp->DRP_bus_type, 0);
  EXPECT_EQ(drp->DRP_reference_data, 0u);
  EXPECT_EQ(drp->DRP_reg_result, DRP_REMAIN_RESIDENT);  // written by IOS
  ASSERT_NE(drp->DRP_ilb, nullptr);
  EXPECT_NE(drp->DRP_ilb->ILB_service_rtn, 0u);  // filled by IOS at registration

  // Messages the driver has no use for succeed; so does a second open and close.
  EXPECT_EQ(kernel_->SendControl(0x05), VXD_SUCCESS);
  EXPECT_EQ(kernel_->SendControl(0x1F), VXD_SUCCESS);
}

TEST_F(DravikTest, ControlCodesAnswerAsTheProtocolFixes) {
  const std::string image = MakeImage("disk.img", 65536);
  rm::sim::DiskSpec narrow = Disk(image);
  // A count above 2^32 makes the 8-byte answer carry both words: low 5, high 1.
  narrow.sector_count = (uint64_t{1} << 32) + 5;
  narrow.max_sg_elements = 16;
  narrow.dmd_flags = 0x14;
  narrow.dev_node = 0x00001234;
  const LinAddr dcb0 = kernel_->AddDisk(narrow);
  rm::sim::DiskSpec wide = Disk(image);
  wide.max_sg_elements = 64;
  wide.device_type = DCB_TYPE_CDROM;
  kernel_->AddDisk(wide);
  // Added before Load and removed after it, so slot 2 is an emptied slot while slot 3 was never
  // used; the table expects the same answers from both.
  const LinAddr gone = kernel_->AddDisk(Disk(image));
  Load();
  kernel_->RemoveDevice(gone);

  const std::vector<uint8_t> identity = Text("ROTA    SIMDISK         1.0 ");
  // The 808 bytes starting 308 bytes into the first device's DCB, which is what SDRV_GET_DCB_DATA
  // must copy out whole.
  const std::vector<uint8_t> dcb_data = System(dcb0 + 308, 808);
  // Marks a case sent with no input buffer: null pointer and zero length.
  constexpr int kNoInput = -1;
  constexpr uint32_t kMinus1 = 0xFFFFFFFF;

  struct Case {
    const char* what;
    uint32_t code;
    int index;  // DeviceIndex in a 4-byte input, or kNoInput
    uint32_t out_size;
    uint32_t answer;
    std::vector<uint8_t> written;  // the output's first bytes; the rest stays untouched
    bool reports_bytes = false;    // 4 stored through lpcbBytesReturned
  };
  // Short outputs, missing input and bad slots all answer 87 and write nothing, except a type
  // query for a bad slot, which still writes 255. Unknown codes answer 1. Only the count reports
  // its byte count.
  const std::vector<Case> cases = {
      {"count, 8-byte output", SDRV_GET_DEVICE_COUNT, kNoInput, 8, 0, Bytes({3}), true},
      {"count, 4-byte output", SDRV_GET_DEVICE_COUNT, kNoInput, 4, 0, Bytes({3}), true},
      {"count, 3-byte output", SDRV_GET_DEVICE_COUNT, kNoInput, 3, 87, {}},
      {"count, no output", SDRV_GET_DEVICE_COUNT, kNoInput, 0, 87, {}},
      {"version", SDRV_GET_VERSION, kNoInput, 4, 0, Bytes({259})},
      {"version, 3-byte output", SDRV_GET_VERSION, kNoInput, 3, 87, {}},
      {"type of a disk", SDRV_GET_DEVICE_TYPE, 0, 4, 0, Bytes({0})},
      {"type of a CD-ROM", SDRV_GET_DEVICE_TYPE, 1, 4, 0, Bytes({5})},
      {"type of an emptied slot", SDRV_GET_DEVICE_TYPE, 2, 4, 87, Bytes({255})},
      {"type of a slot never used", SDRV_GET_DEVICE_TYPE, 3, 4, 87, Bytes({255})},
      {"type of slot 64", SDRV_GET_DEVICE_TYPE, 64, 4, 87, Bytes({255})},
      {"type of slot 0xFFFFFFFE", SDRV_GET_DEVICE_TYPE, -2, 4, 87, Bytes({255})},
      {"type, 3-byte output", SDRV_GET_DEVICE_TYPE, 0, 3, 87, {}},
      {"type, no input", SDRV_GET_DEVICE_TYPE, kNoInput, 4, 87, {}},
      {"identity, 100 bytes", SDRV_GET_IDENTITY, 0, 100, 0, identity},
      {"identity, 99 bytes", SDRV_GET_IDENTITY, 0, 99, 87, {}},
      {"identity of an emptied slot", SDRV_GET_IDENTITY, 2, 100, 87, {}},
      {"DCB data, 808 bytes", SDRV_GET_DCB_DATA, 0, 808, 0, dcb_data},
      {"DCB data, 807 bytes", SDRV_GET_DCB_DATA, 0, 807, 87, {}},
      {"sector count beyond 2^32", SDRV_GET_SECTOR_COUNT, 0, 8, 0, Bytes({5, 1})},
      {"sector count, 7 bytes", SDRV_GET_SECTOR_COUNT, 0, 7, 87, {}},
      {"devnode", SDRV_GET_DEVNODE, 0, 4, 0, Bytes({0x1234})},
      {"devnode of slot 1000", SDRV_GET_DEVNODE, 1000, 4, 87, {}},
      {"DMD flags", SDRV_GET_DMD_FLAGS, 0, 4, 0, Bytes({0x14})},
      {"DMD flags, no input", SDRV_GET_DMD_FLAGS, kNoInput, 4, 87, {}},
      {"max transfer, 16 elements", SDRV_GET_MAX_TRANSFER, 0, 4, 0, Bytes({65536})},
      {"max transfer, 64 elements", SDRV_GET_MAX_TRANSFER, 1, 4, 0, Bytes({131072})},
      {"max transfer of an emptied slot", SDRV_GET_MAX_TRANSFER, 2, 4, 87, {}},
      {"open", DIOC_OPEN, kNoInput, 0, 0, {}},
      {"close", kMinus1, kNoInput, 0, 0, {}},
      {"code 7", 7, kNoInput, 4, 1, {}},
      {"code 8", 8, 0, 4, 1, {}},
      {"code 9", 9, kNoInput, 4, 1, {}},
      {"code 13", 13, kNoInput, 4, 1, {}},
      {"code 18", 18, 0, 4, 1, {}},
      {"code 0x10000", 0x10000, kNoInput, 4, 1, {}},
  };

  constexpr uint32_t kRoom = 1024;
  constexpr uint8_t kUntouched = 0xEE;
  // Each case gets a fresh 1024-byte output filled with 0xEE and a bytes-returned word preset to
  // 0xDEADBEEF, so any stray write or stored count shows against the expected bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LinAddr out = kernel_->AllocProgramMemory(kRoom);
    ASSERT_TRUE(kernel_->ProgramWrite(out, std::vector<uint8_t>(kRoom, kUntouched).data(), kRoom));
    const LinAddr returned = Words({0xDEADBEEF});
    // The index goes in as one 4-byte word; negative indices wrap, so -2 is sent as 0xFFFFFFFE.
    const LinAddr in = c.index == kNoInput ? 0 : Words({static_cast<uint32_t>(c.index)});
    const uint32_t answer = kernel_->DeviceIoControl(
        c.code, in, in == 0 ? 0 : 4, c.out_size == 0 ? 0 : out, c.out_size, returned);
    EXPECT_EQ(answer, c.answer);
    std::vector<uint8_t> expected = c.written;
    expected.resize(kRoom, kUntouched);
    EXPECT_EQ(Program(out, kRoom), expected);
    EXPECT_EQ(ProgramWord(returned), c.reports_bytes ? 4u : 0xDEADBEEFu);
  }
}

// The answer is the smaller, compared as signed 32-bit words, of max_xfer_len and the element
// count times 4096. For example, 16 elements give 65536, below 131072; 64 give 262144, so 131072
// wins. 0x80000 elements wrap to 0x80000000, which is negative and smaller than 65536. 0x100000
// elements wrap to 0.
TEST_F(DravikTest, MaxTransferComparesAsSignedWords) {
  const std::string image = MakeImage("disk.img", 4096);
  struct Case {
    uint32_t max_xfer_len;
    uint32_t max_sg_elements;
    uint32_t answer;
  };
  // An unlimited length (-1) is the smaller signed number; so is a wrapped element product.
  const std::vector<Case> cases = {
      {131072, 16, 65536},          {131072, 64, 131072}, {0xFFFFFFFF, 16, 0xFFFFFFFF},
      {65536, 0x80000, 0x80000000}, {65536, 0x100000, 0}, {4096, 1, 4096},
  };
  // One device per case, added in order, so case i is device index i when queried below.
  for (const Case& c : cases) {
    rm::sim::DiskSpec spec = Disk(image);
    spec.max_xfer_len = c.max_xfer_len;
    spec.max_sg_elements = c.max_sg_elements;
    kernel_->AddDisk(spec);
  }
  Load();
  // Each query names device i in its input and must succeed with answer 0 before its output word
  // is checked.
  for (uint32_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const LinAddr out = Words({0});
    EXPECT_EQ(Query(SDRV_GET_MAX_TRANSFER, i, out, 4), 0u);
    EXPECT_EQ(ProgramWord(out), cases[i].answer);
  }
}

}  // namespace
}  // namespace rm::test
