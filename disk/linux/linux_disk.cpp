#include "disk/linux/linux_disk.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk/linux/sysfs_identity.h"
#include "disk/linux/udisks_drives.h"

namespace rm::disk {
namespace {

constexpr uintptr_t kDirectAlignment = 4096;

std::string ReadFirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool ValidSectorSize(int32_t size) {
  return size > 0 && size <= 4096 && size % 512 == 0;
}

std::string OpenFailure(const std::string& path, int error) {
  std::string text("cannot open ");
  text += path;
  text += ": ";
  text += std::strerror(error);
  return text;
}

// Why nothing could be listed, and what to do, for the start-up message.
std::string NoDriveText(const std::string& first_failure, bool denied,
                        const std::string& udisks_problem) {
  if (first_failure.empty()) {
    return "Rotamark found no drive to benchmark: this system shows no disk, removable drive "
           "or floppy drive that it could use.\n\nConnect a drive and start Rotamark again.";
  }
  if (!denied) {
    return "Rotamark could not open any drive: " + first_failure +
           ".\n\nCheck the drive and start Rotamark again.";
  }
  std::string text = "Rotamark may not open any drive: " + first_failure +
                     ". You are not root and not a member of group disk";
  if (!udisks_problem.empty()) text += ", and " + udisks_problem;
  text +=
      ".\n\nTo benchmark a drive as an ordinary user, install and start the udisks2 service "
      "(it opens drives after polkit has asked for your authorisation), or add yourself to "
      "group disk (sudo adduser $USER disk, then log in again), or run Rotamark as root.";
  return text;
}

}  // namespace

std::vector<LinuxCandidate> ListLinuxCandidates(const std::string& sys_block) {
  std::vector<LinuxCandidate> candidates;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(sys_block, ec)) {
    const std::filesystem::path dir = entry.path();
    LinuxCandidate c;
    c.name = dir.filename().string();
    if (Exists(dir / "partition")) continue;
    if (StartsWith(c.name, "loop") && !Exists(dir / "loop" / "backing_file")) continue;
    c.removable = ReadFirstLine(dir / "removable") == "1";
    const std::string size = ReadFirstLine(dir / "size");
    if ((size.empty() || size == "0") && !c.removable) continue;
    if (StartsWith(c.name, "sr")) {
      c.kind = KindCdRom;
    } else if (StartsWith(c.name, "fd")) {
      c.kind = KindFloppy;
    } else if (c.removable) {
      c.kind = KindRemovable;
    }
    candidates.push_back(std::move(c));
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const LinuxCandidate& a, const LinuxCandidate& b) { return a.name < b.name; });
  return candidates;
}

std::string ProbePartitionInfo(const std::string& path) {
  static const std::string kUnknown = "Unknown";
  blkid_probe probe = blkid_new_probe_from_filename(path.c_str());
  if (probe == nullptr) return kUnknown;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE);
  blkid_probe_enable_partitions(probe, 1);
  std::string info = kUnknown;
  const int rc = blkid_do_safeprobe(probe);
  if (rc == 1) {
    info.clear();  // neither a partition table nor a signature: blank
  } else if (rc == 0) {
    const char* value = nullptr;
    if (blkid_probe_lookup_value(probe, "PTTYPE", &value, nullptr) == 0) {
      info = "Partitioned";
    } else if (blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0 && value != nullptr &&
               *value != '\0') {
      info = value;
    }
  }
  blkid_free_probe(probe);
  return info;
}

LinuxDiskPlatform::LinuxDiskPlatform(LinuxDiskOptions options) : options_(std::move(options)) {}

LinuxDiskPlatform::~LinuxDiskPlatform() {
  CloseWriteDescriptor();
}

bool LinuxDiskPlatform::InitDiskAccess(DiskAccess&) {
  return false;
}

