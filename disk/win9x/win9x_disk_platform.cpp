#include "disk/win9x/win9x_disk_platform.h"

#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "wingen/wingen.h"

namespace rm::disk {

namespace w = platform::win32;
namespace vxd = platform::vxd;

namespace {

constexpr const char* kDriverPath = "\\\\.\\DRAVIK";
constexpr const char* kMismatchText = "DRAVIK.VXD version mismatch, reinstall your software.";
// Both registry values are read into buffers of this size.
constexpr uint32_t kRegistryText = 200;
// A CD-ROM volume that reports this many clusters is taken to hold this many sectors.
constexpr uint32_t kFullCdClusters = 65535;
constexpr int64_t kFullCdSectors = 2'202'010;
// What a run may use at least, whatever the driver says.
constexpr int32_t kSmallestTransfer = 32768;

std::string RootOf(char letter) {
  std::string root(1, letter);
  root += ":\\";
  return root;
}

// The text of a zero-filled buffer up to its first NUL; nullopt when no NUL ends it inside the
// buffer (the text did not fit).
std::optional<std::string> TerminatedText(const char* data, size_t size) {
  const size_t length = strnlen(data, size);
  if (length == size) return std::nullopt;
  return std::string(data, length);
}

}  // namespace

Win9xDiskPlatform::Win9xDiskPlatform(w::Win32Api& api, Win9xHooks hooks)
    : api_(api), hooks_(std::move(hooks)) {
  if (!hooks_.FileExists) hooks_.FileExists = wingen::FileExistsAny;
}

Win9xDiskPlatform::~Win9xDiskPlatform() {
  // The process ends here: nothing may still be in the driver's hands when its handle closes.
  if (late_pending_) SettleLateRequest();
  if (mapped_ && !late_pending_) {
    api_.DeviceIoControl(driver_handle_, vxd::SDRV_UNMAP_BUFFER, nullptr, 0, nullptr, 0, nullptr);
    mapped_ = false;
  }
  if (driver_handle_ != w::INVALID_HANDLE_VALUE) api_.CloseHandle(driver_handle_);
  if (completion_event_ != w::NULL_HANDLE) api_.CloseHandle(completion_event_);
}

bool Win9xDiskPlatform::InitDiskAccess(DiskAccess& /*disk*/) {
  if (ready_) return true;
  // OpenVxDHandle exists on Windows 95/98 only, so it is looked up at run time. Without it no
  // request could ever be completed: the path then behaves as if the driver failed to open.
  const w::HMODULE kernel = api_.GetModuleHandleA("KERNEL32");
  const w::FARPROC open_vxd_handle =
      kernel == w::HMODULE{0} ? w::FARPROC{0} : api_.GetProcAddress(kernel, "OpenVxDHandle");
  if (open_vxd_handle == w::FARPROC{0}) return false;

  completion_event_ = api_.CreateEventA(false, false);  // auto-reset, not signalled
  if (completion_event_ == w::NULL_HANDLE) return false;
  const w::HANDLE ring0 = api_.CallOpenVxDHandle(open_vxd_handle, completion_event_);
  vxd_event_handle_ = static_cast<uint32_t>(static_cast<std::intptr_t>(ring0));
  if (vxd_event_handle_ == 0) return false;
  ready_ = true;
  return true;
}

void Win9xDiskPlatform::EnumerateDrives(DiskAccess& disk) {
  if (!ready_ || driver_handle_ != w::INVALID_HANDLE_VALUE) return;
  // Windows loads the driver on this open and unloads it when the handle is closed.
  const w::HANDLE h = api_.CreateFileA(kDriverPath, 0, 0, 0, w::FILE_FLAG_DELETE_ON_CLOSE);
  if (h == w::INVALID_HANDLE_VALUE) return;
  driver_handle_ = h;

  uint32_t devices = 0;
  w::DWORD returned = 0;
  if (!api_.DeviceIoControl(h, vxd::SDRV_GET_DEVICE_COUNT, nullptr, 0, &devices, 4, &returned))
    devices = 0;
  if (devices == 0) {
    api_.CloseHandle(h);
    driver_handle_ = w::INVALID_HANDLE_VALUE;
    return;
  }

  // Each CD-ROM drive is accessed once before the devices are examined; whether the file exists
  // does not matter.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string root = RootOf(letter);
    if (api_.GetDriveTypeA(root) == w::DRIVE_CDROM) hooks_.FileExists(root + "$$$test.dat");
  }

