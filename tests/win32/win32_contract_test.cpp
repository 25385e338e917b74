// The disk contract on the Windows NT family path over the system's own Win32 calls, run under
// Wine: an image file linked into the prefix as \\.\PHYSICALDRIVE0 (with_drives.sh). Wine answers
// no disk control code for an image; GeometryAnsweringApi gives the sector size and a blank layout.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "disk/nt/nt_disk_platform.h"
#include "platform/win32/win32_api.h"
#include "tests/disk_contract/disk_contract_suite.h"
#include "tests/win32/geometry_answering_api.h"
#include "tests/win32/image_file.h"

namespace rm::contract {
namespace {

namespace w = platform::win32;

struct Win32Bench {
  static constexpr bool kHoldsData = true;
  ~Win32Bench() {
    disk.reset();  // closes the drive, so its image can go
    if (!path.empty()) test::image::Remove(path);
  }
  bool Start(int64_t sectors, int32_t sector_size, std::string*) {
    const char* folder = std::getenv("ROTAMARK_DRIVE_FOLDER");
    if (folder == nullptr) {
      ADD_FAILURE() << "run through tests/win32/with_drives.sh";
      return false;
    }
    path = std::string(folder) + "\\drive0.img";
    if (!test::image::Create(path, sectors * sector_size)) {
      ADD_FAILURE() << "cannot make " << path;
      return false;
    }
    api = std::make_unique<test::GeometryAnsweringApi>(w::SystemWin32Api(),
                                                       static_cast<w::DWORD>(sector_size));
    api->AnswerLayout(std::vector<w::BYTE>{});
    disk = std::make_unique<disk::DiskAccess>(std::make_unique<disk::NtDiskPlatform>(*api));
    disk->InitDiskAccess();
    return disk->EnumerateDrives(true, "02A");
  }
  disk::DiskAccess& Disk() { return *disk; }
  void Put(int64_t offset, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(test::image::WriteAt(path, offset, bytes)) << offset;
  }
  std::vector<uint8_t> Get(int64_t offset, size_t length) {
    return test::image::ReadAt(path, offset, length);
  }

  std::string path;
  std::unique_ptr<test::GeometryAnsweringApi> api;  // outlives the layer, which closes through it
  std::unique_ptr<disk::DiskAccess> disk;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Win32, DiskContract, ::testing::Types<Win32Bench>);

}  // namespace rm::contract
