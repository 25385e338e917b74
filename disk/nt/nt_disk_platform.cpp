#include "disk/nt/nt_disk_platform.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

#include "wingen/wingen.h"

namespace rm::disk {

namespace w = platform::win32;

namespace {

// The layout query starts with room for 14 entries and doubles up to this many.
constexpr size_t kFirstLayoutEntries = 14;
constexpr size_t kMaxLayoutEntries = 4096;

uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

// Cylinders x tracks per cylinder x sectors per track; 0 when the product is negative or does not
// fit 64 bits (a nonsense reply is taken for no size).
int64_t SectorsOf(const w::DISK_GEOMETRY& g) {
  if (g.Cylinders <= 0) return 0;
  int64_t sectors = 0;
  if (__builtin_mul_overflow(g.Cylinders, static_cast<int64_t>(g.TracksPerCylinder), &sectors) ||
      __builtin_mul_overflow(sectors, static_cast<int64_t>(g.SectorsPerTrack), &sectors))
    return 0;
  return sectors;
}

int64_t ByteSize(int64_t sectors, int32_t bytes_per_sector) {
  int64_t bytes = 0;
  if (__builtin_mul_overflow(sectors, static_cast<int64_t>(bytes_per_sector), &bytes)) return 0;
  return bytes;
}

std::string RootOf(char letter) {
  std::string root(1, letter);
  root += ":\\";
  return root;
}

std::string DevicePathOf(char letter) {
  std::string path("\\\\.\\");
  path += letter;
  path += ':';
  return path;
}

// What a path given by the user names: a physical drive, a drive letter, or else an image file.
struct DevicePathKind {
  int number = -1;  // "\\.\PHYSICALDRIVEn"
  char letter = 0;  // "\\.\X:", upper case
  bool IsImage() const { return number < 0 && letter == 0; }
};

DevicePathKind ParseDevicePath(const std::string& path) {
  DevicePathKind kind;
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string device = "\\\\.\\";
  if (upper.rfind(device, 0) != 0) return kind;
  const std::string rest = upper.substr(device.size());
  const std::string physical = "PHYSICALDRIVE";
  if (rest.rfind(physical, 0) == 0) {
    const std::string digits = rest.substr(physical.size());
    if (!digits.empty() && digits.size() <= 3 &&
        digits.find_first_not_of("0123456789") == std::string::npos)
      kind.number = std::stoi(digits);
  } else if (rest.size() == 2 && rest[1] == ':' && rest[0] >= 'A' && rest[0] <= 'Z') {
    kind.letter = rest[0];
  }
  return kind;
}

std::string OpenErrorText(w::DWORD error, bool image) {
  switch (error) {
    case w::ERROR_FILE_NOT_FOUND:
    case w::ERROR_PATH_NOT_FOUND:
      return "no such drive or file";
    case w::ERROR_ACCESS_DENIED:
      return image ? "access denied (a folder, a read-only file, or one this user may not open)"
                   : "access denied (Windows opens drives for administrators only)";
    case w::ERROR_SHARING_VIOLATION:
      return "in use by another program";
    case w::ERROR_NOT_READY:
      return "no medium in the drive";
    default:
      return "cannot be opened (error " + std::to_string(error) + ")";
  }
}

}  // namespace

NtDiskPlatform::NtDiskPlatform(w::Win32Api& api, Win9xPathFactory win9x)
    : api_(api), win9x_factory_(std::move(win9x)) {}

bool NtDiskPlatform::InitDiskAccess(DiskAccess& disk) {
  w::OSVERSIONINFOA info;
  info.dwOSVersionInfoSize = sizeof info;
  // A failed call leaves the platform id 0, which is not Windows 95/98.
  if (!api_.GetVersionExA(&info)) info.dwPlatformId = w::VER_PLATFORM_WIN32s;
  is_win9x_ = info.dwPlatformId == w::VER_PLATFORM_WIN32_WINDOWS;
  if (!is_win9x_) return false;

  // ---- Windows 95/98 hook ----------------------------------------------------------------
  // The driver path (completion event, OpenVxDHandle, "\\.\DRAVIK") is a DiskPlatform of its own,
  // built by the factory over the same Win32 calls; from here on it carries out every operation.
  // Without a factory this build has no Windows 95/98 support and lists no drives there.
  if (win9x_factory_) win9x_ = win9x_factory_(api_);
  if (win9x_) win9x_->InitDiskAccess(disk);
  return true;
}

void NtDiskPlatform::EnumerateDrives(DiskAccess& disk) {
  if (is_win9x_) {
    if (win9x_) win9x_->EnumerateDrives(disk);
    return;
  }

  // An empty floppy or CD-ROM drive must not raise a system dialog; the mode stays set.
  api_.SetErrorMode(w::SEM_FAILCRITICALERRORS);
  const w::DWORD read_write = w::GENERIC_READ | w::GENERIC_WRITE;
  const w::DWORD share_read_write = w::FILE_SHARE_READ | w::FILE_SHARE_WRITE;

  for (int n = 0; n < 64; ++n) {
    std::string path("\\\\.\\PHYSICALDRIVE");
    path += wingen::IntToText(n);
    const w::HANDLE h = api_.CreateFileA(path, read_write, share_read_write, w::OPEN_EXISTING, 0);
    if (h != w::INVALID_HANDLE_VALUE) AddNtDrive(disk, h, KindDisk, n, std::nullopt, 0, path);
  }
  for (char letter : {'A', 'B'}) {
    const w::HANDLE h =
        api_.CreateFileA(DevicePathOf(letter), read_write, share_read_write, w::OPEN_EXISTING, 0);
    if (h != w::INVALID_HANDLE_VALUE)
      AddNtDrive(disk, h, KindFloppy, -1, std::nullopt, 0, DevicePathOf(letter));
  }
  // Volumes behind letters are opened read-only: a write test on them fails at its first write.
  const struct {
    w::UINT drive_type;
    uint32_t kind;
    std::optional<std::string> name;
  } letter_passes[] = {{w::DRIVE_REMOVABLE, KindRemovable, "Removable"},
                       {w::DRIVE_CDROM, KindCdRom, std::nullopt}};
  for (const auto& pass : letter_passes) {
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
      if (api_.GetDriveTypeA(RootOf(letter)) != pass.drive_type) continue;
      const w::HANDLE h = api_.CreateFileA(DevicePathOf(letter), w::GENERIC_READ,
                                           w::FILE_SHARE_READ, w::OPEN_EXISTING, 0);
      if (h != w::INVALID_HANDLE_VALUE)
        AddNtDrive(disk, h, pass.kind, -1, pass.name, letter, DevicePathOf(letter));
    }
  }
}