  uint32_t version = 0;
  if (!api_.DeviceIoControl(h, vxd::SDRV_GET_VERSION, nullptr, 0, &version, 4, &returned) ||
      version != vxd::SDRV_INTERFACE_VERSION) {
    // The handle stays open: the driver is unloaded when the program ends.
    api_.MessageBoxA(w::HWND{0}, kMismatchText, "Error", w::MB_OK);
    return;
  }

  for (uint32_t i = 0; i < devices && disk.DriveCount < MaxDrives; ++i) {
    uint32_t type = 0;
    if (!Query(vxd::SDRV_GET_DEVICE_TYPE, i, &type, 4)) continue;
    if (!disk.KindAccepted(type)) continue;
    uint32_t sectors[2] = {0, 0};
    if (!Query(vxd::SDRV_GET_SECTOR_COUNT, i, sectors, sizeof sectors)) continue;
    uint32_t devnode = 0;
    if (!Query(vxd::SDRV_GET_DEVNODE, i, &devnode, 4)) continue;

    DriveEntry e;
    // The whole 64-bit count: a device beyond the driver's 32-bit addresses keeps its true size.
    const uint64_t count = (uint64_t{sectors[1]} << 32) | sectors[0];
    e.SectorCount = count > uint64_t{std::numeric_limits<int64_t>::max()}
                        ? std::numeric_limits<int64_t>::max()
                        : static_cast<int64_t>(count);
    // A 32-bit StartSector reaches no further: runs plan within it, transfers beyond are refused.
    e.AddressableSectors = kDriverAddressLimit;
    e.DeviceHandle = static_cast<DeviceHandleType>(i);
    e.DevNode = devnode;

    // The driver writes 28 bytes without a terminator; the zeroed rest ends the text.
    char identity[vxd::kIdentityReplyMinimum] = {};
    Query(vxd::SDRV_GET_IDENTITY, i, identity, sizeof identity);
    e.DisplayName.assign(identity, strnlen(identity, sizeof identity));

    e.BytesPerSector = 512;
    e.Removable = false;
    // A device that cannot be tied to the registry is not listed; the next takes its place.
    if (!ReadRegistry(e)) continue;
    ApplyLetter(e);
    if (!disk.AddDrive(e)) break;
  }
}

bool Win9xDiskPlatform::ReadRegistry(DriveEntry& e) {
  std::string devnode_key("Config Manager\\Enum\\");
  devnode_key += wingen::LongToHex(e.DevNode);
  w::HKEY devnode{};
  if (api_.RegOpenKeyExA(w::HKEY_DYN_DATA, devnode_key, 0, w::KEY_ALL_ACCESS, &devnode) !=
      static_cast<w::LONG>(w::ERROR_SUCCESS))
    return false;

  bool known = false;
  char hardware[kRegistryText] = {};
  w::DWORD size = kRegistryText;
  w::DWORD type = 0;
  const w::LONG read = api_.RegQueryValueExA(devnode, "HardWareKey", &type,
                                             reinterpret_cast<w::BYTE*>(hardware), &size);
  // A key that did not fit the buffer, or an empty one, would name some other key: such a device
  // is not tied to the registry at all.
  const std::optional<std::string> key = read == static_cast<w::LONG>(w::ERROR_SUCCESS)
                                             ? TerminatedText(hardware, sizeof hardware)
                                             : std::nullopt;
  if (key && !key->empty()) {
    e.Path = *key;  // the device's hardware key names it on this system
    std::string path("Enum\\");
    path += *key;
    w::HKEY hardware_key{};
    if (path.size() <= kRegistryText &&
        api_.RegOpenKeyExA(w::HKEY_LOCAL_MACHINE, path, 0, w::KEY_ALL_ACCESS, &hardware_key) ==
            static_cast<w::LONG>(w::ERROR_SUCCESS)) {
      char letters[kRegistryText] = {};
      size = kRegistryText;
      const w::LONG got = api_.RegQueryValueExA(hardware_key, "CurrentDriveLetterAssignment", &type,
                                                reinterpret_cast<w::BYTE*>(letters), &size);
      api_.RegCloseKey(hardware_key);
      if (got == static_cast<w::LONG>(w::ERROR_FILE_NOT_FOUND)) {
        // No value: no partition that the system mounts, a blank disk.
        e.PartitionInfo.clear();
        known = true;
      } else if (got == static_cast<w::LONG>(w::ERROR_SUCCESS)) {
        // A value that fills the whole buffer is not a list of letters; the disk is not taken
        // for a blank one.
        if (auto text = TerminatedText(letters, sizeof letters)) {
          e.PartitionInfo = *text;
          known = true;
        }
      }
    }
  }
  api_.RegCloseKey(devnode);
  return known;
}