void LinuxDiskPlatform::EnumerateDrives(DiskAccess& disk) {
  int opened = 0;
  std::string first_failure;  // why the first candidate that could not be added was not
  bool denied = options_.force_udisks;
  for (const auto& c : ListLinuxCandidates(options_.sys_block)) {
    if (options_.force_udisks) break;
    if (options_.only && !options_.only(c.name)) continue;
    if (!disk.KindAccepted(c.kind)) continue;
    // A full table takes no further drive; nothing is opened for it.
    if (disk.DriveCount >= MaxDrives) break;
    std::string path = options_.dev_dir;
    path += '/';
    path += c.name;
    std::replace(path.begin() + static_cast<std::ptrdiff_t>(options_.dev_dir.size()), path.end(),
                 '!', '/');  // "cciss!c0d0" lives at /dev/cciss/c0d0
    int open_errno = 0;
    std::string error;
    if (OpenAndAdd(disk, path, c.name, c.removable, 0, &open_errno, &error)) {
      ++opened;
    } else if (first_failure.empty()) {
      first_failure = error;
      denied = open_errno == EACCES || open_errno == EPERM;
    }
  }
  no_drive_reason_.clear();
  std::string udisks_problem;  // why udisks2 could not stand in
  if (opened == 0 && options_.udisks && denied) {
    // Not allowed to open the devices (or none seen): the drives an ordinary user may open
    // through udisks2 with polkit's authorisation.
    if (!udisks_) udisks_ = std::make_unique<UdisksDrives>(options_.sys_block);
    udisks_->Clear();
    UdisksError error;
    const int before = disk.DriveCount;
    if (!udisks_->Enumerate(disk, &paths_, options_.only, &error)) {
      udisks_problem = "udisks2 is not available (" + error.message + ")";
    } else if (disk.DriveCount > before) {
      return;
    } else {
      udisks_problem = "udisks2 lists no drive either";
    }
  }
  if (opened == 0) no_drive_reason_ = NoDriveText(first_failure, denied, udisks_problem);
  if (opened == 0 && !first_failure.empty()) {
    std::string line("rotamark: ");
    line += first_failure;
    if (denied) line += " (run as root or in group disk)";
    if (!udisks_problem.empty()) {
      line += "; ";
      line += udisks_problem;
    }
    if (options_.diagnostic) {
      options_.diagnostic(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
}

bool LinuxDiskPlatform::OpenAndAdd(DiskAccess& disk, const std::string& path,
                                   const std::string& name, bool removable,
                                   int32_t sector_size_override, int* open_errno,
                                   std::string* error) {
  if (disk.DriveCount >= MaxDrives) {
    *error = "the drive table is full";
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode)) {
    *error = path;
    *error += " is neither a block device nor an image file";
    return false;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0 && errno == ENOMEDIUM) {
    // An empty removable drive is still listed, without a size, as on the other paths.
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NONBLOCK);
  }
  if (fd < 0) {
    *open_errno = errno;
    *error = OpenFailure(path, errno);
    if (*open_errno == EINVAL && S_ISREG(st.st_mode)) {
      *error += " (its file system does not allow direct I/O)";
    }
    return false;
  }
  int64_t bytes = 0;
  int32_t sector_size = 0;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && S_ISBLK(st.st_mode)) {
    uint64_t size64 = 0;
    int block_size = 0;
    ok = ::ioctl(fd, BLKGETSIZE64, &size64) == 0 && ::ioctl(fd, BLKSSZGET, &block_size) == 0 &&
         size64 <= static_cast<uint64_t>(INT64_MAX);
    if (!ok) {
      *error = "cannot read the size of ";
      *error += path;
    }
    bytes = static_cast<int64_t>(size64);
    sector_size = block_size;
    if (ok && sector_size_override != 0 && sector_size_override != sector_size) {
      *error = path;
      *error += " has ";
      *error += std::to_string(sector_size);
      *error += "-byte sectors";
      ok = false;
    }
  } else if (ok && S_ISREG(st.st_mode)) {
    bytes = st.st_size;
    sector_size = sector_size_override != 0 ? sector_size_override : 512;
  } else {
    *error = path;
    *error += " is neither a block device nor an image file";
    ok = false;
  }
  if (!ok) {
    ::close(fd);
    return false;
  }

  DriveEntry entry;
  entry.DeviceHandle = fd;
  entry.Removable = removable;
  if (bytes > 0 && sector_size > 0) {
    entry.SectorCount = bytes / sector_size;
    entry.BytesPerSector = sector_size;
    entry.PartitionInfo = ProbePartitionInfo(path);
  }
  entry.DisplayName = name;
  entry.DisplayName += SizeSuffix(entry.SectorCount * entry.BytesPerSector);
  if (S_ISBLK(st.st_mode)) entry.Identity = SysfsIdentity(options_.sys_block, name);
  if (!disk.AddDrive(entry)) {
    ::close(fd);
    *error = "the drive table is full";
    return false;
  }
  paths_[static_cast<size_t>(disk.DriveCount)] = path;
  return true;
}

