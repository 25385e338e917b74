#pragma once
// The Linux path of the disk access layer: whole-disk block devices from /sys/block, opened
// O_DIRECT, sized with BLKGETSIZE64/BLKSSZGET, their partition state from libblkid; sector
// transfers are one pread/pwrite at a 64-bit offset into the mapped buffer.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk_access.h"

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
};

class UdisksDrives;

class LinuxDiskPlatform final : public DiskPlatform {
 public:
  explicit LinuxDiskPlatform(LinuxDiskOptions options = {});
  ~LinuxDiskPlatform() override;

  bool InitDiskAccess(DiskAccess& disk) override;
  void EnumerateDrives(DiskAccess& disk) override;
  void CloseDrives(DiskAccess& disk) override;
  // Opens a drive listed from udisks2 through the service (with the user's authorisation).
  bool PrepareRun(DiskAccess& disk, bool write, std::string* why) override;

  bool ReadSectors(const DiskAccess& disk, int64_t first, int32_t count, bool copy) override;
  bool WriteSectors(const DiskAccess& disk, int64_t first, int32_t count) override;
  // The buffer must be 4096-aligned (O_DIRECT); transfers on an unaligned one fail.
  void MapDataBuffer(const DiskAccess& disk, void* buffer, int32_t length) override;
  void UnmapDataBuffer(const DiskAccess& disk) override;
  uint32_t GetDriveFlags(const DiskAccess& disk) override;
  int32_t GetMaxTransfer(const DiskAccess& disk) override;

  // Opens one block device or image file and appends it, whatever the kind filter says. Image
  // files have 512-byte sectors unless `sector_size_override` (a multiple of 512 up to 4096)
  // says otherwise; a block device keeps its own. False with a reason in *error otherwise.
  bool AddDevicePath(DiskAccess& disk, const std::string& path, int32_t sector_size_override,
                     std::string* error);

  // The device or image path entry k was opened from.
  const std::string& DevicePath(int32_t k) const { return paths_[static_cast<size_t>(k)]; }

  // Whether entry k is reached through udisks2 rather than opened directly.
  bool ViaUdisks(int32_t k) const;

  // After an enumeration that found nothing: why, and what the user can do; empty otherwise.
  const std::string& NoDriveReason() const { return no_drive_reason_; }

 private:
  // Opens `path` read-only for direct I/O and appends its entry; false with errno kept in
  // *open_errno when the open fails, or with a reason in *error.
  bool OpenAndAdd(DiskAccess& disk, const std::string& path, const std::string& name,
                  bool removable, int32_t sector_size_override, int* open_errno,
                  std::string* error);
  // The descriptor writes go through, opened exclusively at the first write of a mapping.
  int WriteDescriptor(const DiskAccess& disk);
  void CloseWriteDescriptor();

  LinuxDiskOptions options_;
  std::array<std::string, MaxDrives + 1> paths_{};  // device path of each table entry
  uint8_t* buffer_ = nullptr;
  int64_t buffer_length_ = 0;
  int write_fd_ = -1;
  int32_t write_drive_ = 0;
  bool write_refused_ = false;
  std::unique_ptr<UdisksDrives> udisks_;
  std::string no_drive_reason_;
};

// The path entry k was opened from, when the platform is the Linux path; empty otherwise.
std::string DevicePath(DiskAccess& disk, int32_t k);

// Whether entry k is reached through udisks2; false when the platform is not the Linux path.
bool ViaUdisks(DiskAccess& disk, int32_t k);

// Why the enumeration found no drive, when the platform is the Linux path; empty otherwise.
std::string NoDriveReason(DiskAccess& disk);

// AddDevicePath on a DiskAccess whose platform is the Linux path; false otherwise.
bool AddDevicePath(DiskAccess& disk, const std::string& path, int32_t sector_size_override,
                   std::string* error);

}  // namespace rm::disk