void Win9xDiskPlatform::ApplyLetter(DriveEntry& e) {
  if (e.PartitionInfo.empty()) return;
  const std::string root = RootOf(e.PartitionInfo[0]);
  w::DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, total_clusters = 0;
  const bool space = api_.GetDiskFreeSpaceA(root, &sectors_per_cluster, &bytes_per_sector,
                                            &free_clusters, &total_clusters);
  const w::UINT type = api_.GetDriveTypeA(root);
  // A volume that does not answer keeps the fixed disk's 512 and the driver's count; a removable
  // or CD-ROM letter without an answer has no medium.
  if (space) e.BytesPerSector = static_cast<int32_t>(bytes_per_sector);
  const auto volume_sectors = static_cast<int64_t>(uint64_t{total_clusters} * sectors_per_cluster);
  if (type == w::DRIVE_REMOVABLE) {
    e.SectorCount = space ? volume_sectors : 0;
    if (!space) e.BytesPerSector = 0;
  }
  e.Removable = type == w::DRIVE_REMOVABLE;
  if (type == w::DRIVE_CDROM) {
    if (space) {
      e.SectorCount = total_clusters == kFullCdClusters ? kFullCdSectors : volume_sectors;
      e.BytesPerSector = 2048;
    } else {
      e.SectorCount = 0;
      e.BytesPerSector = 0;
    }
  }
}

void Win9xDiskPlatform::CloseDrives(DiskAccess& /*disk*/) {}

bool Win9xDiskPlatform::Query(uint32_t code, uint32_t index, void* out, uint32_t out_size) {
  if (driver_handle_ == w::INVALID_HANDLE_VALUE) return false;
  uint32_t in = index;
  w::DWORD returned = 0;
  return api_.DeviceIoControl(driver_handle_, code, &in, sizeof in, out, out_size, &returned);
}

