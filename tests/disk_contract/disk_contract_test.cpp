// The disk contract on the simulated drive, the simulated NT machine, the simulated Windows 95/98
// machine through the driver, and on Linux an image file and a loop device.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/nt/nt_disk_platform.h"
#include "platform/clock.h"
#include "sim/nt/sim_nt_machine.h"
#include "sim/win9x/sim_win9x_machine.h"
#include "tests/disk_contract/disk_contract_suite.h"
#include "tests/fixtures/images/image_files.h"
#include "tests/fixtures/simdrive/sim_drive.h"
#ifndef _WIN32
#include "disk/linux/linux_disk.h"
#include "tests/fixtures/loop/loop_device.h"
#endif

namespace rm::contract {
namespace {

// A sparse image file of `bytes` in the test's own folder, read and written in place.
class SparseImage {
 public:
  SparseImage() : files_("contract") {}
  // The descriptor is closed only when Make got one, since fd_ stays -1 until then. A descriptor
  // left open by a failed ftruncate is also closed here.
  ~SparseImage() {
    if (fd_ >= 0) ::close(fd_);
  }
  // O_TRUNC empties any earlier file and ftruncate then extends it to exactly `bytes`, so every
  // byte reads as zero until written. The bench Start methods pass their skip string as `error`,
  // so a failure here becomes the reason Start returns false.
  bool Make(int64_t bytes, std::string* error) {
    path_ = (files_.Dir() / "drive.img").string();
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0 || ::ftruncate(fd_, bytes) != 0) {
      *error = "cannot make " + path_;
      return false;
    }
    return true;
  }
  // ASSERT_EQ returns from Put at once on a short write. fsync then pushes each write to the file
  // itself rather than leaving it only in the cache.
  void Put(int64_t offset, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), offset),
              static_cast<ssize_t>(bytes.size()));
    ::fsync(fd_);
  }
  // A short read is recorded as a failure, yet the full-length vector is still returned, with
  // zeros past whatever was read.
  std::vector<uint8_t> Get(int64_t offset, size_t length) {
    std::vector<uint8_t> bytes(length);
    EXPECT_EQ(::pread(fd_, bytes.data(), length, offset), static_cast<ssize_t>(length));
    return bytes;
  }
  const std::string& Path() const { return path_; }

 private:
  test::ImageFiles files_;
  std::string path_;
  int fd_ = -1;
};

// The simulated drive of the engine tests: it moves no data.
struct SimDriveBench {
  // False because Put drops its bytes and Get returns an empty vector, so nothing written through
  // this bench can be read back.
  static constexpr bool kHoldsData = false;
  // Builds a platform holding one drive, sim0, with the given geometry, and wraps it in the layer.
  // Start reports whether EnumerateDrives(true, "02A") succeeded, and InitDiskAccess comes first,
  // as in every bench.
  bool Start(int64_t sectors, int32_t sector_size, std::string*) {
    auto owned = std::make_unique<fixtures::SimDrivePlatform>(clock);
    owned->Drives = {fixtures::SimDrive("sim0", sectors, sector_size)};
    owned->Drives[0].Path = "sim0";
    disk = std::make_unique<disk::DiskAccess>(std::move(owned));
    disk->InitDiskAccess();
    return disk->EnumerateDrives(true, "02A");
  }
  disk::DiskAccess& Disk() { return *disk; }
  void Put(int64_t, const std::vector<uint8_t>&) {}
  std::vector<uint8_t> Get(int64_t, size_t) { return {}; }

  // Declared before disk, so it outlives the layer whose platform was built with it.
  platform::SimClock clock{1'000'000'000};
  std::unique_ptr<disk::DiskAccess> disk;
};

// The Windows NT family path on the simulated machine: one physical drive of memory.
struct SimNtBench {
  // True: Put and Get reach the simulated drive's medium directly, past the layer, so bytes can be
  // planted and checked behind its back.
  static constexpr bool kHoldsData = true;
  bool Start(int64_t sectors, int32_t sector_size, std::string*) {
    // The machine serves this drive as physical drive 0, and the bench keeps its own shared
    // pointer to it for Put and Get.
    drive = sim::MakeDrive(sectors, static_cast<uint32_t>(sector_size));
    machine.AddPhysicalDrive(0, drive);
    disk = std::make_unique<disk::DiskAccess>(std::make_unique<disk::NtDiskPlatform>(machine));
    disk->InitDiskAccess();
    return disk->EnumerateDrives(true, "02A");
  }
  disk::DiskAccess& Disk() { return *disk; }
  void Put(int64_t offset, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(drive->medium->Write(offset, bytes.data(), bytes.size()));
  }
  std::vector<uint8_t> Get(int64_t offset, size_t length) {
    std::vector<uint8_t> bytes(length);
    EXPECT_TRUE(drive->medium->Read(offset, bytes.data(), length));
    return bytes;
  }