bool LinuxDiskPlatform::AddDevicePath(DiskAccess& disk, const std::string& path,
                                      int32_t sector_size_override, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (sector_size_override != 0 && !ValidSectorSize(sector_size_override)) {
    *error = "the sector size must be a multiple of 512 up to 4096";
    return false;
  }
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  const std::string name = (ec ? std::filesystem::path(path) : real).filename().string();
  struct stat st {};
  const bool block = ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
  const bool removable =
      block && ReadFirstLine(std::filesystem::path(options_.sys_block) / name / "removable") == "1";
  int open_errno = options_.force_udisks && block ? EACCES : 0;
  if (open_errno == 0 &&
      OpenAndAdd(disk, path, name, removable, sector_size_override, &open_errno, error))
    return true;
  if (!block || !options_.udisks || (open_errno != EACCES && open_errno != EPERM)) return false;
  // Not allowed to open it: udisks2 opens it at Run Test, with the user's authorisation.
  if (sector_size_override != 0) return false;
  if (!udisks_) udisks_ = std::make_unique<UdisksDrives>(options_.sys_block);
  std::string why;
  if (!udisks_->AddDevice(disk, path, &why)) {
    if (error->empty()) *error = OpenFailure(path, open_errno);
    *error += " (run as root or in group disk); ";
    *error += why;
    return false;
  }
  paths_[static_cast<size_t>(disk.DriveCount)] = path;
  return true;
}

bool LinuxDiskPlatform::ViaUdisks(int32_t k) const {
  return udisks_ && udisks_->Holds(k);
}

bool LinuxDiskPlatform::PrepareRun(DiskAccess& disk, bool write, std::string* why) {
  if (!ViaUdisks(disk.SelectedDrive)) return true;
  std::string ignored;
  return udisks_->Prepare(disk, disk.SelectedDrive, write, why != nullptr ? why : &ignored);
}

void LinuxDiskPlatform::CloseDrives(DiskAccess& disk) {
  CloseWriteDescriptor();
  if (udisks_) udisks_->Clear();
  for (int32_t k = 1; k <= disk.DriveCount; ++k) {
    auto& entry = disk.DriveTable[static_cast<size_t>(k)];
    if (entry.DeviceHandle >= 0) ::close(static_cast<int>(entry.DeviceHandle));
    entry.DeviceHandle = -1;
    paths_[static_cast<size_t>(k)].clear();
  }
}

namespace {

// Byte offset and length of a transfer on the selected drive, when it is one we may issue: a
// mapped, aligned buffer that holds it, a selected drive with a sector size, a non-negative
// first sector and count, and an offset that fits 64 bits.
bool TransferSpan(const DiskAccess& disk, const uint8_t* buffer, int64_t buffer_length,
                  int64_t first, int32_t count, off_t* offset, size_t* length) {
  if (buffer == nullptr || disk.SelectedDrive < 1 || first < 0 || count < 0) return false;
  const int64_t sector_size = disk.Selected().BytesPerSector;
  if (sector_size <= 0 || first > INT64_MAX / sector_size) return false;
  const int64_t bytes = count * sector_size;
  if (bytes > buffer_length) return false;
  *offset = static_cast<off_t>(first * sector_size);
  *length = static_cast<size_t>(bytes);
  return true;
}

}  // namespace

bool LinuxDiskPlatform::ReadSectors(const DiskAccess& disk, int64_t first, int32_t count, bool) {
  off_t offset = 0;
  size_t length = 0;
  if (!TransferSpan(disk, buffer_, buffer_length_, first, count, &offset, &length)) return false;
  return ::pread(static_cast<int>(disk.CurrentDevice), buffer_, length, offset) ==
         static_cast<ssize_t>(length);
}

