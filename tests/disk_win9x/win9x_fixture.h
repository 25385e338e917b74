#pragma once
// A simulated Windows 95/98 machine with image-backed disks and the program's disk layer on it.
// Every test ends by closing the layer (which unloads the driver) and asking the machine's kernel
// for anything left behind: request blocks, page allocations, locks, faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "disk/disk_access.h"
#include "disk/nt/nt_disk_platform.h"
#include "disk/win9x/win9x_disk_platform.h"
#include "platform/clock.h"
#include "sim/win9x/sim_win9x_machine.h"
#include "tests/fixtures/images/image_files.h"

namespace rm::test {

namespace w = platform::win32;
namespace vxd = platform::vxd;
using platform::vxd::LinAddr;

// Byte i of every test image.
inline uint8_t ImageByte(uint64_t i) {
  return static_cast<uint8_t>((i >> 9) * 7 + i * 3);
}

class Win9xTest : public ::testing::Test {
 protected:
  void SetUp() override {
    images_ = std::make_unique<ImageFiles>("win9x");
    dir_ = images_->Dir();
    machine_ = std::make_unique<sim::SimWin9xMachine>(&clock_);
  }

  void TearDown() override {
    EndProgram();
    images_.reset();
  }

  // The program ends: its disk layer goes, the driver must be unloaded and nothing left behind.
  void EndProgram() {
    if (!machine_) return;
    disk_.reset();
    EXPECT_FALSE(machine_->DriverLoaded());
    EXPECT_EQ(machine_->OpenHandles(), 0u);
    EXPECT_EQ(machine_->OpenKeys(), 0u);
    EXPECT_EQ(machine_->Finish(), "");
    machine_.reset();
  }

  // A fresh machine for the next case of a table.
  void NewMachine() {
    EndProgram();
    machine_ = std::make_unique<sim::SimWin9xMachine>(&clock_);
  }

  // An image file of `bytes` holding ImageByte(i) at offset i.
  std::string MakeImage(const std::string& name, uint32_t bytes) {
    return images_->Make(name, bytes, ImageByte);
  }

  std::vector<uint8_t> ImageBytes(const std::string& path, uint64_t offset, uint32_t bytes) {
    return ImageFiles::Read(path, offset, bytes);
  }

  // A disk of device type `type` on a 1 MiB image of its own.
  sim::DiskSpec Disk(uint32_t devnode, uint8_t type = vxd::DCB_TYPE_DISK) {
    sim::DiskSpec spec;
    spec.image = MakeImage("disk" + std::to_string(devnode), 1 << 20);
    spec.device_type = type;
    spec.dev_node = devnode;
    spec.vendor = "ROTA";
    spec.product = "SIMDISK";
    spec.revision = "1.0";
    return spec;
  }

  // InitDiskAccess and EnumerateDrives as the program's start does them.
  bool Start(bool restrict = true, const std::string& kinds = "02A") {
    // The Windows path with its 95/98 branch, as the machine builds it; the branch is kept at
    // hand so tests can look at its request record.
    disk::Win9xPathFactory factory = [this](w::Win32Api& api) {
      auto path = machine_->PathFactory()(api);
      path_ = static_cast<disk::Win9xDiskPlatform*>(path.get());
      return path;
    };
    disk_ = std::make_unique<disk::DiskAccess>(
        std::make_unique<disk::NtDiskPlatform>(*machine_, std::move(factory)));
    disk_->InitDiskAccess();
    return disk_->EnumerateDrives(restrict, kinds);
  }

  const disk::DriveEntry& Entry(int k) { return disk_->DriveTable[static_cast<size_t>(k)]; }

  platform::SimClock clock_{1'000'000'000};
  std::unique_ptr<ImageFiles> images_;
  std::filesystem::path dir_;
  std::unique_ptr<sim::SimWin9xMachine> machine_;
  std::unique_ptr<disk::DiskAccess> disk_;
  disk::Win9xDiskPlatform* path_ = nullptr;
};

}  // namespace rm::test
