/*
 * Lists whole drives through udisks2 into a DiskAccess drive table and opens them later through
 * Block.OpenDevice. Enumerate and AddDevice choose UdisksBlock records, and Add appends each to
 * the table as a DriveEntry, filling unknown identity fields from sysfs. For each drive, Add also
 * keeps an Entry in entries_ at the slot numbered disk.DriveCount after AddDrive succeeds. When a
 * test runs, Prepare opens a read descriptor checked by SameDevice and, for writing, a second
 * descriptor re-probed with libblkid. The second descriptor stays in the Entry until
 * TakeWriteDescriptor hands it over; Clear and the destructor close any left behind.
 */
#include "disk/linux/udisks_drives.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <utility>
#include <vector>

#include "disk/linux/sysfs_identity.h"

namespace rm::disk {
namespace {

// "/dev/sda" gives "sda", the name used for sysfs lookups, sorting and filters.
std::string BaseName(const std::string& device) {
  return std::filesystem::path(device).filename().string();
}

// Partitions, nameless blocks and driveless blocks without a backing file are rejected; a zero
// size passes only for removable media, e.g. an empty card reader.
bool IsWholeDisk(const UdisksBlock& b) {
  if (b.partition || b.device.empty()) return false;
  if (!b.has_drive && b.loop_backing_file.empty()) return false;  // mapper, RAID, idle loop
  return b.size > 0 || b.removable;
}

// Optical wins over the other kinds, then a "fd" name prefix (e.g. "fd0") means floppy.
uint32_t KindOf(const UdisksBlock& b) {
  if (b.optical) return KindCdRom;
  if (BaseName(b.device).rfind("fd", 0) == 0) return KindFloppy;
  return b.removable ? KindRemovable : KindDisk;
}

// What udisks2 reports as occupying the device, in the words of the drive table.
std::string PartitionInfoOf(const UdisksBlock& b) {
  // The partition table comes first, then a type such as "ext4", then the bare usage; an empty
  // result means udisks2 reported nothing on the device.
  if (b.partition_table) return "Partitioned";
  if (!b.id_type.empty()) return b.id_type;
  if (!b.id_usage.empty()) return b.id_usage;
  return {};
}

}  // namespace

// Returns "Unknown" when the probe cannot run, "" when libblkid finds nothing, "Partitioned" for a
// partition table, and otherwise the superblock type.
std::string ProbePartitionInfoFd(int fd) {
  static const std::string kUnknown = "Unknown";
  blkid_probe probe = blkid_new_probe();
  if (probe == nullptr) return kUnknown;
  std::string info = kUnknown;
  // libblkid reads into buffers of its own, which direct I/O refuses: the probe reads through
  // the page cache, and the descriptor goes back to direct I/O afterwards.
  const int flags = ::fcntl(fd, F_GETFL);
  const bool direct = flags >= 0 && (flags & O_DIRECT) != 0;
  // If O_DIRECT cannot be cleared, nothing is probed and the result is "Unknown".
  if (flags < 0 || (direct && ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) != 0)) {
    blkid_free_probe(probe);
    return kUnknown;
  }
  if (blkid_probe_set_device(probe, fd, 0, 0) == 0) {
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE);
    blkid_probe_enable_partitions(probe, 1);
    // 0 means something was found, 1 means nothing was found; negative results (errors or
    // ambiguous signatures) leave "Unknown".
    const int rc = blkid_do_safeprobe(probe);
    if (rc == 1) {
      info.clear();
    } else if (rc == 0) {
      const char* value = nullptr;
      if (blkid_probe_lookup_value(probe, "PTTYPE", &value, nullptr) == 0) {
        info = "Partitioned";
      } else if (blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0 &&
                 value != nullptr && *value != '\0') {
        info = value;
      }
    }
  }
  blkid_free_probe(probe);
  // If the original flags cannot be restored, the result is "Unknown" even when the probe found
  // nothing.
  if (direct && ::fcntl(fd, F_SETFL, flags) != 0) return kUnknown;
  return info;
}

UdisksDrives::~UdisksDrives() {
  Clear();
}

// Only write descriptors are closed here; read descriptors live in the DriveTable's DeviceHandle.
void UdisksDrives::Clear() {
  for (auto& e : entries_) {
    if (e.write_fd >= 0) ::close(e.write_fd);
    e = Entry{};
  }
}