bool LinuxDiskPlatform::WriteSectors(const DiskAccess& disk, int64_t first, int32_t count) {
  off_t offset = 0;
  size_t length = 0;
  if (!TransferSpan(disk, buffer_, buffer_length_, first, count, &offset, &length)) return false;
  // A block device refuses a write past its end by itself; an image file would grow instead.
  if (first > disk.Selected().SectorCount - count) return false;
  const int fd = WriteDescriptor(disk);
  if (fd < 0) return false;
  return ::pwrite(fd, buffer_, length, offset) == static_cast<ssize_t>(length);
}

int LinuxDiskPlatform::WriteDescriptor(const DiskAccess& disk) {
  if (write_fd_ >= 0 && write_drive_ == disk.SelectedDrive) return write_fd_;
  if (write_refused_ && write_drive_ == disk.SelectedDrive) return -1;
  CloseWriteDescriptor();
  write_drive_ = disk.SelectedDrive;
  // O_EXCL on a block device: the kernel refuses it while the device is mounted or held by
  // another exclusive user, so a write test never lands under a file system.
  // A drive reached through udisks2 writes through the descriptor Run Test opened with the user's
  // authorisation (exclusive as well).
  write_fd_ = ViaUdisks(disk.SelectedDrive)
                  ? udisks_->TakeWriteDescriptor(disk.SelectedDrive)
                  : ::open(paths_[static_cast<size_t>(disk.SelectedDrive)].c_str(),
                           O_RDWR | O_DIRECT | O_EXCL | O_CLOEXEC);
  write_refused_ = write_fd_ < 0;
  return write_fd_;
}

void LinuxDiskPlatform::CloseWriteDescriptor() {
  if (write_fd_ >= 0) ::close(write_fd_);
  write_fd_ = -1;
  write_drive_ = 0;
  write_refused_ = false;
}

void LinuxDiskPlatform::MapDataBuffer(const DiskAccess&, void* buffer, int32_t length) {
  CloseWriteDescriptor();
  const bool usable = buffer != nullptr && length > 0 &&
                      reinterpret_cast<uintptr_t>(buffer) % kDirectAlignment == 0;
  buffer_ = usable ? static_cast<uint8_t*>(buffer) : nullptr;
  buffer_length_ = usable ? length : 0;
}

void LinuxDiskPlatform::UnmapDataBuffer(const DiskAccess&) {
  CloseWriteDescriptor();
  buffer_ = nullptr;
  buffer_length_ = 0;
}

uint32_t LinuxDiskPlatform::GetDriveFlags(const DiskAccess&) {
  return 0;
}

int32_t LinuxDiskPlatform::GetMaxTransfer(const DiskAccess&) {
  return 65536;
}

bool AddDevicePath(DiskAccess& disk, const std::string& path, int32_t sector_size_override,
                   std::string* error) {
  auto* linux_path = dynamic_cast<LinuxDiskPlatform*>(&disk.Platform());
  if (linux_path == nullptr) {
    if (error != nullptr) *error = "device paths are opened only on Linux";
    return false;
  }
  return linux_path->AddDevicePath(disk, path, sector_size_override, error);
}

std::string DevicePath(DiskAccess& disk, int32_t k) {
  auto* linux_path = dynamic_cast<LinuxDiskPlatform*>(&disk.Platform());
  if (linux_path == nullptr || k < 1 || k > disk.DriveCount) return {};
  return linux_path->DevicePath(k);
}

bool ViaUdisks(DiskAccess& disk, int32_t k) {
  auto* linux_path = dynamic_cast<LinuxDiskPlatform*>(&disk.Platform());
  return linux_path != nullptr && linux_path->ViaUdisks(k);
}

std::string NoDriveReason(DiskAccess& disk) {
  auto* linux_path = dynamic_cast<LinuxDiskPlatform*>(&disk.Platform());
  return linux_path != nullptr ? linux_path->NoDriveReason() : std::string();
}

std::unique_ptr<DiskPlatform> MakeSystemDiskPlatform() {
  return std::make_unique<LinuxDiskPlatform>();
}

}  // namespace rm::disk
