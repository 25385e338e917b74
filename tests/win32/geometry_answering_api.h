#pragma once
// The system's own Win32 calls with one addition for tests under Wine: Wine serves an image file
// linked as "\\.\PHYSICALDRIVEn" like a disk for opening, positioning, reading and writing, but it
// answers no disk control code for it. Where the real geometry query fails on such a drive, this
// answers it from the file's size (GetFileSizeEx, a real call) with the sector size the test
// chose; where the real layout query fails, it answers the partition types the test chose, if
// any. Every other call, and every call on anything else, goes to the system unchanged.
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/win32_api.h"

namespace rm::test {

namespace w = platform::win32;

class GeometryAnsweringApi final : public w::Win32Api {
 public:
  explicit GeometryAnsweringApi(w::Win32Api& system, w::DWORD bytes_per_sector = 512)
      : system_(system), bytes_per_sector_(bytes_per_sector) {}

  // The partition types the layout query answers (empty: a blank disk); nullopt, as at the start:
  // the real query's failure is passed on.
  void AnswerLayout(std::optional<std::vector<w::BYTE>> partition_types) {
    partition_types_ = std::move(partition_types);
  }
  // How many geometry and layout queries were answered here rather than by the system.
  int Answered() const { return answered_; }

  w::DWORD GetLastError() override { return error_ ? *error_ : system_.GetLastError(); }

  w::HANDLE CreateFileA(const std::string& path, w::DWORD access, w::DWORD share, w::DWORD creation,
                        w::DWORD flags) override {
    error_.reset();
    const w::HANDLE h = system_.CreateFileA(path, access, share, creation, flags);
    if (h != w::INVALID_HANDLE_VALUE && IsPhysicalDrive(path)) drives_[h] = path;
    return h;
  }
  bool CloseHandle(w::HANDLE handle) override {
    error_.reset();
    drives_.erase(handle);
    return system_.CloseHandle(handle);
  }
  bool DeviceIoControl(w::HANDLE device, w::DWORD code, const void* in, w::DWORD in_size, void* out,
                       w::DWORD out_size, w::DWORD* returned) override {
    error_.reset();
    if (system_.DeviceIoControl(device, code, in, in_size, out, out_size, returned)) return true;
    if (!drives_.contains(device)) return false;
    if (code == w::IOCTL_DISK_GET_DRIVE_GEOMETRY)
      return AnswerGeometry(device, out, out_size, returned);
    if (code == w::IOCTL_DISK_GET_DRIVE_LAYOUT && partition_types_)
      return AnswerLayout(out, out_size, returned);
    return false;
  }
  bool ReadFile(w::HANDLE file, void* buffer, w::DWORD length, w::DWORD* read) override {
    error_.reset();
    return system_.ReadFile(file, buffer, length, read);
  }
  bool WriteFile(w::HANDLE file, const void* buffer, w::DWORD length, w::DWORD* written) override {
    error_.reset();
    return system_.WriteFile(file, buffer, length, written);
  }
  bool GetFileSizeEx(w::HANDLE file, int64_t* size) override {
    error_.reset();
    return system_.GetFileSizeEx(file, size);
  }
  w::DWORD SetFilePointer(w::HANDLE file, w::LONG low, w::LONG* high, w::DWORD method) override {
    error_.reset();
    return system_.SetFilePointer(file, low, high, method);
  }
  w::HANDLE CreateEventA(bool manual_reset, bool initial_state) override {
    error_.reset();
    return system_.CreateEventA(manual_reset, initial_state);
  }
  w::DWORD WaitForSingleObject(w::HANDLE object, w::DWORD milliseconds) override {
    error_.reset();
    return system_.WaitForSingleObject(object, milliseconds);
  }
  bool GetVersionExA(w::OSVERSIONINFOA* info) override {
    error_.reset();
    return system_.GetVersionExA(info);
  }
  w::UINT SetErrorMode(w::UINT mode) override {
    error_.reset();
    return system_.SetErrorMode(mode);
  }
  w::UINT GetDriveTypeA(const std::string& root) override {
    error_.reset();
    return system_.GetDriveTypeA(root);
  }
  bool GetDiskFreeSpaceA(const std::string& root, w::DWORD* sectors_per_cluster,
                         w::DWORD* bytes_per_sector, w::DWORD* free_clusters,
                         w::DWORD* total_clusters) override {
    error_.reset();
    return system_.GetDiskFreeSpaceA(root, sectors_per_cluster, bytes_per_sector, free_clusters,
                                     total_clusters);
  }
  w::HMODULE GetModuleHandleA(const std::string& module) override {
    error_.reset();
    return system_.GetModuleHandleA(module);
  }
  w::FARPROC GetProcAddress(w::HMODULE module, const std::string& name) override {
    error_.reset();
    return system_.GetProcAddress(module, name);
  }
  w::HANDLE CallOpenVxDHandle(w::FARPROC proc, w::HANDLE event) override {
    error_.reset();
    return system_.CallOpenVxDHandle(proc, event);
  }
  w::LONG RegOpenKeyExA(w::HKEY key, const std::string& subkey, w::DWORD options, w::DWORD access,
                        w::HKEY* result) override {
    error_.reset();
    return system_.RegOpenKeyExA(key, subkey, options, access, result);
  }
  w::LONG RegQueryValueExA(w::HKEY key, const std::string& value, w::DWORD* type, w::BYTE* data,
                           w::DWORD* size) override {
    error_.reset();
    return system_.RegQueryValueExA(key, value, type, data, size);
  }
  w::LONG RegCloseKey(w::HKEY key) override {
    error_.reset();
    return system_.RegCloseKey(key);
  }
  int MessageBoxA(w::HWND owner, const std::string& text, const std::string& caption,
                  w::UINT type) override {
    error_.reset();
    return system_.MessageBoxA(owner, text, caption, type);
  }

