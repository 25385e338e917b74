#pragma once
// A simulated Windows NT machine behind the Win32 interface: physical drives, floppy drives and
// drive letters with their drive types, geometry, partition layouts and media. Media live in
// memory (sparse, so a 4 TB drive costs only what is written) or in image files. Transfers follow
// the raw-device rules (whole sectors, short at the end of the medium, refused without a medium or
// on a write-protected one), and every handle is accounted for so tests can check that each one
// was closed exactly once.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/win32_api.h"

namespace rm::sim {

namespace w = platform::win32;

// The bytes of a medium.
class SimMedium {
 public:
  virtual ~SimMedium() = default;
  virtual int64_t Size() const = 0;
  // Whole ranges inside [0, Size()); false when the backing store fails.
  virtual bool Read(int64_t offset, void* out, size_t n) = 0;
  virtual bool Write(int64_t offset, const void* in, size_t n) = 0;
};

// Zero-filled memory of `size` bytes; only written 64 KiB chunks take room.
std::shared_ptr<SimMedium> MemoryMedium(int64_t size);
// An image file, read and written in place; null when it cannot be opened for reading and writing.
std::shared_ptr<SimMedium> ImageMedium(const std::string& path);

struct SimDrive {
  // What IOCTL_DISK_GET_DRIVE_GEOMETRY answers while a medium is present.
  w::DISK_GEOMETRY geometry;
  // Null: no medium; geometry, layout and transfers fail with ERROR_NOT_READY.
  std::shared_ptr<SimMedium> medium;
  // One layout entry per value, with that partition type.
  std::vector<uint8_t> partition_types;
  // The layout query fails with ERROR_IO_DEVICE although a medium is present.
  bool layout_fails = false;
  // Writes fail with ERROR_WRITE_PROTECT.
  bool write_protected = false;
  // Opening with GENERIC_WRITE fails with ERROR_ACCESS_DENIED (a user who may not write drives).
  bool deny_write_access = false;
  // The device keeps only the low 32 bits of a position and reports a high part of 0, as a driver
  // that cannot address beyond 4 GiB.
  bool ignores_high_position = false;
};

// A drive of `sectors` sectors (geometry: that many cylinders of one track of one sector) with a
// memory medium of that size.
std::shared_ptr<SimDrive> MakeDrive(int64_t sectors, uint32_t bytes_per_sector = 512,
                                    w::DWORD media_type = w::FixedMedia);

class SimNtMachine final : public w::Win32Api {
 public:
  SimNtMachine();

  // "\\.\PHYSICALDRIVEn". The same drive may also be given a letter.
  void AddPhysicalDrive(int number, std::shared_ptr<SimDrive> drive);
  // 'A' or 'B': drive type DRIVE_REMOVABLE, opened as "\\.\A:".
  void AddFloppy(char letter, std::shared_ptr<SimDrive> drive);
  // A letter C..Z with its drive type; a null drive cannot be opened.
  void AddLetter(char letter, w::UINT drive_type, std::shared_ptr<SimDrive> drive);
  void SetVersion(w::DWORD platform_id, w::DWORD major, w::DWORD minor, w::DWORD build);

  struct OpenCall {
    std::string path;
    w::DWORD access = 0;
    w::DWORD share = 0;
    w::DWORD creation = 0;
    w::DWORD flags = 0;
    w::HANDLE result{};
  };
  struct SeekCall {
    w::LONG low = 0;
    std::optional<w::LONG> high;
    w::DWORD method = 0;
  };
  struct Box {
    std::string text;
    std::string caption;
    w::UINT type = 0;
  };