void NtDiskPlatform::AddNtDrive(DiskAccess& disk, w::HANDLE handle, uint32_t kind, int number,
                                const std::optional<std::string>& name, char letter,
                                std::string path) {
  // A candidate beyond the 64th entry is never stored, like one the kind filter refuses.
  if ((!any_kind_ && !disk.KindAccepted(kind)) || disk.DriveCount >= MaxDrives) {
    api_.CloseHandle(handle);
    return;
  }

  DriveEntry e;
  e.DeviceHandle = static_cast<DeviceHandleType>(handle);
  e.Path = std::move(path);
  e.DisplayName = name.value_or("Drive");

  // A failed query (no medium) leaves zeros.
  w::DISK_GEOMETRY g;
  w::DWORD returned = 0;
  const bool geometry = api_.DeviceIoControl(handle, w::IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0,
                                             &g, sizeof g, &returned);
  if (!geometry) g = w::DISK_GEOMETRY{};
  e.SectorCount = SectorsOf(g);
  e.Removable = g.MediaType == w::RemovableMedia || letter != 0;
  e.BytesPerSector = static_cast<int32_t>(g.BytesPerSector);
  // A device that answers no geometry query but knows its size (an image file that Wine serves
  // as a physical drive) counts in 512-byte sectors; a real drive without a medium knows neither.
  int64_t file_size = 0;
  if (!geometry && api_.GetFileSizeEx(handle, &file_size) && file_size >= 512) {
    e.SectorCount = file_size / 512;
    e.BytesPerSector = 512;
  }

  // A layout that cannot be read completely is never taken for a blank drive, unless there is
  // no medium at all (an empty floppy drive).
  const bool has_medium = e.SectorCount > 0 && e.BytesPerSector > 0;
  const std::optional<bool> typed = LayoutHasTypedEntry(handle);
  if (typed.value_or(has_medium)) e.PartitionInfo = "Partitioned";
  if (letter != 0) e.PartitionInfo = std::string(1, letter);

  if (kind == KindDisk || kind == KindRemovable || kind == KindCdRom) {
    if (number >= 0) {
      e.DisplayName = "PhysicalDrive";
      e.DisplayName += wingen::IntToText(number);
    }
    e.DisplayName += SizeSuffix(ByteSize(e.SectorCount, e.BytesPerSector));
  } else {
    e.DisplayName = "Floppy Drive";
    e.Removable = true;
  }

  if (!disk.AddDrive(e)) api_.CloseHandle(handle);
}