// Slots run from 1 to MaxDrives, so slot 0 is never held.
bool UdisksDrives::Holds(int32_t k) const {
  return k >= 1 && k <= MaxDrives && entries_[static_cast<size_t>(k)].held;
}

bool UdisksDrives::Add(DiskAccess& disk, const UdisksBlock& block) {
  const std::string name = BaseName(block.device);
  int32_t sector_size = SysfsLogicalBlockSize(sys_block_, name);
  // Falls back to 512 when sysfs gives no usable size.
  if (sector_size <= 0) sector_size = 512;
  DriveEntry entry;
  entry.DeviceHandle = -1;  // opened at Run Test
  entry.Path = block.device;
  entry.Removable = block.removable;
  // A zero size, or one beyond INT64_MAX, leaves the size fields and PartitionInfo at their
  // defaults. Example: 500107862016 bytes at 512 per sector gives 976773168 sectors.
  if (block.size > 0 && block.size <= static_cast<uint64_t>(INT64_MAX)) {
    entry.SectorCount = static_cast<int64_t>(block.size) / sector_size;
    entry.BytesPerSector = sector_size;
    entry.PartitionInfo = PartitionInfoOf(block);
  }
  entry.DisplayName = name + SizeSuffix(entry.SectorCount * entry.BytesPerSector);
  entry.Identity = block.identity;
  // What udisks2 leaves unknown, sysfs may tell.
  const DriveIdentity sysfs = SysfsIdentity(sys_block_, name);
  if (entry.Identity.Model.empty()) entry.Identity.Model = sysfs.Model;
  if (entry.Identity.Serial.empty()) entry.Identity.Serial = sysfs.Serial;
  if (entry.Identity.Connection.empty()) entry.Identity.Connection = sysfs.Connection;
  // A negative Rotational means unknown, so only then does sysfs's value apply.
  if (entry.Identity.Rotational < 0) entry.Identity.Rotational = sysfs.Rotational;
  if (!disk.AddDrive(entry)) return false;
  // The slot matches the drive's number in the table only because it is taken after AddDrive
  // succeeded.
  Entry& e = entries_[static_cast<size_t>(disk.DriveCount)];
  // A reused slot may still hold a write descriptor from before; it is closed before the slot is
  // reset.
  if (e.write_fd >= 0) ::close(e.write_fd);
  e = Entry{};
  e.held = true;
  e.object_path = block.object_path;
  e.device = block.device;
  e.device_number = block.device_number;
  e.read_only = block.read_only;
  return true;
}

bool UdisksDrives::Enumerate(DiskAccess& disk,
                             const std::function<bool(const std::string& name)>& only,
                             UdisksError* error) {
  auto blocks = ListUdisksBlocks(error);
  if (!blocks) return false;
  // Sorting by base name gives a stable order, e.g. "nvme0n1" before "sda".
  std::sort(blocks->begin(), blocks->end(), [](const UdisksBlock& a, const UdisksBlock& b) {
    return BaseName(a.device) < BaseName(b.device);
  });
  for (const auto& b : *blocks) {
    if (!IsWholeDisk(b) || !disk.KindAccepted(KindOf(b))) continue;
    if (only && !only(BaseName(b.device))) continue;
    // A full table or a failed Add stops the listing, yet Enumerate still reports success for what
    // was added.
    if (disk.DriveCount >= MaxDrives || !Add(disk, b)) break;
  }
  return true;
}

bool UdisksDrives::AddDevice(DiskAccess& disk, const std::string& path, std::string* why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
    *why = path + " is not a block device";
    return false;
  }
  UdisksError error;
  const auto blocks = ListUdisksBlocks(&error);
  if (!blocks) {
    *why = "cannot open " + path +
           ": permission denied, and the udisks2 service is not "
           "available (" +
           error.message + ")";
    return false;
  }
  for (const auto& b : *blocks) {
    // A block matches by device number or by path, so a symlink or another node of the same device
    // is still found.
    if (b.device_number != static_cast<uint64_t>(st.st_rdev) && b.device != path) continue;
    if (!IsWholeDisk(b)) {
      *why = path + " is not a whole drive";
      return false;
    }
    if (!Add(disk, b)) {
      *why = "the drive table is full";
      return false;
    }
    return true;
  }
  *why = "udisks2 does not know " + path;
  return false;
}

