#include "disk/linux/linux_disk.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk/linux/sysfs_identity.h"
#include "disk/linux/udisks_drives.h"
#include "wingen/wingen.h"

namespace rm::disk {
namespace {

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
  text += wingen::PrintableText(path);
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

namespace {

std::string ProbeWith(blkid_probe probe) {
  static const std::string kUnknown = "Unknown";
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

}  // namespace

std::string ProbePartitionInfo(const std::string& path) {
  return ProbeWith(blkid_new_probe_from_filename(path.c_str()));
}

std::string ProbeDescriptor(int fd, bool fresh) {
  // libblkid reads small pieces at any offset, which direct I/O refuses: the descriptor reads
  // through the cache while it probes. Cached pages may be stale (a loop device's image written
  // behind its back): a fresh probe drops the clean ones first.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) != 0) return "Unknown";
  if (fresh) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  blkid_probe probe = blkid_new_probe();
  if (probe != nullptr && blkid_probe_set_device(probe, fd, 0, 0) != 0) {
    blkid_free_probe(probe);
    probe = nullptr;
  }
  std::string info = ProbeWith(probe);
  if (fresh) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  if (::fcntl(fd, F_SETFL, flags) != 0) info = "Unknown";
  return info;
}

// One drive's open, size and probe, run on a thread of its own so that a drive that does not
// answer holds up nobody. The thread owns the descriptor until the lister takes it; when the
// lister has given up waiting, the thread closes it whenever it finishes.
struct LinuxDiskPlatform::Probe {
  std::string path;
  std::string name;
  bool removable = false;
  int32_t sector_size_override = 0;

  int fd = -1;
  int open_errno = 0;
  std::string error;
  struct stat st {};
  int64_t bytes = 0;
  int32_t sector_size = 0;
  std::string info;
  bool read_only = false;
  bool ok = false;

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;