bool NtDiskPlatform::AddDevicePath(DiskAccess& disk, const std::string& path,
                                   int32_t sector_size_override, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  const bool override_valid =
      sector_size_override > 0 && sector_size_override <= 4096 && sector_size_override % 512 == 0;
  if (sector_size_override != 0 && !override_valid) {
    *error = "the sector size must be a multiple of 512 up to 4096";
    return false;
  }
  if (is_win9x_) {
    *error = "Windows 95/98 reaches drives only through the list";
    return false;
  }
  if (disk.DriveCount >= MaxDrives) {
    *error = "the drive table is full";
    return false;
  }

  // What the path names, opened as the listing opens it.
  const DevicePathKind what = ParseDevicePath(path);
  uint32_t kind = KindDisk;
  std::optional<std::string> name;
  w::DWORD access = w::GENERIC_READ | w::GENERIC_WRITE;
  w::DWORD share = w::FILE_SHARE_READ | w::FILE_SHARE_WRITE;
  if (what.letter == 'A' || what.letter == 'B') {
    kind = KindFloppy;
  } else if (what.letter != 0) {
    const w::UINT type = api_.GetDriveTypeA(RootOf(what.letter));
    if (type == w::DRIVE_REMOVABLE) {
      kind = KindRemovable;
      name = "Removable";
    } else if (type == w::DRIVE_CDROM) {
      kind = KindCdRom;
    } else {
      *error = path;
      *error +=
          " is not a removable or CD-ROM drive; a fixed disk is measured whole, as "
          "\\\\.\\PhysicalDriveN";
      return false;
    }
    access = w::GENERIC_READ;
    share = w::FILE_SHARE_READ;
  } else if (what.number < 0) {
    // An image file: its name, without the folders.
    const size_t slash = path.find_last_of("\\/:");
    name = slash == std::string::npos ? path : path.substr(slash + 1);
  }

  const w::HANDLE h = api_.CreateFileA(path, access, share, w::OPEN_EXISTING, 0);
  if (h == w::INVALID_HANDLE_VALUE) {
    *error = path;
    *error += ": ";
    *error += OpenErrorText(api_.GetLastError(), what.IsImage());
    return false;
  }
  int64_t file_size = 0;
  if (what.IsImage() && !api_.GetFileSizeEx(h, &file_size)) {
    api_.CloseHandle(h);
    *error = path;
    *error += ": not a drive or an image file";
    return false;
  }

  const int32_t before = disk.DriveCount;
  any_kind_ = true;
  // Floppy drives are listed without their letter, as the listing does.
  AddNtDrive(disk, h, kind, what.number, name, kind == KindFloppy ? 0 : what.letter, path);
  any_kind_ = false;
  if (disk.DriveCount == before) {
    *error = "the drive table is full";
    return false;
  }
  DriveEntry& e = disk.DriveTable[static_cast<size_t>(disk.DriveCount)];
  if (what.IsImage()) {
    // An image is sized from the file alone, whatever a geometry query might say of it.
    const int32_t sector_size = sector_size_override != 0 ? sector_size_override : 512;
    e.SectorCount = file_size / sector_size;
    e.BytesPerSector = sector_size;
    e.DisplayName = *name + SizeSuffix(ByteSize(e.SectorCount, e.BytesPerSector));
  }
  return true;
}

std::string NtDiskPlatform::NoDriveReason(const DiskAccess&) const {
  if (is_win9x_) return {};
  return "Windows opens drives only for administrators: start the program as administrator "
         "(\"Run as administrator\"), or give an image file as the drive.";
}

std::optional<bool> NtDiskPlatform::LayoutHasTypedEntry(w::HANDLE handle) {
  size_t room = kFirstLayoutEntries;
  while (true) {
    std::vector<uint8_t> reply(w::LayoutReplySize(room), 0);
    w::DWORD returned = 0;
    const bool ok =
        api_.DeviceIoControl(handle, w::IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, reply.data(),
                             static_cast<w::DWORD>(reply.size()), &returned);
    size_t wanted = room;
    if (ok) {
      const size_t count = ReadU32(reply, 0);
      if (count <= room && w::LayoutReplySize(count) <= returned) {
        for (size_t i = 0; i < count; ++i) {
          const size_t at =
              w::LayoutReplySize(i) + offsetof(w::PARTITION_INFORMATION, PartitionType);
          if (reply[at] != 0) return true;
        }
        return false;
      }
      wanted = count;  // more entries than the buffer holds, or a cut reply
    } else {
      const w::DWORD error = api_.GetLastError();
      if (error != w::ERROR_INSUFFICIENT_BUFFER && error != w::ERROR_MORE_DATA) return std::nullopt;
    }
    if (room >= kMaxLayoutEntries) return std::nullopt;
    room = std::min(kMaxLayoutEntries, std::max(room * 2, wanted));
  }
}

void NtDiskPlatform::CloseDrives(DiskAccess& disk) {
  if (is_win9x_) {
    if (win9x_) win9x_->CloseDrives(disk);
    return;
  }
  for (int32_t k = 1; k <= disk.DriveCount; ++k) {
    const DeviceHandleType h = disk.DriveTable[static_cast<size_t>(k)].DeviceHandle;
    if (h > 0) api_.CloseHandle(w::HANDLE{h});
  }
}