uint32_t Win9xDiskPlatform::LinearAddress(const void* address, uint32_t bytes) const {
  if (hooks_.LinearAddress) return hooks_.LinearAddress(address, bytes);
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

bool Win9xDiskPlatform::SettleLateRequest() {
  if (api_.WaitForSingleObject(completion_event_, kCompletionWaitMs) != w::WAIT_OBJECT_0)
    return false;
  late_pending_ = false;
  return true;
}

bool Win9xDiskPlatform::Transfer(const DiskAccess& disk, uint32_t code, const SectorTransfer& t,
                                 uint32_t copy, TransferFault& fault) {
  if (!mapped_) {
    fault.text = "the driver has not locked the buffer";
    return false;
  }
  // A request that completes after its wait ran out still owns the record and the driver's
  // buffer: the next one goes out only after that completion has been taken off the event.
  if (late_pending_ && !SettleLateRequest()) {
    fault.text = "an earlier request that ran out of time has still not completed";
    return false;
  }
  // The driver moves data through its own buffer of this size.
  if (t.length > int64_t{vxd::kTransferBufferSize}) {
    fault.text = "more than the driver's buffer of ";
    fault.text += std::to_string(vxd::kTransferBufferSize);
    fault.text += " bytes";
    return false;
  }

  request_.DeviceIndex = static_cast<uint32_t>(disk.CurrentDevice);
  request_.SectorSize = static_cast<uint32_t>(disk.Selected().BytesPerSector);
  request_.StartSector = static_cast<uint32_t>(t.first);
  request_.Count = static_cast<uint32_t>(t.count);
  request_.Buffer = LinearAddress(io_buffer_, static_cast<uint32_t>(io_length_));
  request_.Status = vxd::SDRV_STATUS_PENDING;
  request_.Event = vxd_event_handle_;
  request_.CopyData = copy;
  // The call's own answer says nothing: a request the driver ignores never completes.
  api_.DeviceIoControl(driver_handle_, code, &request_, sizeof request_, nullptr, 0, nullptr);

  if (api_.WaitForSingleObject(completion_event_, kCompletionWaitMs) != w::WAIT_OBJECT_0) {
    late_pending_ = true;
    fault.text = "no completion from the driver within ";
    fault.text += std::to_string(kCompletionWaitMs);
    fault.text += " ms";
    return false;
  }
  // The driver stores the status before it signals the event.
  const uint32_t status = *static_cast<volatile const uint32_t*>(&request_.Status);
  if (status < 3) return true;
  fault.code = static_cast<int>(status);
  fault.text = "the driver completed the request with status ";
  fault.text += std::to_string(status);
  return false;
}

bool Win9xDiskPlatform::ReadSectors(const DiskAccess& disk, const SectorTransfer& t,
                                    TransferFault& fault) {
  return Transfer(disk, vxd::SDRV_READ, t, t.copy ? 1 : 0, fault);
}

bool Win9xDiskPlatform::WriteSectors(const DiskAccess& disk, const SectorTransfer& t,
                                     TransferFault& fault) {
  return Transfer(disk, vxd::SDRV_WRITE, t, 0, fault);
}

void Win9xDiskPlatform::MapDataBuffer(const DiskAccess& disk, void* buffer, int32_t length) {
  if (mapped_) UnmapDataBuffer(disk);
  if (mapped_) return;  // the driver still works on a late request
  io_buffer_ = buffer;
  io_length_ = length;
  if (driver_handle_ == w::INVALID_HANDLE_VALUE) return;
  if (late_pending_ && !SettleLateRequest()) return;

  request_.SectorSize = 0;
  request_.StartSector = 0;
  request_.Count = static_cast<uint32_t>(io_length_);
  request_.Buffer = LinearAddress(buffer, static_cast<uint32_t>(io_length_));
  request_.Status = vxd::SDRV_STATUS_PENDING;
  // Without a mapping no transfer is sent: it would only wait out its time.
  mapped_ = api_.DeviceIoControl(driver_handle_, vxd::SDRV_MAP_BUFFER, &request_, sizeof request_,
                                 nullptr, 0, nullptr);
}

void Win9xDiskPlatform::UnmapDataBuffer(const DiskAccess& /*disk*/) {
  if (!mapped_) return;
  // The driver keeps the record and the buffer locked until a late request has completed; they
  // are released only after that.
  if (late_pending_ && !SettleLateRequest()) return;
  api_.DeviceIoControl(driver_handle_, vxd::SDRV_UNMAP_BUFFER, nullptr, 0, nullptr, 0, nullptr);
  mapped_ = false;
  io_buffer_ = nullptr;
  io_length_ = 0;
}

uint32_t Win9xDiskPlatform::GetDriveFlags(const DiskAccess& disk) {
  // A refused query lets the run go on: a device that has gone away fails its first transfer,
  // which the run reports as such.
  uint32_t flags = 0;
  if (!Query(vxd::SDRV_GET_DMD_FLAGS, static_cast<uint32_t>(disk.CurrentDevice), &flags, 4))
    return 0;
  return flags;
}

int32_t Win9xDiskPlatform::GetMaxTransfer(const DiskAccess& disk) {
  int32_t bytes = 0;
  if (!Query(vxd::SDRV_GET_MAX_TRANSFER, static_cast<uint32_t>(disk.CurrentDevice), &bytes, 4))
    return kSmallestTransfer;
  return bytes;
}

}  // namespace rm::disk