  sim::SimNtMachine machine;  // outlives the layer, which closes its handles through it
  std::shared_ptr<sim::SimDrive> drive;
  std::unique_ptr<disk::DiskAccess> disk;
};

// The Windows 95/98 path: the driver in the simulated kernel, on a blank disk over an image.
struct SimWin9xBench {
  static constexpr bool kHoldsData = true;
  ~SimWin9xBench() {
    disk.reset();  // the program ends: the driver is unloaded and must leave nothing behind
    // Finish returns an empty string when the machine has nothing to report, and any text it
    // returns fails the test.
    EXPECT_EQ(machine.Finish(), "");
  }
  // The sector count is ignored because the image always has kDriveBytes. Any sector size but 512
  // makes the bench skip with the message below instead of failing.
  bool Start(int64_t, int32_t sector_size, std::string* skip) {
    if (sector_size != 512) {
      *skip = "a blank disk on Windows 95/98 is listed with 512-byte sectors";
      return false;
    }
    if (!image.Make(kDriveBytes, skip)) return false;
    sim::DiskSpec spec;
    spec.image = image.Path();
    spec.dev_node = 0x10;
    spec.vendor = "ROTA";
    spec.product = "CONTRACT";
    spec.revision = "1.0";
    machine.AddSystemDisk(spec, "ROOT\\DISK\\0", std::nullopt);
    disk = std::make_unique<disk::DiskAccess>(machine.MakeDiskPlatform());
    disk->InitDiskAccess();
    return disk->EnumerateDrives(true, "02A");
  }
  disk::DiskAccess& Disk() { return *disk; }
  void Put(int64_t offset, const std::vector<uint8_t>& bytes) { image.Put(offset, bytes); }
  std::vector<uint8_t> Get(int64_t offset, size_t length) { return image.Get(offset, length); }

  platform::SimClock clock{1'000'000'000};
  SparseImage image;
  // Built from the clock's address, so clock is declared above it and destroyed after it; image is
  // declared above it as well.
  sim::SimWin9xMachine machine{&clock};
  std::unique_ptr<disk::DiskAccess> disk;
};

#ifndef _WIN32
// The Linux path with no drives of its own, given one drive by its path.
std::unique_ptr<disk::DiskAccess> LinuxLayer(const std::string& empty_sys_block) {
  // sys_block names a folder that does not exist, so enumeration finds no drive of its own. The
  // result of EnumerateDrives is ignored, and each bench then adds its one drive through
  // AddDevicePath.
  disk::LinuxDiskOptions options;
  options.sys_block = empty_sys_block;
  auto d = std::make_unique<disk::DiskAccess>(
      std::make_unique<disk::LinuxDiskPlatform>(std::move(options)));
  d->InitDiskAccess();
  d->EnumerateDrives(true, "02A");
  return d;
}

struct LinuxImageBench {
  static constexpr bool kHoldsData = true;
  // The image gets whatever sector size the suite asks for, passed straight to AddDevicePath. A
  // refusal there is a test failure, not a skip.
  bool Start(int64_t, int32_t sector_size, std::string* skip) {
    if (!image.Make(kDriveBytes, skip)) return false;
    // The image path plus a suffix names a path that nothing here creates, so no sysfs folder is
    // found there.
    disk = LinuxLayer(image.Path() + ".no-sys-block");
    std::string error;
    if (!disk::AddDevicePath(*disk, image.Path(), sector_size, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    return true;
  }
  disk::DiskAccess& Disk() { return *disk; }
  void Put(int64_t offset, const std::vector<uint8_t>& bytes) { image.Put(offset, bytes); }
  std::vector<uint8_t> Get(int64_t offset, size_t length) { return image.Get(offset, length); }

  SparseImage image;
  std::unique_ptr<disk::DiskAccess> disk;
};

struct LinuxLoopBench {
  static constexpr bool kHoldsData = true;
  ~LinuxLoopBench() { disk.reset(); }  // the layer lets go of the device before it is detached
  // Without root the bench skips. With root, a loop device that cannot be made or added fails the
  // test.
  bool Start(int64_t, int32_t sector_size, std::string* skip) {
    if (!fixtures::HaveRoot()) {
      *skip = "needs root for loop devices";
      return false;
    }
    fixtures::LoopOptions options;
    options.size = kDriveBytes;
    options.sector_size = sector_size;
    std::string error;
    loop = fixtures::LoopDevice::Create(options, &error);
    if (!loop) {
      ADD_FAILURE() << error;
      return false;
    }
    disk = LinuxLayer("/nonexistent-sys-block");
    // Sector size 0 lets the block device keep its own size, the one the loop was created with. A
    // nonzero size that differs from the device's is refused.
    if (!disk::AddDevicePath(*disk, loop->path(), 0, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    return true;
  }
  disk::DiskAccess& Disk() { return *disk; }
  void Put(int64_t offset, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(loop->WriteImage(offset, bytes.data(), bytes.size()));
  }
  // When ReadImage fails, the failure is recorded and an empty vector is returned.
  std::vector<uint8_t> Get(int64_t offset, size_t length) {
    auto bytes = loop->ReadImage(offset, length);
    EXPECT_TRUE(bytes);
    return bytes.value_or(std::vector<uint8_t>{});
  }

  std::unique_ptr<fixtures::LoopDevice> loop;
  std::unique_ptr<disk::DiskAccess> disk;
};
#endif

}  // namespace

// Each bench runs the whole DiskContract typed suite under its own prefix. The two Linux benches
// are built only where _WIN32 is undefined.
INSTANTIATE_TYPED_TEST_SUITE_P(SimDrive, DiskContract, ::testing::Types<SimDriveBench>);
INSTANTIATE_TYPED_TEST_SUITE_P(SimNt, DiskContract, ::testing::Types<SimNtBench>);
INSTANTIATE_TYPED_TEST_SUITE_P(SimWin9x, DiskContract, ::testing::Types<SimWin9xBench>);
#ifndef _WIN32
INSTANTIATE_TYPED_TEST_SUITE_P(LinuxImage, DiskContract, ::testing::Types<LinuxImageBench>);
INSTANTIATE_TYPED_TEST_SUITE_P(LinuxLoop, DiskContract, ::testing::Types<LinuxLoopBench>);
#endif

}  // namespace rm::contract