 private:
  static bool IsPhysicalDrive(const std::string& path) {
    static constexpr char kPrefix[] = "\\\\.\\physicaldrive";
    if (path.size() <= sizeof kPrefix - 1) return false;
    for (size_t i = 0; i < sizeof kPrefix - 1; ++i)
      if (std::tolower(static_cast<unsigned char>(path[i])) != kPrefix[i]) return false;
    return true;
  }

  // Cylinders of one track of one sector: the product is the file's whole sectors.
  bool AnswerGeometry(w::HANDLE device, void* out, w::DWORD out_size, w::DWORD* returned) {
    int64_t size = 0;
    if (out_size < sizeof(w::DISK_GEOMETRY) || !system_.GetFileSizeEx(device, &size)) return false;
    w::DISK_GEOMETRY g;
    g.Cylinders = size / bytes_per_sector_;
    g.MediaType = w::FixedMedia;
    g.TracksPerCylinder = 1;
    g.SectorsPerTrack = 1;
    g.BytesPerSector = bytes_per_sector_;
    std::memcpy(out, &g, sizeof g);
    if (returned) *returned = sizeof g;
    ++answered_;
    return true;
  }

  // Like the system: a buffer too small for every entry fails with ERROR_INSUFFICIENT_BUFFER.
  bool AnswerLayout(void* out, w::DWORD out_size, w::DWORD* returned) {
    const size_t need = w::LayoutReplySize(partition_types_->size());
    if (out_size < need) {
      error_ = w::ERROR_INSUFFICIENT_BUFFER;
      return false;
    }
    std::vector<uint8_t> reply(need, 0);
    w::DRIVE_LAYOUT_INFORMATION header;
    header.PartitionCount = static_cast<w::DWORD>(partition_types_->size());
    std::memcpy(reply.data(), &header, sizeof header);
    for (size_t i = 0; i < partition_types_->size(); ++i)
      reply[w::LayoutReplySize(i) + offsetof(w::PARTITION_INFORMATION, PartitionType)] =
          (*partition_types_)[i];
    std::memcpy(out, reply.data(), need);
    if (returned) *returned = static_cast<w::DWORD>(need);
    ++answered_;
    return true;
  }

  w::Win32Api& system_;
  const w::DWORD bytes_per_sector_;
  std::optional<std::vector<w::BYTE>> partition_types_;
  std::map<w::HANDLE, std::string> drives_;
  // The error of a call answered here; the system's own otherwise.
  std::optional<w::DWORD> error_;
  int answered_ = 0;
};

}  // namespace rm::test
