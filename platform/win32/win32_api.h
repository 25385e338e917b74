#pragma once
// The Win32 calls that the Windows disk paths make, behind one small interface: the real
// implementation forwards to the system (Windows builds only); simulated machines answer them in
// tests. Types, records and constants are our own, with the published names, sizes and values, so
// a record filled by the real system has the same bytes as ours.
//
// Differences from the published signatures, all on purpose:
// - security attributes, template files, OVERLAPPED and event names are never used by our callers
//   and are left out;
// - BOOL results are bool;
// - handles are opaque integers (HANDLE, HKEY, HMODULE, FARPROC, HWND), so no pointer crosses the
//   interface and a simulation can hand out small numbers.
#include <cstddef>
#include <cstdint>
#include <string>

namespace rm::platform::win32 {

using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using BYTE = uint8_t;

enum class HANDLE : std::intptr_t {};
enum class HKEY : std::intptr_t {};
enum class HMODULE : std::intptr_t {};
enum class FARPROC : std::intptr_t {};
enum class HWND : std::intptr_t {};

// CreateFileA's failure value. CreateEventA fails with a null handle instead.
inline constexpr HANDLE INVALID_HANDLE_VALUE{-1};
inline constexpr HANDLE NULL_HANDLE{0};

// CreateFileA
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;

// SetFilePointer
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// GetDriveTypeA
inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

// SetErrorMode
inline constexpr UINT SEM_FAILCRITICALERRORS = 0x1;

// OSVERSIONINFOA.dwPlatformId
inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// Disk control codes of the Windows NT family.
inline constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000u;
inline constexpr DWORD IOCTL_DISK_GET_DRIVE_LAYOUT = 0x0007400Cu;
inline constexpr DWORD IOCTL_SCSI_GET_ADDRESS = 0x00041018u;

// DISK_GEOMETRY.MediaType
inline constexpr DWORD RemovableMedia = 11;
inline constexpr DWORD FixedMedia = 12;

// WaitForSingleObject
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Registry
inline constexpr HKEY HKEY_LOCAL_MACHINE{
    static_cast<std::intptr_t>(static_cast<int32_t>(0x80000002u))};
inline constexpr HKEY HKEY_DYN_DATA{static_cast<std::intptr_t>(static_cast<int32_t>(0x80000006u))};
inline constexpr DWORD KEY_QUERY_VALUE = 0x0001;
inline constexpr DWORD KEY_ALL_ACCESS = 0xF003F;
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

// MessageBoxA
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr int IDOK = 1;

// Error numbers (GetLastError, registry results).
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_NOT_READY = 21;
inline constexpr DWORD ERROR_CRC = 23;
inline constexpr DWORD ERROR_SECTOR_NOT_FOUND = 27;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_IO_DEVICE = 1117;

// Reply of IOCTL_DISK_GET_DRIVE_GEOMETRY: 24 bytes.
struct DISK_GEOMETRY {
  int64_t Cylinders = 0;
  DWORD MediaType = 0;
  DWORD TracksPerCylinder = 0;
  DWORD SectorsPerTrack = 0;
  DWORD BytesPerSector = 0;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);

// One entry of the layout reply: 32 bytes, of which the disk paths read PartitionType.
struct PARTITION_INFORMATION {
  int64_t StartingOffset = 0;
  int64_t PartitionLength = 0;
  DWORD HiddenSectors = 0;
  DWORD PartitionNumber = 0;
  BYTE PartitionType = 0;
  BYTE BootIndicator = 0;
  BYTE RecognizedPartition = 0;
  BYTE RewritePartition = 0;
};
static_assert(sizeof(PARTITION_INFORMATION) == 32);
static_assert(offsetof(PARTITION_INFORMATION, PartitionType) == 24);

// Reply of IOCTL_DISK_GET_DRIVE_LAYOUT: this 8-byte header, then PartitionCount entries of
// PARTITION_INFORMATION. The entries have a variable count, so callers read the reply from a byte
// buffer at these offsets.
struct DRIVE_LAYOUT_INFORMATION {
  DWORD PartitionCount = 0;
  DWORD Signature = 0;
};
inline constexpr size_t kLayoutHeaderSize = 8;
inline constexpr size_t kLayoutEntrySize = sizeof(PARTITION_INFORMATION);
// Bytes a layout reply with `entries` entries needs.
constexpr size_t LayoutReplySize(size_t entries) {
  return kLayoutHeaderSize + entries * kLayoutEntrySize;
}

// Reply of IOCTL_SCSI_GET_ADDRESS: 8 bytes, Length preset to 8 by the caller.
struct SCSI_ADDRESS {
  DWORD Length = 8;
  BYTE PortNumber = 0;
  BYTE PathId = 0;
  BYTE TargetId = 0;
  BYTE Lun = 0;
};
static_assert(sizeof(SCSI_ADDRESS) == 8);

// GetVersionExA's record: 148 bytes, dwOSVersionInfoSize must be set by the caller.
struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize = 0;
  DWORD dwMajorVersion = 0;
  DWORD dwMinorVersion = 0;
  DWORD dwBuildNumber = 0;
  DWORD dwPlatformId = 0;
  char szCSDVersion[128] = {};
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

class Win32Api {
 public:
  virtual ~Win32Api() = default;

