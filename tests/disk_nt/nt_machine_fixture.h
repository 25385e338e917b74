#pragma once
// A simulated NT machine with the disk access layer on top of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "disk/nt/nt_disk_platform.h"
#include "sim/nt/sim_nt_machine.h"

namespace rm::disk {

namespace w = platform::win32;

// A drive with the given cylinder/head/sector geometry and a memory medium of that size.
inline std::shared_ptr<sim::SimDrive> ChsDrive(int64_t cylinders, uint32_t heads, uint32_t sectors,
                                               uint32_t bytes_per_sector = 512,
                                               w::DWORD media_type = w::FixedMedia) {
  auto drive = sim::MakeDrive(cylinders * heads * sectors, bytes_per_sector, media_type);
  drive->geometry.Cylinders = cylinders;
  drive->geometry.TracksPerCylinder = heads;
  drive->geometry.SectorsPerTrack = sectors;
  return drive;
}

class NtMachineTest : public ::testing::Test {
 protected:
  // Starts the disk layer on the machine as the program does and fills the table.
  bool Start(bool restrict = true, const std::string& kinds = "02A", Win9xPathFactory win9x = {}) {
    disk_ = std::make_unique<DiskAccess>(std::make_unique<NtDiskPlatform>(machine_, win9x));
    disk_->InitDiskAccess();
    return disk_->EnumerateDrives(restrict, kinds);
  }

  const DriveEntry& Entry(int k) const { return disk_->DriveTable[static_cast<size_t>(k)]; }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int k = 1; k <= disk_->DriveCount; ++k) names.push_back(Entry(k).DisplayName);
    return names;
  }

  // The handle that CreateFileA gave for `path`, or INVALID_HANDLE_VALUE.
  w::HANDLE HandleOpenedFor(const std::string& path) const {
    for (const auto& call : machine_.Opens())
      if (call.path == path) return call.result;
    return w::INVALID_HANDLE_VALUE;
  }

  // Image files of the test, removed once the machine and the layer have let go of them (Windows
  // refuses to remove a file that is still open).
  struct ImagesRemovedLast {
    std::vector<std::filesystem::path> paths;
    ~ImagesRemovedLast() {
      for (const auto& p : paths) {
        std::error_code ignored;
        std::filesystem::remove(p, ignored);
      }
    }
  } images_;
  // The machine outlives the layer, whose destructor closes the drives through it.
  sim::SimNtMachine machine_;
  std::unique_ptr<DiskAccess> disk_;
};

}  // namespace rm::disk
