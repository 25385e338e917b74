// A drive given by its device path (rotamark-cli's DRIVE), on a simulated NT machine: opened as the
// list opens it, listed whatever the kind filter says, refused with a reason otherwise.
#include <string>

#include "tests/disk_nt/nt_machine_fixture.h"

namespace rm::disk {
namespace {

class NtDevicePathTest : public NtMachineTest {
 protected:
  // A fresh layer on the machine with nothing listed, then the path added.
  bool Add(const std::string& path, int32_t sector_size = 0) {
    disk_ = std::make_unique<DiskAccess>(std::make_unique<NtDiskPlatform>(machine_));
    disk_->InitDiskAccess();
    error_.clear();
    auto& nt = dynamic_cast<NtDiskPlatform&>(disk_->Platform());
    return nt.AddDevicePath(*disk_, path, sector_size, &error_);
  }
  std::string error_;
};

TEST_F(NtDevicePathTest, OpensAsTheListDoesWhateverTheKind) {
  machine_.AddPhysicalDrive(3, ChsDrive(16383, 16, 63));
  machine_.AddLetter('E', w::DRIVE_REMOVABLE, sim::MakeDrive(196'608, 512, w::RemovableMedia));
  machine_.AddLetter('F', w::DRIVE_CDROM, sim::MakeDrive(1'000'000, 2048, w::RemovableMedia));
  machine_.AddFloppy('A', std::make_shared<sim::SimDrive>());  // no disk in it

  const struct {
    const char* path;
    const char* name;
    const char* partition_info;
    w::DWORD access;
  } cases[] = {
      {"\\\\.\\PhysicalDrive3", "PhysicalDrive3 8.5gb", "", w::GENERIC_READ | w::GENERIC_WRITE},
      {"\\\\.\\e:", "Removable 0.1gb", "E", w::GENERIC_READ},
      {"\\\\.\\F:", "Drive 2.0gb", "F", w::GENERIC_READ},  // kind 5: not in the list's kinds
      {"\\\\.\\A:", "Floppy Drive", "", w::GENERIC_READ | w::GENERIC_WRITE},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Add(c.path)) << c.path << ": " << error_;
    ASSERT_EQ(disk_->DriveCount, 1) << c.path;
    EXPECT_EQ(Entry(1).DisplayName, c.name) << c.path;
    EXPECT_EQ(Entry(1).PartitionInfo, c.partition_info) << c.path;
    EXPECT_EQ(Entry(1).Path, c.path);
    EXPECT_EQ(machine_.Opens().back().path, c.path);
    EXPECT_EQ(machine_.Opens().back().access, c.access) << c.path;
    EXPECT_EQ(w::HANDLE{Entry(1).DeviceHandle}, machine_.Opens().back().result) << c.path;
  }
  disk_.reset();
  EXPECT_EQ(machine_.OpenHandleCount(), 0u);
}

TEST_F(NtDevicePathTest, RefusedWithTheReason) {
  machine_.AddLetter('C', w::DRIVE_FIXED, sim::MakeDrive(1000));
  auto locked = sim::MakeDrive(1000);
  locked->deny_write_access = true;
  machine_.AddPhysicalDrive(1, locked);

  const struct {
    const char* path;
    int32_t sector_size;
    const char* reason;
  } cases[] = {
      {"\\\\.\\C:", 0, "is not a removable or CD-ROM drive"},
      {"\\\\.\\PhysicalDrive5", 0, "no such drive or file"},
      {"\\\\.\\PhysicalDrive1", 0, "administrators"},
      {"\\\\.\\PhysicalDrive1", 1000, "multiple of 512"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Add(c.path, c.sector_size)) << c.path;
    EXPECT_NE(error_.find(c.reason), std::string::npos) << c.path << ": " << error_;
    EXPECT_EQ(disk_->DriveCount, 0) << c.path;
  }
  EXPECT_EQ(machine_.OpenHandleCount(), 0u);
}

}  // namespace
}  // namespace rm::disk