namespace {

// The names of the errors a transfer on a drive commonly meets.
const char* ErrorName(w::DWORD error) {
  switch (error) {
    case w::ERROR_INVALID_FUNCTION:
      return "ERROR_INVALID_FUNCTION";
    case w::ERROR_ACCESS_DENIED:
      return "ERROR_ACCESS_DENIED";
    case w::ERROR_INVALID_HANDLE:
      return "ERROR_INVALID_HANDLE";
    case w::ERROR_WRITE_PROTECT:
      return "ERROR_WRITE_PROTECT: the medium is write-protected";
    case w::ERROR_NOT_READY:
      return "ERROR_NOT_READY: the device is not ready";
    case w::ERROR_CRC:
      return "ERROR_CRC: data error (cyclic redundancy check)";
    case w::ERROR_SECTOR_NOT_FOUND:
      return "ERROR_SECTOR_NOT_FOUND";
    case w::ERROR_HANDLE_EOF:
      return "ERROR_HANDLE_EOF: past the end of the drive";
    case w::ERROR_INVALID_PARAMETER:
      return "ERROR_INVALID_PARAMETER";
    case w::ERROR_NEGATIVE_SEEK:
      return "ERROR_NEGATIVE_SEEK";
    case w::ERROR_IO_DEVICE:
      return "ERROR_IO_DEVICE: the device could not carry out the request";
    default:
      return nullptr;
  }
}

// "positioning failed: error 19 (ERROR_WRITE_PROTECT: ...)"
void SystemFault(TransferFault& fault, const char* what, w::DWORD error) {
  fault.code = static_cast<int>(error);
  fault.text = what;
  fault.text += ": error ";
  fault.text += std::to_string(error);
  if (const char* name = ErrorName(error)) {
    fault.text += " (";
    fault.text += name;
    fault.text += ')';
  }
}

}  // namespace

bool NtDiskPlatform::Transfer(const DiskAccess& disk, const SectorTransfer& t, bool write,
                              TransferFault& fault) {
  const w::HANDLE h{disk.CurrentDevice};
  const auto low = static_cast<w::DWORD>(static_cast<uint64_t>(t.offset));
  const auto high = static_cast<w::LONG>(t.offset >> 32);
  w::LONG high_word = high;
  if (api_.SetFilePointer(h, static_cast<w::LONG>(low), &high_word, w::FILE_BEGIN) != low ||
      high_word != high) {
    SystemFault(fault, "positioning failed", api_.GetLastError());
    return false;
  }

  w::DWORD done = 0;
  const auto n = static_cast<w::DWORD>(t.length);
  if (!(write ? api_.WriteFile(h, t.buffer, n, &done) : api_.ReadFile(h, t.buffer, n, &done))) {
    SystemFault(fault, write ? "WriteFile failed" : "ReadFile failed", api_.GetLastError());
    return false;
  }
  if (done == n) return true;
  fault.text = write ? "short write: " : "short read: ";
  fault.text += std::to_string(done);
  fault.text += " of ";
  fault.text += std::to_string(n);
  fault.text += " bytes";
  if (done == 0) fault.text += " (past the end of the drive)";
  return false;
}

bool NtDiskPlatform::ReadSectors(const DiskAccess& disk, const SectorTransfer& t,
                                 TransferFault& fault) {
  if (is_win9x_) return Win9xPath(fault) && win9x_->ReadSectors(disk, t, fault);
  return Transfer(disk, t, false, fault);
}

bool NtDiskPlatform::WriteSectors(const DiskAccess& disk, const SectorTransfer& t,
                                  TransferFault& fault) {
  if (is_win9x_) return Win9xPath(fault) && win9x_->WriteSectors(disk, t, fault);
  return Transfer(disk, t, true, fault);
}

bool NtDiskPlatform::Win9xPath(TransferFault& fault) const {
  if (win9x_) return true;
  fault.text = "this build has no Windows 95/98 path";
  return false;
}

void NtDiskPlatform::MapDataBuffer(const DiskAccess& disk, void* buffer, int32_t length) {
  if (is_win9x_ && win9x_) win9x_->MapDataBuffer(disk, buffer, length);
}

void NtDiskPlatform::UnmapDataBuffer(const DiskAccess& disk) {
  if (is_win9x_ && win9x_) win9x_->UnmapDataBuffer(disk);
}

uint32_t NtDiskPlatform::GetDriveFlags(const DiskAccess& disk) {
  if (is_win9x_) return win9x_ ? win9x_->GetDriveFlags(disk) : 0;
  return 0;
}

int32_t NtDiskPlatform::GetMaxTransfer(const DiskAccess& disk) {
  if (is_win9x_) return win9x_ ? win9x_->GetMaxTransfer(disk) : 0;
  return 65536;
}

}  // namespace rm::disk