  void Run();
};

void LinuxDiskPlatform::Probe::Run() {
  struct stat named {};
  if (::stat(path.c_str(), &named) == 0 && !S_ISBLK(named.st_mode) && !S_ISREG(named.st_mode)) {
    error = wingen::PrintableText(path);
    error += " is neither a block device nor an image file";
    return;
  }
  fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0 && errno == ENOMEDIUM) {
    // An empty removable drive is still listed, without a size, as on the other paths.
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NONBLOCK);
  }
  if (fd < 0) {
    open_errno = errno;
    error = OpenFailure(path, errno);
    if (open_errno == EINVAL && S_ISREG(named.st_mode)) {
      error += " (its file system does not allow direct I/O)";
    }
    return;
  }
  ok = ::fstat(fd, &st) == 0;
  if (ok && S_ISBLK(st.st_mode)) {
    uint64_t size64 = 0;
    int block_size = 0;
    ok = ::ioctl(fd, BLKGETSIZE64, &size64) == 0 && ::ioctl(fd, BLKSSZGET, &block_size) == 0 &&
         size64 <= static_cast<uint64_t>(INT64_MAX);
    if (!ok) {
      error = "cannot read the size of ";
      error += wingen::PrintableText(path);
    }
    bytes = static_cast<int64_t>(size64);
    sector_size = block_size;
    if (ok && sector_size_override != 0 && sector_size_override != sector_size) {
      error = wingen::PrintableText(path);
      error += " has ";
      error += std::to_string(sector_size);
      error += "-byte sectors";
      ok = false;
    }
    int ro = 0;
    read_only = ::ioctl(fd, BLKROGET, &ro) != 0 || ro != 0;
  } else if (ok && S_ISREG(st.st_mode)) {
    bytes = st.st_size;
    sector_size = sector_size_override != 0 ? sector_size_override : 512;
    // A file on a read-only file system, or one marked immutable, cannot be written.
    read_only = ::access(path.c_str(), W_OK) != 0;
  } else {
    error = wingen::PrintableText(path);
    error += " is neither a block device nor an image file";
    ok = false;
  }
  // The verdict at listing may come from the cache; the write test probes afresh.
  if (ok && bytes > 0 && sector_size > 0) info = ProbeDescriptor(fd, false);
  if (!ok) {
    ::close(fd);
    fd = -1;
  }
}

LinuxDiskPlatform::LinuxDiskPlatform(LinuxDiskOptions options) : options_(std::move(options)) {}

LinuxDiskPlatform::~LinuxDiskPlatform() {
  Release();
}

bool LinuxDiskPlatform::InitDiskAccess(DiskAccess&) {
  return false;
}

namespace {

using ProbePtr = std::shared_ptr<LinuxDiskPlatform::Probe>;

// Starts each probe on a thread of its own (or runs it here when no thread can be started), then
// waits for them until the deadline. A probe still running then is abandoned: its thread closes
// what it opened when it finishes. True for each probe that finished.
std::vector<bool> RunProbes(const std::vector<ProbePtr>& probes, int timeout_ms) {
  for (const ProbePtr& p : probes) {
    auto work = [p] {
      p->Run();
      std::lock_guard lock(p->mutex);
      if (p->abandoned) {
        if (p->fd >= 0) ::close(p->fd);
        p->fd = -1;
      }
      p->done = true;
      p->finished.notify_all();
    };
    try {
      std::thread(work).detach();
    } catch (const std::system_error&) {
      work();
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<bool> finished;
  for (const ProbePtr& p : probes) {
    std::unique_lock lock(p->mutex);
    p->finished.wait_until(lock, deadline, [&p] { return p->done; });
    if (!p->done) p->abandoned = true;
    finished.push_back(p->done);
  }
  return finished;
}

}  // namespace

void LinuxDiskPlatform::EnumerateDrives(DiskAccess& disk) {
  int opened = 0;
  std::string first_failure;  // why the first candidate that could not be added was not
  bool denied = options_.force_udisks;
  std::vector<ProbePtr> probes;
  for (const auto& c : ListLinuxCandidates(options_.sys_block)) {
    if (options_.force_udisks) break;
    if (options_.only && !options_.only(c.name)) continue;
    if (!disk.KindAccepted(c.kind)) continue;
    // A full table takes no further drive; nothing is opened for it.
    if (disk.DriveCount + static_cast<int32_t>(probes.size()) >= MaxDrives) break;
    auto p = std::make_shared<Probe>();
    p->path = options_.dev_dir;
    p->path += '/';
    p->path += c.name;
    std::replace(p->path.begin() + static_cast<std::ptrdiff_t>(options_.dev_dir.size()),
                 p->path.end(), '!', '/');  // "cciss!c0d0" lives at /dev/cciss/c0d0
    p->name = c.name;
    p->removable = c.removable;
    probes.push_back(std::move(p));
  }
  const std::vector<bool> finished = RunProbes(probes, options_.probe_timeout_ms);
  for (size_t i = 0; i < probes.size(); ++i) {
    Probe& p = *probes[i];
    std::string error;
    if (!finished[i]) {
      AddSilent(disk, p);
      ++opened;
    } else if (AddProbed(disk, p, &error)) {
      ++opened;
    } else if (first_failure.empty()) {
      first_failure = error;
      denied = p.open_errno == EACCES || p.open_errno == EPERM;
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
    if (!udisks_->Enumerate(disk, options_.only, &error)) {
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

void LinuxDiskPlatform::AddSilent(DiskAccess& disk, const Probe& p) {
  DriveEntry entry;
  entry.DeviceHandle = -1;
  entry.Removable = p.removable;
  entry.WriteRefusal = kNotAnswering;
  entry.DisplayName = wingen::PrintableText(p.name);
  entry.Path = p.path;
  if (disk.AddDrive(entry)) ids_[static_cast<size_t>(disk.DriveCount)] = Identity{};
}

bool LinuxDiskPlatform::AddProbed(DiskAccess& disk, Probe& p, std::string* error) {
  if (!p.ok) {
    *error = p.error;
    return false;
  }
  DriveEntry entry;
  entry.DeviceHandle = p.fd;
  entry.Removable = p.removable;
  if (p.bytes > 0 && p.sector_size > 0) {
    entry.SectorCount = p.bytes / p.sector_size;
    entry.BytesPerSector = p.sector_size;
    entry.PartitionInfo = p.info;
  }
  if (p.read_only) entry.WriteRefusal = kWriteProtected;
  entry.Path = p.path;
  entry.DisplayName = wingen::PrintableText(p.name);
  entry.DisplayName += SizeSuffix(entry.SectorCount * entry.BytesPerSector);
  if (S_ISBLK(p.st.st_mode)) entry.Identity = SysfsIdentity(options_.sys_block, p.name);
  if (!disk.AddDrive(entry)) {
    ::close(p.fd);
    p.fd = -1;
    *error = "the drive table is full";
    return false;
  }
  p.fd = -1;  // the entry holds it now
  Identity& id = ids_[static_cast<size_t>(disk.DriveCount)];
  id.block = S_ISBLK(p.st.st_mode);
  id.rdev = p.st.st_rdev;
  id.dev = p.st.st_dev;
  id.ino = p.st.st_ino;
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
  if (disk.DriveCount >= MaxDrives) {
    *error = "the drive table is full";
    return false;
  }
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  auto p = std::make_shared<Probe>();
  p->name = (ec ? std::filesystem::path(path) : real).filename().string();
  struct stat st {};
  const bool block = ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
  p->removable = block && ReadFirstLine(std::filesystem::path(options_.sys_block) / p->name /
                                        "removable") == "1";
  // An image is written later through its real name, never through a link that may change.
  p->path = !ec && !block ? real.string() : path;
  p->sector_size_override = sector_size_override;
  int open_errno = options_.force_udisks && block ? EACCES : 0;
  if (open_errno == 0) {
    if (!RunProbes({p}, options_.probe_timeout_ms)[0]) {
      *error = wingen::PrintableText(path);
      *error += " does not answer";
      return false;
    }
    if (AddProbed(disk, *p, error)) return true;
    open_errno = p->open_errno;
  }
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
  disk.DriveTable[static_cast<size_t>(disk.DriveCount)].Path = path;  // as the user named it
  return true;
}

bool LinuxDiskPlatform::ViaUdisks(const DiskAccess&, int32_t k) const {
  return udisks_ && udisks_->Holds(k);
}

std::string LinuxDiskPlatform::NoDriveReason(const DiskAccess&) const {
  return no_drive_reason_;
}

bool LinuxDiskPlatform::PrepareRun(DiskAccess& disk, bool write, std::string* why) {
  if (!ViaUdisks(disk, disk.SelectedDrive)) return true;
  std::string ignored;
  return udisks_->Prepare(disk, disk.SelectedDrive, write, why != nullptr ? why : &ignored);
}

void LinuxDiskPlatform::CloseDrives(DiskAccess& disk) {
  Release();
  if (udisks_) udisks_->Clear();
  for (int32_t k = 1; k <= disk.DriveCount; ++k) {
    auto& entry = disk.DriveTable[static_cast<size_t>(k)];
    if (entry.DeviceHandle >= 0) ::close(static_cast<int>(entry.DeviceHandle));
    entry.DeviceHandle = -1;
  }
}

namespace {

// The cause of a failed system call in words: "Input/output error (EIO)".
void SystemFault(TransferFault& fault, int error) {
  fault.code = error;
  fault.text = std::strerror(error);
  if (const char* name = strerrorname_np(error)) {
    fault.text += " (";
    fault.text += name;
    fault.text += ')';
  }
}

// Fills *fault for a pread/pwrite that returned `done` of the transfer's bytes; true when all
// moved.
bool Complete(ssize_t done, const SectorTransfer& t, const char* verb, TransferFault& fault) {
  if (done == static_cast<ssize_t>(t.length)) return true;
  if (done < 0) {
    SystemFault(fault, errno);
  } else {
    fault.text = "short ";
    fault.text += verb;
    fault.text += ": ";
    fault.text += std::to_string(done);
    fault.text += " of ";
    fault.text += std::to_string(t.length);
    fault.text += " bytes";
    if (done == 0) fault.text += " (past the end of the drive)";
  }
  return false;
}

}  // namespace

bool LinuxDiskPlatform::ReadSectors(const DiskAccess& disk, const SectorTransfer& t,
                                    TransferFault& fault) {
  const ssize_t done = ::pread(static_cast<int>(disk.CurrentDevice), t.buffer,
                               static_cast<size_t>(t.length), static_cast<off_t>(t.offset));
  return Complete(done, t, "read", fault);
}

bool LinuxDiskPlatform::WriteSectors(const DiskAccess& disk, const SectorTransfer& t,
                                     TransferFault& fault) {
  // A refusal stands for the rest of the mapping, with its own reason on every write.
  auto refuse = [&](std::string why) {
    write_refused_ = true;
    write_refusal_ = TransferFault{0, "Write test refused: " + std::move(why)};
    fault = write_refusal_;
    return false;
  };
  if (write_refused_) {
    fault = write_refusal_;
    return false;
  }
  if (ViaUdisks(disk, disk.SelectedDrive)) {
    // A drive reached through udisks2 writes through the descriptor Run Test opened with the
    // user's authorisation (exclusive, checked and re-probed there).
    if (write_fd_ < 0 || write_drive_ != disk.SelectedDrive) {
      Release();
      write_fd_ = udisks_->TakeWriteDescriptor(disk.SelectedDrive);
      write_drive_ = disk.SelectedDrive;
      claimed_at_write_ = true;
      if (write_fd_ < 0) return refuse("udisks2 has not opened the drive for writing");
    }
  } else if (!write_checked_ || write_fd_ < 0 || write_drive_ != disk.SelectedDrive) {
    // The first write of a mapping goes only through a descriptor that has just been checked.
    const bool claimed_before = write_fd_ >= 0 && write_drive_ == disk.SelectedDrive;
    std::string why = Claim(disk, disk.SelectedDrive);
    if (!why.empty()) return refuse(std::move(why));
    if (!claimed_before) claimed_at_write_ = true;
  }
  const ssize_t done =
      ::pwrite(write_fd_, t.buffer, static_cast<size_t>(t.length), static_cast<off_t>(t.offset));
  return Complete(done, t, "write", fault);
}

std::string LinuxDiskPlatform::ClaimForWrite(DiskAccess& disk, int32_t k) {
  return Claim(disk, k);
}

void LinuxDiskPlatform::ReleaseWrite(DiskAccess&) {
  Release();
}

namespace {

std::string Refusal(const char* what, int error) {
  std::string text(what);
  text += " (";
  text += std::strerror(error);
  text += ')';
  return text;
}

}  // namespace

bool LinuxDiskPlatform::ImageInLoop(dev_t dev, ino_t ino, std::string* device) const {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(options_.sys_block, ec)) {
    const std::string name = entry.path().filename().string();
    if (!StartsWith(name, "loop") || !Exists(entry.path() / "loop" / "backing_file")) continue;
    const std::string node = options_.dev_dir + "/" + name;
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    loop_info64 info{};
    const bool same = ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0 &&
                      static_cast<dev_t>(info.lo_device) == dev &&
                      static_cast<ino_t>(info.lo_inode) == ino;
    ::close(fd);
    if (same) {
      *device = node;
      return true;
    }
  }
  return false;
}

std::string LinuxDiskPlatform::Claim(const DiskAccess& disk, int32_t k) {
  if (k < 1 || k > disk.DriveCount) return "no such drive";
  // udisks2 opens such a drive at Run Test, checks it and probes it again itself.
  if (ViaUdisks(disk, k)) return {};
  const DriveEntry& e = disk.DriveTable[static_cast<size_t>(k)];
  const Identity& id = ids_[static_cast<size_t>(k)];
  const std::string& path = e.Path;
  if (!e.WriteRefusal.empty()) return "the drive is " + e.WriteRefusal;
  if (!disk.MayWrite(k)) return "the drive holds " + e.PartitionInfo;
  if (write_fd_ >= 0 && write_drive_ != k) Release();
  std::string why;
  if (write_fd_ < 0) {
    // O_EXCL on a block device: the kernel refuses it while the device is mounted or held, and
    // refuses mkfs, mount and partitioning tools while we hold it. An image is opened by its
    // real name and never through a link that replaced it.
    const int flags = O_RDWR | O_DIRECT | O_CLOEXEC | (id.block ? O_EXCL : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
      const int error = errno;
      return error == EBUSY                      ? "the drive is in use (mounted or held)"
             : error == EROFS || error == EACCES ? Refusal("the drive cannot be written", error)
             : error == ELOOP ? "its name is now a symbolic link: it is no longer the drive "
                                "that was listed"
                              : Refusal("the drive cannot be opened for writing", error);
    }
    // An image locked by another program is in use; the lock taken here keeps cooperating
    // programs off it for as long as the write test is on. A device is locked too (udev then
    // leaves it alone while it is written), but another holder was refused by O_EXCL already.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && !id.block) {
      why = errno == EWOULDBLOCK ? "the image is locked by another program"
                                 : Refusal("the image cannot be locked", errno);
    }
    write_fd_ = fd;
    write_drive_ = k;
    claimed_at_write_ = false;
  }
  struct stat st {};
  if (why.empty() && ::fstat(write_fd_, &st) != 0)
    why = Refusal("the drive cannot be checked", errno);
  const bool same = id.block ? S_ISBLK(st.st_mode) && st.st_rdev == id.rdev
                             : S_ISREG(st.st_mode) && st.st_dev == id.dev && st.st_ino == id.ino;
  if (why.empty() && !same) {
    why = wingen::PrintableText(path);
    why += " is no longer the drive that was listed";
  }
  int ro = 0;
  if (why.empty() && id.block && (::ioctl(write_fd_, BLKROGET, &ro) != 0 || ro != 0)) {
    why = "the drive is write-protected";
  }
  std::string loop;
  if (why.empty() && !id.block && ImageInLoop(id.dev, id.ino, &loop)) {
    why = "the image is in use: it is attached to ";
    why += loop;
  }
  if (why.empty()) {
    // Something written since the drive was listed (a new file system, a partition table) is
    // never overwritten; something that has gone away is no reason to refuse.
    const std::string now = ProbeDescriptor(write_fd_, true);
    if (now == "Unknown" && e.PartitionInfo != now) {
      why = "what the drive holds cannot be probed";
    } else if (!now.empty() && now != e.PartitionInfo) {
      why = "the drive now holds ";
      why += now;
      why += " (it was ";
      why += e.PartitionInfo.empty() ? std::string("blank") : e.PartitionInfo;
      why += " when it was listed)";
    }
  }
  if (!why.empty()) {
    Release();
    return why;
  }
  write_checked_ = mapped_;
  write_refused_ = false;
  return {};
}

void LinuxDiskPlatform::Release() {
  if (write_fd_ >= 0) ::close(write_fd_);  // the lock goes with it
  write_fd_ = -1;
  write_drive_ = 0;
  write_checked_ = false;
  claimed_at_write_ = false;
}

void LinuxDiskPlatform::MapDataBuffer(const DiskAccess&, void*, int32_t) {
  // DiskAccess keeps the buffer; transfers bring it along.
  mapped_ = true;
  write_checked_ = false;  // every run checks again before it writes
  write_refused_ = false;
}

void LinuxDiskPlatform::UnmapDataBuffer(const DiskAccess&) {
  if (claimed_at_write_) Release();
  mapped_ = false;
  write_checked_ = false;
  write_refused_ = false;
}

uint32_t LinuxDiskPlatform::GetDriveFlags(const DiskAccess&) {
  return 0;
}

int32_t LinuxDiskPlatform::GetMaxTransfer(const DiskAccess&) {
  return 65536;
}

std::unique_ptr<DiskPlatform> MakeSystemDiskPlatform() {
  return std::make_unique<LinuxDiskPlatform>();
}

}  // namespace rm::disk