  // The calling thread's last error number, set by a failing call.
  virtual DWORD GetLastError() = 0;

  // Files and devices. CreateFileA: INVALID_HANDLE_VALUE on failure.
  virtual HANDLE CreateFileA(const std::string& path, DWORD access, DWORD share, DWORD creation,
                             DWORD flags) = 0;
  virtual bool CloseHandle(HANDLE handle) = 0;
  // No OVERLAPPED: the call returns when the device has answered.
  virtual bool DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD in_size, void* out,
                               DWORD out_size, DWORD* returned) = 0;
  virtual bool ReadFile(HANDLE file, void* buffer, DWORD length, DWORD* read) = 0;
  virtual bool WriteFile(HANDLE file, const void* buffer, DWORD length, DWORD* written) = 0;
  // The size of a file in bytes. Devices of the real system do not answer it (their size comes
  // from the geometry query), so the default answers nothing.
  virtual bool GetFileSizeEx(HANDLE /*file*/, int64_t* /*size*/) { return false; }
  // Moves to the 64-bit position (*high << 32 | low), or to the sign-extended low part when high
  // is null. Returns the new position's low part and stores its high part in *high;
  // INVALID_SET_FILE_POINTER on failure.
  virtual DWORD SetFilePointer(HANDLE file, LONG low, LONG* high, DWORD method) = 0;

  // Events (unnamed, no security attributes). CreateEventA: NULL_HANDLE on failure.
  virtual HANDLE CreateEventA(bool manual_reset, bool initial_state) = 0;
  virtual DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) = 0;

  // System.
  virtual bool GetVersionExA(OSVERSIONINFOA* info) = 0;
  virtual UINT SetErrorMode(UINT mode) = 0;
  virtual UINT GetDriveTypeA(const std::string& root) = 0;
  virtual bool GetDiskFreeSpaceA(const std::string& root, DWORD* sectors_per_cluster,
                                 DWORD* bytes_per_sector, DWORD* free_clusters,
                                 DWORD* total_clusters) = 0;

  // Run-time look-up of exports. Null (0) when missing.
  virtual HMODULE GetModuleHandleA(const std::string& module) = 0;
  virtual FARPROC GetProcAddress(HMODULE module, const std::string& name) = 0;
  // Calls an export found by GetProcAddress with the signature of KERNEL32's OpenVxDHandle
  // (Windows 95/98 only): the ring-0 handle of a Win32 event.
  virtual HANDLE CallOpenVxDHandle(FARPROC proc, HANDLE event) = 0;

  // Registry (reading). Results are error numbers, ERROR_SUCCESS on success.
  virtual LONG RegOpenKeyExA(HKEY key, const std::string& subkey, DWORD options, DWORD access,
                             HKEY* result) = 0;
  virtual LONG RegQueryValueExA(HKEY key, const std::string& value, DWORD* type, BYTE* data,
                                DWORD* size) = 0;
  virtual LONG RegCloseKey(HKEY key) = 0;

  // A message box; the button pressed (IDOK ...).
  virtual int MessageBoxA(HWND owner, const std::string& text, const std::string& caption,
                          UINT type) = 0;
};

#ifdef _WIN32
// The system's own calls. Windows builds only.
Win32Api& SystemWin32Api();
#endif

}  // namespace rm::platform::win32
