/*
 * Implements the simulated NT machine's Win32 calls over one table of handles whose values start
 * at 0x40 and rise by 4. CreateFileA resolves a device path through DriveOf to a registered drive,
 * logs every attempt, and hands out a handle that holds the drive, the access mask and a byte
 * position. SetFilePointer moves that position, and ReadFile and WriteFile transfer whole sectors
 * from it through the drive's SimMedium, which is either a sparse chunk map or an fstream over an
 * image file. Events live in the same table but carry no drive, and that is how device calls and
 * event calls reject each other's handles. Most failures go through Fail, which sets last_error_.
 */
#include "sim/nt/sim_nt_machine.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <unordered_map>
#include <utility>

namespace rm::sim {

namespace {

// Keeps the medium as a map of 64 KiB chunks that are allocated on first write. Callers keep
// ranges inside Size(), as ReadFile and WriteFile do by clamping, so Read and Write only split
// ranges and never refuse one.
class MemoryStore final : public SimMedium {
 public:
  explicit MemoryStore(int64_t size) : size_(size) {}
  int64_t Size() const override { return size_; }

  bool Read(int64_t offset, void* out, size_t n) override {
    auto* dst = static_cast<uint8_t*>(out);
    // Splits the range at chunk boundaries. For example, offset 65530 with n 10 takes 6 bytes from
    // chunk 0 at 65530, then 4 bytes from chunk 1 at 0.
    while (n > 0) {
      const int64_t index = offset / kChunk;
      const size_t at = static_cast<size_t>(offset % kChunk);
      const size_t piece = std::min(n, static_cast<size_t>(kChunk) - at);
      const auto it = chunks_.find(index);
      // A chunk that is absent was never written, so it reads as zeros; find rather than
      // operator[] keeps reads from allocating it.
      if (it == chunks_.end())
        std::memset(dst, 0, piece);
      else
        std::memcpy(dst, it->second.data() + at, piece);
      dst += piece;
      offset += static_cast<int64_t>(piece);
      n -= piece;
    }
    return true;
  }

  bool Write(int64_t offset, const void* in, size_t n) override {
    const auto* src = static_cast<const uint8_t*>(in);
    while (n > 0) {
      const int64_t index = offset / kChunk;
      const size_t at = static_cast<size_t>(offset % kChunk);
      const size_t piece = std::min(n, static_cast<size_t>(kChunk) - at);
      // operator[] inserts an empty vector for a new index. The chunk is then filled out to its
      // full zeroed size, so the bytes around the written piece still read as zero later.
      auto& chunk = chunks_[index];
      if (chunk.empty()) chunk.assign(kChunk, 0);
      std::memcpy(chunk.data() + at, src, piece);
      src += piece;
      offset += static_cast<int64_t>(piece);
      n -= piece;
    }
    return true;
  }

 private:
  static constexpr int64_t kChunk = 65536;
  int64_t size_;
  std::unordered_map<int64_t, std::vector<uint8_t>> chunks_;
};

// Its size is fixed when the file is opened and is the file's length at that time.
class ImageStore final : public SimMedium {
 public:
  ImageStore(std::fstream file, int64_t size) : file_(std::move(file)), size_(size) {}
  int64_t Size() const override { return size_; }

  bool Read(int64_t offset, void* out, size_t n) override {
    // Clears the eof and fail flags left by an earlier short read, so this seek and transfer are
    // not ignored.
    file_.clear();
    file_.seekg(offset);
    file_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    // A read that hits the end of the file sets eof, so a short read reports false even for the
    // bytes it did get.
    return file_.good() && file_.gcount() == static_cast<std::streamsize>(n);
  }

  bool Write(int64_t offset, const void* in, size_t n) override {
    file_.clear();
    file_.seekp(offset);
    file_.write(static_cast<const char*>(in), static_cast<std::streamsize>(n));
    // Flushes on every write so the image file holds the data as soon as WriteFile returns.
    file_.flush();
    return file_.good();
  }