// Checks that a descriptor from udisks2 is the listed device with the listed geometry. A device
// number of 0 skips the identity check.
bool UdisksDrives::SameDevice(const DiskAccess& disk, int32_t k, int fd, std::string* why) const {
  const Entry& e = entries_[static_cast<size_t>(k)];
  const DriveEntry& entry = disk.DriveTable[static_cast<size_t>(k)];
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *why = "cannot examine the descriptor udisks2 gave for " + e.device;
    return false;
  }
  int64_t bytes = 0;
  int32_t sector_size = entry.BytesPerSector;
  if (S_ISBLK(st.st_mode)) {
    if (e.device_number != 0 && static_cast<uint64_t>(st.st_rdev) != e.device_number) {
      *why = "udisks2 gave a descriptor of another device than " + e.device;
      return false;
    }
    uint64_t size64 = 0;
    int block_size = 0;
    if (::ioctl(fd, BLKGETSIZE64, &size64) != 0 || ::ioctl(fd, BLKSSZGET, &block_size) != 0 ||
        size64 > static_cast<uint64_t>(INT64_MAX)) {
      *why = "cannot read the size of " + e.device;
      return false;
    }
    bytes = static_cast<int64_t>(size64);
    sector_size = block_size;
  } else if (S_ISREG(st.st_mode)) {
    bytes = st.st_size;  // an image file behind the service: sectors as listed
  } else {
    *why = "udisks2 gave a descriptor of neither a block device nor an image for " + e.device;
    return false;
  }
  // Example: listed as 976773168 sectors of 512 bytes, but the descriptor now reports 4096-byte
  // sectors, so the drive counts as changed.
  if (sector_size != entry.BytesPerSector ||
      (entry.BytesPerSector > 0 && bytes / entry.BytesPerSector != entry.SectorCount)) {
    *why = e.device +
           " has changed since it was listed (size or sector size); start Rotamark "
           "again to list the drives anew.";
    return false;
  }
  return true;
}

bool UdisksDrives::Prepare(DiskAccess& disk, int32_t k, bool write, std::string* why) {
  // Drives this object does not hold need nothing here and pass.
  if (!Holds(k)) return true;
  Entry& e = entries_[static_cast<size_t>(k)];
  DriveEntry& entry = disk.DriveTable[static_cast<size_t>(k)];
  if (write && e.read_only) {
    *why = e.device + " is read-only: the write test cannot write on it.";
    return false;
  }
  // The read descriptor is opened once and kept in DeviceHandle; later calls reuse it.
  if (entry.DeviceHandle < 0) {
    UdisksError error;
    const int fd = UdisksOpenDevice(e.object_path, false, &error);
    if (fd < 0) {
      *why = UdisksOpenFailureText(error, e.device, false);
      return false;
    }
    if (!SameDevice(disk, k, fd, why)) {
      ::close(fd);
      return false;
    }
    entry.DeviceHandle = fd;
    if (disk.SelectedDrive == k) disk.SelectDrive(k);  // CurrentDevice follows its entry
  }
  if (!write) return true;
  // A write descriptor already prepared and not yet taken is reused.
  if (e.write_fd >= 0) return true;
  UdisksError error;
  const int fd = UdisksOpenDevice(e.object_path, true, &error);
  if (fd < 0) {
    *why = UdisksOpenFailureText(error, e.device, true);
    return false;
  }
  if (!SameDevice(disk, k, fd, why)) {
    ::close(fd);
    return false;
  }
  // Looked at again through the very descriptor that will write: something may have been put on
  // the drive since it was listed.
  const std::string now = ProbePartitionInfoFd(fd);
  // Removable drives skip the blankness check. "Unknown" counts as not blank, so a failed probe
  // blocks the write.
  if (!now.empty() && !entry.Removable) {
    *why = e.device + " is not blank any more (" + now +
           "): the write test writes only on drives that hold nothing.";
    ::close(fd);
    return false;
  }
  e.write_fd = fd;
  return true;
}

// Hands over ownership: the slot is left at -1, so Clear no longer closes the descriptor.
int UdisksDrives::TakeWriteDescriptor(int32_t k) {
  if (!Holds(k)) return -1;
  return std::exchange(entries_[static_cast<size_t>(k)].write_fd, -1);
}

}  // namespace rm::disk
