// IOS events and the device table: which DCBs the driver records, how slots empty, and the
// assertion texts it writes to the debug output.
#include <fstream>
#include <optional>
#include <string>

#include "tests/driver/dravik_fixture.h"

namespace rm::test {
namespace {

using namespace rm::platform::vxd;

// The assertion message for `check`, with the line of the driver's source that makes the check.
std::string AssertionText(const std::string& check) {
  std::ifstream source(DRAVIK_SOURCE);
  std::string line;
  std::string call("DRAVIK_ASSERT(");
  call += check;
  call += ");";
  for (int number = 1; std::getline(source, line); ++number) {
    if (line.find(call) != std::string::npos) {
      std::string text("Assertion failure in dravik, line ");
      text += std::to_string(number);
      text += ": ";
      text += check;
      text += "\r\n";
      return text;
    }
  }
  ADD_FAILURE() << "no check " << check << " in " << DRAVIK_SOURCE;
  return {};
}

class DravikDevicesTest : public DravikTest {
 protected:
  uint32_t Count() {
    const LinAddr out = Words({0xFFFFFFFF});
    EXPECT_EQ(kernel_->DeviceIoControl(SDRV_GET_DEVICE_COUNT, 0, 0, out, 4), 0u);
    return ProgramWord(out);
  }
  // The devnode in slot `index`, or nothing when the query fails.
  std::optional<uint32_t> DevNode(uint32_t index) {
    const LinAddr out = Words({0});
    if (Query(SDRV_GET_DEVNODE, index, out, 4) != 0) return std::nullopt;
    return ProgramWord(out);
  }
  LinAddr AddDisk(uint32_t dev_node) {
    rm::sim::DiskSpec spec = Disk(image_);
    spec.dev_node = dev_node;
    return kernel_->AddDisk(spec);
  }
  void SetUp() override {
    DravikTest::SetUp();
    image_ = MakeImage("disk.img", 4096);
  }
  std::string image_;
};

TEST_F(DravikDevicesTest, RecordsPhysicalDevicesReportedAtRegistrationAndLater) {
  const LinAddr first = AddDisk(0x100);
  kernel_->AddLogicalDcb(first);  // a volume on the first disk, reported at registration
  AddDisk(0x101);
  Load();
  EXPECT_EQ(Count(), 2u);
  EXPECT_EQ(DevNode(0), 0x100u);
  EXPECT_EQ(DevNode(1), 0x101u);
  EXPECT_EQ(kernel_->SendEvent(AEP_BOOT_COMPLETE), AEP_SUCCESS);

  // While loaded: a logical DCB is answered 0 and ignored, a new disk is appended.
  EXPECT_EQ(kernel_->SendEvent(AEP_CONFIG_DCB, kernel_->AddLogicalDcb(first)), AEP_SUCCESS);
  EXPECT_EQ(Count(), 2u);
  AddDisk(0x102);
  EXPECT_EQ(Count(), 3u);
  EXPECT_EQ(DevNode(2), 0x102u);
}

TEST_F(DravikDevicesTest, UnconfiguredSlotStaysEmptyAndCountedAndIsNotReused) {
  const LinAddr first = AddDisk(0x100);
  AddDisk(0x101);
  Load();
  kernel_->RemoveDevice(first);
  EXPECT_EQ(Count(), 2u);
  EXPECT_EQ(DevNode(0), std::nullopt);
  EXPECT_EQ(DevNode(1), 0x101u);
  const LinAddr type = Words({0});
  EXPECT_EQ(Query(SDRV_GET_DEVICE_TYPE, 0, type, 4), 87u);
  EXPECT_EQ(ProgramWord(type), 255u);

  // The disk comes back with a new DCB: a new index at the end, the old one stays empty.
  AddDisk(0x100);
  EXPECT_EQ(Count(), 3u);
  EXPECT_EQ(DevNode(0), std::nullopt);
  EXPECT_EQ(DevNode(2), 0x100u);
  // The same DCB reported twice is recorded twice, and one unconfigure empties both slots.
  const LinAddr again = AddDisk(0x103);
  EXPECT_EQ(kernel_->SendEvent(AEP_CONFIG_DCB, again), AEP_SUCCESS);
  EXPECT_EQ(Count(), 5u);
  EXPECT_EQ(kernel_->SendEvent(AEP_UNCONFIG_DCB, again), AEP_SUCCESS);
  EXPECT_EQ(DevNode(3), std::nullopt);
  EXPECT_EQ(DevNode(4), std::nullopt);
  EXPECT_EQ(DevNode(1), 0x101u);
}

TEST_F(DravikDevicesTest, SixtyFifthDeviceIsIgnored) {
  const LinAddr first = AddDisk(0x100);
  Load();
  for (int i = 1; i < 64; ++i) ASSERT_EQ(kernel_->SendEvent(AEP_CONFIG_DCB, first), AEP_SUCCESS);
  EXPECT_EQ(Count(), 64u);
  AddDisk(0x200);  // reported to the full table
  EXPECT_EQ(kernel_->SendEvent(AEP_CONFIG_DCB, AddDisk(0x201)), AEP_SUCCESS);
  EXPECT_EQ(Count(), 64u);
  EXPECT_EQ(DevNode(63), 0x100u);
  EXPECT_EQ(DevNode(64), std::nullopt);
}

TEST_F(DravikDevicesTest, WithoutDevicesBootCompleteFailsAndUnloadIsQuiet) {
  Load();
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(kernel_->SendEvent(AEP_BOOT_COMPLETE), AEP_FAILURE);
  EXPECT_TRUE(kernel_->UnloadDriver());
  EXPECT_EQ(kernel_->DebugOutput(), "");
  // Once unloaded, IOS no longer calls the driver: events find no registration.
  EXPECT_EQ(kernel_->SendEvent(AEP_BOOT_COMPLETE), AEP_FAILURE);
  AddDisk(0x100);
}

TEST_F(DravikDevicesTest, EventsAnswerFromTheEventTable) {
  AddDisk(0x100);
  Load();
  const std::string table_assertion = AssertionText("aep->AEP_func < arraysize(evproc)");
  struct Case {
    uint16_t func;
    uint16_t result;
    bool asserts;
  };
  const std::vector<Case> cases = {
      {AEP_INITIALIZE, AEP_SUCCESS, false},
      {1, AEP_FAILURE, false},
      {5, AEP_FAILURE, false},
      {23, AEP_FAILURE, false},
      {24, AEP_FAILURE, true},
      {30, AEP_FAILURE, true},
      {0xFFFF, AEP_FAILURE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.func);
    const size_t before = kernel_->DebugOutput().size();
    EXPECT_EQ(kernel_->SendEvent(c.func), c.result);
    const std::string written = kernel_->DebugOutput().substr(before);
    EXPECT_EQ(written, c.asserts ? table_assertion : "");
  }

  // With a device ever recorded, AEP_UNINITIALIZE asserts that the table is empty.
  const size_t before = kernel_->DebugOutput().size();
  EXPECT_EQ(kernel_->SendEvent(AEP_UNINITIALIZE), AEP_SUCCESS);
  EXPECT_EQ(kernel_->DebugOutput().substr(before), AssertionText("ndevices == 0"));
}

}  // namespace
}  // namespace rm::test