 private:
  std::fstream file_;
  int64_t size_;
};

std::string Upper(std::string s) {
  // Goes through unsigned char because toupper is undefined for negative char values. Upper makes
  // every path and root comparison in this file case-insensitive.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::shared_ptr<SimMedium> MemoryMedium(int64_t size) {
  return std::make_shared<MemoryStore>(size);
}

std::shared_ptr<SimMedium> ImageMedium(const std::string& path) {
  // Needs both read and write access, so a read-only image yields null.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return nullptr;
  file.seekg(0, std::ios::end);
  // tellg gives -1 on failure, and the check below turns that into null.
  const auto size = static_cast<int64_t>(file.tellg());
  if (size < 0) return nullptr;
  return std::make_shared<ImageStore>(std::move(file), size);
}

// Cylinders, tracks and sectors per track multiply back to `sectors`. For example, 2048 sectors of
// 512 bytes give a memory medium of 1048576 bytes.
std::shared_ptr<SimDrive> MakeDrive(int64_t sectors, uint32_t bytes_per_sector,
                                    w::DWORD media_type) {
  auto drive = std::make_shared<SimDrive>();
  drive->geometry.Cylinders = sectors;
  drive->geometry.TracksPerCylinder = 1;
  drive->geometry.SectorsPerTrack = 1;
  drive->geometry.BytesPerSector = bytes_per_sector;
  drive->geometry.MediaType = media_type;
  drive->medium = MemoryMedium(sectors * bytes_per_sector);
  return drive;
}

SimNtMachine::SimNtMachine() {
  SetVersion(w::VER_PLATFORM_WIN32_NT, 4, 0, 1381);
}

// Registering a number or letter again replaces the earlier drive.
void SimNtMachine::AddPhysicalDrive(int number, std::shared_ptr<SimDrive> drive) {
  physical_[number] = std::move(drive);
}

void SimNtMachine::AddFloppy(char letter, std::shared_ptr<SimDrive> drive) {
  letters_[letter] = Letter{w::DRIVE_REMOVABLE, std::move(drive)};
}

void SimNtMachine::AddLetter(char letter, w::UINT drive_type, std::shared_ptr<SimDrive> drive) {
  letters_[letter] = Letter{drive_type, std::move(drive)};
}

void SimNtMachine::SetVersion(w::DWORD platform_id, w::DWORD major, w::DWORD minor,
                              w::DWORD build) {
  // Resets every field, including the service-pack string, so GetVersionExA copies out a fully
  // defined structure.
  version_ = w::OSVERSIONINFOA{};
  version_.dwOSVersionInfoSize = sizeof version_;
  version_.dwPlatformId = platform_id;
  version_.dwMajorVersion = major;
  version_.dwMinorVersion = minor;
  version_.dwBuildNumber = build;
}

// Returns false so that bool calls can return it directly. Calls returning handles or DWORDs call
// it and then return their own failure value.
bool SimNtMachine::Fail(w::DWORD error) {
  last_error_ = error;
  return false;
}

SimNtMachine::Handle* SimNtMachine::Find(w::HANDLE h) {
  const auto it = handles_.find(h);
  if (it == handles_.end()) return nullptr;
  return &it->second;
}

// Rejects event handles, so that device calls on an event fail with ERROR_INVALID_HANDLE.
SimNtMachine::Handle* SimNtMachine::FindDevice(w::HANDLE h) {
  Handle* handle = Find(h);
  return handle && handle->drive ? handle : nullptr;
}

std::string SimNtMachine::PathOf(w::HANDLE h) const {
  const auto it = handles_.find(h);
  return it == handles_.end() ? std::string() : it->second.path;
}

// The counter only grows, so no handle value is reused. A closed handle therefore stays invalid,
// and CloseCount can still report it.
w::HANDLE SimNtMachine::NewHandle(Handle handle) {
  const w::HANDLE h{next_handle_};
  next_handle_ += 4;
  handles_.emplace(h, std::move(handle));
  return h;
}

// For example, "\\.\physicaldrive12" becomes "\\.\PHYSICALDRIVE12", its digits "12" select
// physical_[12], and "\\.\c:" selects letter 'C'.
std::shared_ptr<SimDrive> SimNtMachine::DriveOf(const std::string& path) const {
  const std::string p = Upper(path);
  const std::string prefix = "\\\\.\\";
  if (p.rfind(prefix, 0) != 0) return nullptr;
  const std::string rest = p.substr(prefix.size());
  const std::string physical = "PHYSICALDRIVE";
  if (rest.rfind(physical, 0) == 0) {
    const std::string digits = rest.substr(physical.size());
    // Allows at most three digits, so stoi cannot overflow; "PHYSICALDRIVE" with no digits or with
    // a sign is refused.
    if (digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return nullptr;
    const auto it = physical_.find(std::stoi(digits));
    return it == physical_.end() ? nullptr : it->second;
  }
  // Only the exact form "X:" matches; anything longer, such as "C:\", is refused.
  if (rest.size() == 2 && rest[1] == ':') {
    const auto it = letters_.find(rest[0]);
    return it == letters_.end() ? nullptr : it->second.drive;
  }
  return nullptr;
}

w::HANDLE SimNtMachine::CreateFileA(const std::string& path, w::DWORD access, w::DWORD share,
                                    w::DWORD creation, w::DWORD flags) {
  // The record starts as INVALID_HANDLE_VALUE, so failed opens are logged with that result. Every
  // attempt is appended below, whatever the outcome.
  OpenCall call{path, access, share, creation, flags, w::INVALID_HANDLE_VALUE};
  const std::shared_ptr<SimDrive> drive = DriveOf(path);
  // Checks run in order: an unknown path first, then a creation mode other than OPEN_EXISTING,
  // then write access to a drive that denies it. Share and flags are recorded but never checked.
  if (!drive) {
    last_error_ = w::ERROR_FILE_NOT_FOUND;
  } else if (creation != w::OPEN_EXISTING) {
    last_error_ = w::ERROR_INVALID_PARAMETER;
  } else if ((access & w::GENERIC_WRITE) != 0 && drive->deny_write_access) {
    last_error_ = w::ERROR_ACCESS_DENIED;
  } else {
    call.result = NewHandle(Handle{path, drive, access});
  }
  opens_.push_back(call);
  return call.result;
}

bool SimNtMachine::CloseHandle(w::HANDLE handle) {
  const auto it = handles_.find(handle);
  // An unknown handle, or one already closed and erased, counts as a bad close. A second close of
  // the same handle therefore always lands here.
  if (it == handles_.end()) {
    ++bad_closes_;
    return Fail(w::ERROR_INVALID_HANDLE);
  }
  handles_.erase(it);
  closed_.insert(handle);
  return true;
}

bool SimNtMachine::DeviceIoControl(w::HANDLE device, w::DWORD code, const void*, w::DWORD,
                                   void* out, w::DWORD out_size, w::DWORD* returned) {
  // Zeroed first, so every failure reports 0 bytes.
  if (returned) *returned = 0;
  Handle* handle = FindDevice(device);
  if (!handle) return Fail(w::ERROR_INVALID_HANDLE);
  const SimDrive& drive = *handle->drive;

  if (code == w::IOCTL_DISK_GET_DRIVE_GEOMETRY) {
    if (!drive.medium) return Fail(w::ERROR_NOT_READY);
    if (out_size < sizeof drive.geometry) return Fail(w::ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, &drive.geometry, sizeof drive.geometry);
    if (returned) *returned = sizeof drive.geometry;
    return true;
  }
  if (code == w::IOCTL_DISK_GET_DRIVE_LAYOUT) {
    if (!drive.medium) return Fail(w::ERROR_NOT_READY);
    if (drive.layout_fails) return Fail(w::ERROR_IO_DEVICE);
    const size_t count = drive.partition_types.size();
    // LayoutReplySize(i) is both the size of a reply with i entries and the offset where entry i
    // is written, so entries follow the header back to back. With no partition types, only the
    // header is written.
    const size_t needed = w::LayoutReplySize(count);
    if (out_size < needed) return Fail(w::ERROR_INSUFFICIENT_BUFFER);
    auto* bytes = static_cast<uint8_t*>(out);
    w::DRIVE_LAYOUT_INFORMATION header;
    header.PartitionCount = static_cast<w::DWORD>(count);
    header.Signature = 0x52534D41;
    std::memcpy(bytes, &header, sizeof header);
    for (size_t i = 0; i < count; ++i) {
      w::PARTITION_INFORMATION entry;
      entry.PartitionNumber = static_cast<w::DWORD>(i + 1);
      entry.PartitionType = drive.partition_types[i];
      // A partition type of 0 is reported as not recognized.
      entry.RecognizedPartition = entry.PartitionType != 0;
      std::memcpy(bytes + w::LayoutReplySize(i), &entry, sizeof entry);
    }
    if (returned) *returned = static_cast<w::DWORD>(needed);
    return true;
  }
  return Fail(w::ERROR_INVALID_FUNCTION);
}

bool SimNtMachine::ReadFile(w::HANDLE file, void* buffer, w::DWORD length, w::DWORD* read) {
  if (read) *read = 0;
  Handle* handle = FindDevice(file);
  if (!handle) return Fail(w::ERROR_INVALID_HANDLE);
  // Counted before the access, medium and alignment checks, so calls that fail those checks still
  // count.
  ++transfers_;
  if ((handle->access & w::GENERIC_READ) == 0) return Fail(w::ERROR_ACCESS_DENIED);
  SimMedium* medium = handle->drive->medium.get();
  if (!medium) return Fail(w::ERROR_NOT_READY);
  const int64_t sector = handle->drive->geometry.BytesPerSector;
  // Both the length and the current position must be whole sectors. With 512-byte sectors, 1024
  // bytes at position 512 pass, 100 bytes fail, and a length of 0 passes.
  if (sector <= 0 || length % sector != 0 || handle->position % sector != 0)
    return Fail(w::ERROR_INVALID_PARAMETER);
  // Reading at or across the end of the medium succeeds with what is left.
  const int64_t left = std::max<int64_t>(0, medium->Size() - handle->position);
  // For example, on a 1048576-byte medium at position 1048064, a request for 1024 bytes gets 512.
  // At or past the end, n is 0 and the call succeeds with 0 bytes.
  const auto n = static_cast<size_t>(std::min<int64_t>(length, left));
  if (n > 0 && !medium->Read(handle->position, buffer, n)) return Fail(w::ERROR_IO_DEVICE);
  handle->position += static_cast<int64_t>(n);
  if (read) *read = static_cast<w::DWORD>(n);
  return true;
}

bool SimNtMachine::WriteFile(w::HANDLE file, const void* buffer, w::DWORD length,
                             w::DWORD* written) {
  if (written) *written = 0;
  Handle* handle = FindDevice(file);
  if (!handle) return Fail(w::ERROR_INVALID_HANDLE);
  ++transfers_;
  if ((handle->access & w::GENERIC_WRITE) == 0) return Fail(w::ERROR_ACCESS_DENIED);
  SimMedium* medium = handle->drive->medium.get();
  if (!medium) return Fail(w::ERROR_NOT_READY);
  // Checked after the medium, so a write-protected drive with no medium reports ERROR_NOT_READY.
  if (handle->drive->write_protected) return Fail(w::ERROR_WRITE_PROTECT);
  const int64_t sector = handle->drive->geometry.BytesPerSector;
  if (sector <= 0 || length % sector != 0 || handle->position % sector != 0)
    return Fail(w::ERROR_INVALID_PARAMETER);
  // Writing across the end of the medium stores what fits and reports that much.
  const int64_t left = std::max<int64_t>(0, medium->Size() - handle->position);
  const auto n = static_cast<size_t>(std::min<int64_t>(length, left));
  if (n > 0 && !medium->Write(handle->position, buffer, n)) return Fail(w::ERROR_IO_DEVICE);
  handle->position += static_cast<int64_t>(n);
  if (written) *written = static_cast<w::DWORD>(n);
  return true;
}

w::DWORD SimNtMachine::SetFilePointer(w::HANDLE file, w::LONG low, w::LONG* high, w::DWORD method) {
  // Logged before the handle check, so failed seeks are recorded too, with the high part as the
  // caller passed it.
  seeks_.push_back(SeekCall{low, high ? std::optional<w::LONG>(*high) : std::nullopt, method});
  Handle* handle = FindDevice(file);
  if (!handle) {
    Fail(w::ERROR_INVALID_HANDLE);
    return w::INVALID_SET_FILE_POINTER;
  }
  // With high, the two halves form one signed 64-bit distance: high 1 and low 0 give 4 GiB, and
  // high -1 and low -512 give -512. Without high, low is sign-extended, which limits moves to
  // about ±2 GiB.
  const int64_t distance =
      high ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                  static_cast<uint32_t>(low))
           : static_cast<int64_t>(low);
  int64_t base = 0;
  if (method == w::FILE_CURRENT)
    base = handle->position;
  else if (method == w::FILE_END)
    base = handle->drive->medium ? handle->drive->medium->Size() : 0;
  else if (method != w::FILE_BEGIN) {
    Fail(w::ERROR_INVALID_PARAMETER);
    return w::INVALID_SET_FILE_POINTER;
  }
  int64_t target = 0;
  // On overflow or a negative target the position stays unchanged.
  if (__builtin_add_overflow(base, distance, &target) || target < 0) {
    Fail(w::ERROR_NEGATIVE_SEEK);
    return w::INVALID_SET_FILE_POINTER;
  }
  // For example, a target of 4 GiB plus 512 becomes 512, and high then reports 0.
  if (handle->drive->ignores_high_position) target = static_cast<uint32_t>(target);
  handle->position = target;
  if (high) *high = static_cast<w::LONG>(target >> 32);
  // Clearing the error lets a caller tell a real low part of 0xFFFFFFFF from
  // INVALID_SET_FILE_POINTER through GetLastError.
  last_error_ = w::ERROR_SUCCESS;
  return static_cast<w::DWORD>(static_cast<uint64_t>(target));
}

// An event is a Handle with no drive and an empty path, so PathOf returns empty for it.
w::HANDLE SimNtMachine::CreateEventA(bool manual_reset, bool initial_state) {
  Handle event;
  event.manual_reset = manual_reset;
  event.signalled = initial_state;
  return NewHandle(std::move(event));
}

bool SimNtMachine::SignalEvent(w::HANDLE h) {
  Handle* handle = Find(h);
  // Device handles are refused, just as FindDevice refuses events.
  if (!handle || handle->drive) return Fail(w::ERROR_INVALID_HANDLE);
  handle->signalled = true;
  return true;
}

w::DWORD SimNtMachine::WaitForSingleObject(w::HANDLE object, w::DWORD) {
  Handle* handle = Find(object);
  if (!handle || handle->drive) {
    Fail(w::ERROR_INVALID_HANDLE);
    return w::WAIT_FAILED;
  }
  // Nothing else runs on this machine, so an unsignalled event stays so: the wait times out at
  // once instead of after the time given.
  if (!handle->signalled) return w::WAIT_TIMEOUT;
  // An auto-reset event is consumed by the wait that sees it signalled.
  if (!handle->manual_reset) handle->signalled = false;
  return w::WAIT_OBJECT_0;
}

bool SimNtMachine::GetVersionExA(w::OSVERSIONINFOA* info) {
  // The caller must set dwOSVersionInfoSize to exactly the size of OSVERSIONINFOA; any other value
  // fails.
  if (!info || info->dwOSVersionInfoSize != sizeof(w::OSVERSIONINFOA))
    return Fail(w::ERROR_INSUFFICIENT_BUFFER);
  *info = version_;
  return true;
}

w::UINT SimNtMachine::SetErrorMode(w::UINT mode) {
  // Returns the previous mode. The new mode is only stored, for ErrorMode() to report.
  return std::exchange(error_mode_, mode);
}

w::UINT SimNtMachine::GetDriveTypeA(const std::string& root) {
  const std::string r = Upper(root);
  // Only a root of the form "X:\" is accepted, and lowercase letters are uppercased first.
  if (r.size() != 3 || r[1] != ':' || r[2] != '\\') return w::DRIVE_NO_ROOT_DIR;
  const auto it = letters_.find(r[0]);
  // A letter registered with a null drive still reports its drive type.
  return it == letters_.end() ? w::DRIVE_NO_ROOT_DIR : it->second.type;
}

bool SimNtMachine::GetDiskFreeSpaceA(const std::string& root, w::DWORD* sectors_per_cluster,
                                     w::DWORD* bytes_per_sector, w::DWORD* free_clusters,
                                     w::DWORD* total_clusters) {
  const std::string r = Upper(root);
  if (r.size() != 3 || r[1] != ':' || r[2] != '\\') return Fail(w::ERROR_PATH_NOT_FOUND);
  const auto it = letters_.find(r[0]);
  if (it == letters_.end() || !it->second.drive) return Fail(w::ERROR_PATH_NOT_FOUND);
  const SimDrive& drive = *it->second.drive;
  if (!drive.medium || drive.geometry.BytesPerSector == 0) return Fail(w::ERROR_NOT_READY);
  // The volume fills the medium in clusters of 8 sectors.
  const int64_t clusters = drive.medium->Size() / drive.geometry.BytesPerSector / 8;
  const auto total = static_cast<w::DWORD>(std::min<int64_t>(clusters, 0xFFFFFFFF));
  if (sectors_per_cluster) *sectors_per_cluster = 8;
  if (bytes_per_sector) *bytes_per_sector = drive.geometry.BytesPerSector;
  if (free_clusters) *free_clusters = total;
  if (total_clusters) *total_clusters = total;
  return true;
}

w::HMODULE SimNtMachine::GetModuleHandleA(const std::string& module) {
  const std::string m = Upper(module);
  // KERNEL32, with or without ".DLL", gets a fixed nonzero handle; every other module name fails.
  if (m == "KERNEL32" || m == "KERNEL32.DLL") return w::HMODULE{0x7FF00000};
  Fail(w::ERROR_FILE_NOT_FOUND);
  return w::HMODULE{0};
}

w::FARPROC SimNtMachine::GetProcAddress(w::HMODULE, const std::string&) {
  // The NT family's KERNEL32 has none of the Windows 95/98 exports this program looks up.
  Fail(w::ERROR_PROC_NOT_FOUND);
  return w::FARPROC{0};
}

w::HANDLE SimNtMachine::CallOpenVxDHandle(w::FARPROC, w::HANDLE) {
  // Always fails, just as GetProcAddress never returns a procedure to call.
  Fail(w::ERROR_PROC_NOT_FOUND);
  return w::NULL_HANDLE;
}

w::LONG SimNtMachine::RegOpenKeyExA(w::HKEY, const std::string&, w::DWORD, w::DWORD,
                                    w::HKEY* result) {
  // This machine's registry holds nothing the disk paths read.
  if (result) *result = w::HKEY{0};
  return static_cast<w::LONG>(w::ERROR_FILE_NOT_FOUND);
}

w::LONG SimNtMachine::RegQueryValueExA(w::HKEY, const std::string&, w::DWORD*, w::BYTE*,
                                       w::DWORD*) {
  // RegOpenKeyExA never opens a key, so any key reaching this call or RegCloseKey is reported
  // invalid. These registry calls return their code without setting last_error_.
  return static_cast<w::LONG>(w::ERROR_INVALID_HANDLE);
}

w::LONG SimNtMachine::RegCloseKey(w::HKEY) {
  return static_cast<w::LONG>(w::ERROR_INVALID_HANDLE);
}

int SimNtMachine::MessageBoxA(w::HWND, const std::string& text, const std::string& caption,
                              w::UINT type) {
  // Every box is recorded for Boxes() and answered IDOK at once.
  boxes_.push_back(Box{text, caption, type});
  return w::IDOK;
}

}  // namespace rm::sim