  const std::vector<OpenCall>& Opens() const { return opens_; }
  const std::vector<SeekCall>& Seeks() const { return seeks_; }
  const std::vector<Box>& Boxes() const { return boxes_; }
  // ReadFile and WriteFile calls that reached a handle.
  int Transfers() const { return transfers_; }
  w::UINT ErrorMode() const { return error_mode_; }
  // Handles handed out and not yet closed.
  size_t OpenHandleCount() const { return handles_.size(); }
  // How often CloseHandle closed this handle (0 or 1); closing it again counts as a bad close.
  int CloseCount(w::HANDLE h) const { return closed_.count(h) ? 1 : 0; }
  int BadCloses() const { return bad_closes_; }
  // The device path a handle was opened with (empty for events and unknown handles).
  std::string PathOf(w::HANDLE h) const;
  // Signals an event handle, as the party that completes a request would.
  bool SignalEvent(w::HANDLE h);

  w::DWORD GetLastError() override { return last_error_; }
  w::HANDLE CreateFileA(const std::string& path, w::DWORD access, w::DWORD share, w::DWORD creation,
                        w::DWORD flags) override;
  bool CloseHandle(w::HANDLE handle) override;
  bool DeviceIoControl(w::HANDLE device, w::DWORD code, const void* in, w::DWORD in_size, void* out,
                       w::DWORD out_size, w::DWORD* returned) override;
  bool ReadFile(w::HANDLE file, void* buffer, w::DWORD length, w::DWORD* read) override;
  bool WriteFile(w::HANDLE file, const void* buffer, w::DWORD length, w::DWORD* written) override;
  w::DWORD SetFilePointer(w::HANDLE file, w::LONG low, w::LONG* high, w::DWORD method) override;
  w::HANDLE CreateEventA(bool manual_reset, bool initial_state) override;
  w::DWORD WaitForSingleObject(w::HANDLE object, w::DWORD milliseconds) override;
  bool GetVersionExA(w::OSVERSIONINFOA* info) override;
  w::UINT SetErrorMode(w::UINT mode) override;
  w::UINT GetDriveTypeA(const std::string& root) override;
  bool GetDiskFreeSpaceA(const std::string& root, w::DWORD* sectors_per_cluster,
                         w::DWORD* bytes_per_sector, w::DWORD* free_clusters,
                         w::DWORD* total_clusters) override;
  w::HMODULE GetModuleHandleA(const std::string& module) override;
  w::FARPROC GetProcAddress(w::HMODULE module, const std::string& name) override;
  w::HANDLE CallOpenVxDHandle(w::FARPROC proc, w::HANDLE event) override;
  w::LONG RegOpenKeyExA(w::HKEY key, const std::string& subkey, w::DWORD options, w::DWORD access,
                        w::HKEY* result) override;
  w::LONG RegQueryValueExA(w::HKEY key, const std::string& value, w::DWORD* type, w::BYTE* data,
                           w::DWORD* size) override;
  w::LONG RegCloseKey(w::HKEY key) override;
  int MessageBoxA(w::HWND owner, const std::string& text, const std::string& caption,
                  w::UINT type) override;

 private:
  struct Letter {
    w::UINT type = w::DRIVE_NO_ROOT_DIR;
    std::shared_ptr<SimDrive> drive;
  };
  struct Handle {
    std::string path;
    std::shared_ptr<SimDrive> drive;  // null for an event
    w::DWORD access = 0;
    int64_t position = 0;
    bool manual_reset = false;
    bool signalled = false;
  };

  bool Fail(w::DWORD error);
  Handle* Find(w::HANDLE h);
  Handle* FindDevice(w::HANDLE h);
  // The drive behind a device path, or null.
  std::shared_ptr<SimDrive> DriveOf(const std::string& path) const;
  w::HANDLE NewHandle(Handle handle);

  std::map<int, std::shared_ptr<SimDrive>> physical_;
  std::map<char, Letter> letters_;
  w::OSVERSIONINFOA version_;

  std::map<w::HANDLE, Handle> handles_;
  std::set<w::HANDLE> closed_;
  std::intptr_t next_handle_ = 0x40;
  w::DWORD last_error_ = 0;
  w::UINT error_mode_ = 0;
  int bad_closes_ = 0;
  int transfers_ = 0;
  std::vector<OpenCall> opens_;
  std::vector<SeekCall> seeks_;
  std::vector<Box> boxes_;
};

}  // namespace rm::sim
