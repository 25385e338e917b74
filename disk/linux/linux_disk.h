#pragma once
// The Linux path of the disk access layer: whole-disk block devices from /sys/block, opened
// O_DIRECT, sized with BLKGETSIZE64/BLKSSZGET, their partition state from libblkid; sector
// transfers are one pread/pwrite at a 64-bit offset into the mapped buffer.
#include <sys/types.h>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "disk/write_check.h"

namespace rm::disk {

// A whole-disk device found under /sys/block that the enumeration may try to open.
struct LinuxCandidate {
  std::string name;  // kernel name: "sda", "nvme0n1", "loop3"
  uint32_t kind = KindDisk;
  bool removable = false;
};

// Whole-disk candidates under `sys_block`, in name order: partitions, loop devices without a
// backing file and size-0 devices that are not removable are left out. Kinds: "sr*" CD/DVD,
// "fd*" floppy, otherwise removable (sysfs `removable`) or disk.
std::vector<LinuxCandidate> ListLinuxCandidates(const std::string& sys_block);

// The libblkid verdict on what occupies a device or image: "Partitioned" for a partition table,
// the signature's type ("ext4", "LVM2_member", "swap") for a whole-disk one, empty when there
// is nothing, and "Unknown" when the probe fails or is ambiguous (never blank by accident).
std::string ProbePartitionInfo(const std::string& path);
// The same verdict read through an open descriptor of the device or image (which may be opened
// for direct I/O). `fresh`: pages another writer may have left stale in the cache are dropped
// first, so the verdict is that of the medium itself.
std::string ProbeDescriptor(int fd, bool fresh);

// Reason texts of drives that are never written (DriveEntry::WriteRefusal).
inline constexpr const char* kWriteProtected = "write-protected";
inline constexpr const char* kNotAnswering = "not answering";

struct LinuxDiskOptions {
  std::string sys_block = "/sys/block";
  std::string dev_dir = "/dev";
  // When set, only candidates whose kernel name it accepts are opened.
  std::function<bool(const std::string& name)> only;
  // Receives the one diagnostic line (no newline) that says why, when candidates were found but
  // none could be opened; standard error when unset.
  std::function<void(const std::string& line)> diagnostic;
  // When no candidate may be opened directly (not root, not in group disk), list the drives
  // from udisks2 instead and open them through it at Run Test.
  bool udisks = true;
  // List and open every drive through udisks2, even where they could be opened directly: the
  // path an ordinary user takes, for tests run as root.
  bool force_udisks = false;
  // How long one drive may take to be opened, sized and probed. A drive that does not answer in
  // time is listed without a size, never written, and never holds up the others.
  int probe_timeout_ms = 8000;
};

class UdisksDrives;

class LinuxDiskPlatform final : public DiskPlatform, public WriteClaim {
 public:
  explicit LinuxDiskPlatform(LinuxDiskOptions options = {});
  ~LinuxDiskPlatform() override;

  bool InitDiskAccess(DiskAccess& disk) override;
  void EnumerateDrives(DiskAccess& disk) override;
  void CloseDrives(DiskAccess& disk) override;
  // Opens a drive listed from udisks2 through the service (with the user's authorisation).
  bool PrepareRun(DiskAccess& disk, bool write, std::string* why) override;

  bool ReadSectors(const DiskAccess& disk, const SectorTransfer& t, TransferFault& fault) override;
  bool WriteSectors(const DiskAccess& disk, const SectorTransfer& t, TransferFault& fault) override;
  void MapDataBuffer(const DiskAccess& disk, void* buffer, int32_t length) override;
  void UnmapDataBuffer(const DiskAccess& disk) override;
  uint32_t GetDriveFlags(const DiskAccess& disk) override;
  int32_t GetMaxTransfer(const DiskAccess& disk) override;

  // O_DIRECT needs the buffer aligned to 4096 bytes.
  uintptr_t BufferAlignment() const override { return 4096; }

  // Opens one block device or image file and appends it, whatever the kind filter says. Image
  // files have 512-byte sectors unless `sector_size_override` (a multiple of 512 up to 4096)
  // says otherwise; a block device keeps its own. False with a reason in *error otherwise.
  bool AddDevicePath(DiskAccess& disk, const std::string& path, int32_t sector_size_override,
                     std::string* error) override;

  WriteClaim* Claims() override { return this; }
  std::string ClaimForWrite(DiskAccess& disk, int32_t k) override;
  void ReleaseWrite(DiskAccess& disk) override;

  // Whether entry k is reached through udisks2 rather than opened directly.
  bool ViaUdisks(const DiskAccess& disk, int32_t k) const override;

  // After an enumeration that found nothing: why, and what the user can do; empty otherwise.
  std::string NoDriveReason(const DiskAccess& disk) const override;

  // One drive's open, size and probe (defined with the platform).
  struct Probe;

 private:
  // Appends the entry of a finished probe; false with a reason in *error.
  bool AddProbed(DiskAccess& disk, Probe& probe, std::string* error);
  // Appends a drive whose probe did not finish in time: no size, never written.
  void AddSilent(DiskAccess& disk, const Probe& probe);
  std::string Claim(const DiskAccess& disk, int32_t k);
  // Whether an image file is attached to a loop device; its name in *device then.
  bool ImageInLoop(dev_t dev, ino_t ino, std::string* device) const;
  void Release();

  // What entry k was when it was listed: a device number, or the device and inode of an image.
  struct Identity {
    bool block = false;
    dev_t rdev = 0;
    dev_t dev = 0;
    ino_t ino = 0;
  };

  LinuxDiskOptions options_;
  std::array<Identity, MaxDrives + 1> ids_{};
  bool mapped_ = false;
  // The descriptor writes go through: exclusive, taken when the write test is confirmed (or at
  // the first write of a mapping when nobody claimed the drive before) and checked before the
  // first write of every mapping.
  int write_fd_ = -1;
  int32_t write_drive_ = 0;
  bool write_checked_ = false;     // checked since the buffer was mapped
  bool write_refused_ = false;     // the first write of this mapping was refused
  TransferFault write_refusal_;    // why, for every write of this mapping
  bool claimed_at_write_ = false;  // released at unmap: nobody claimed it beforehand
  std::unique_ptr<UdisksDrives> udisks_;
  std::string no_drive_reason_;
};

}  // namespace rm::disk
