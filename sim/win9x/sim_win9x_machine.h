#pragma once
// A simulated Windows 95/98 machine behind the Win32 interface. It answers the calls of the
// program's Windows 95/98 path: the version (platform id 1), KERNEL32's OpenVxDHandle, events,
// the Configuration Manager's devnode keys under HKEY_DYN_DATA and the hardware keys under
// HKEY_LOCAL_MACHINE\Enum, drive letters with their drive types and free-space answers, and
// "\\.\DRAVIK": opening it loads the real driver into a simulated kernel, DeviceIoControl enters
// the driver's control procedure, and closing the last handle unloads it.
//
// The program's memory: the driver reaches program memory by 32-bit linear addresses in the
// kernel's address space, while the program here lives in host memory. Every program buffer
// handed to the driver gets a mirror in the kernel's program arena (same offset within its page)
// that stays with that host address. A call copies its input and output buffers in before the
// driver runs and its output buffers back after. The request record and data buffer mapped by
// SDRV_MAP_BUFFER are what the driver writes later, from its completion: they are copied back
// when a wait on an event ends with the signal, which is when the program may look at them.
//
// Time: a wait whose signal cannot come any more (the kernel has nothing left to do) runs out at
// once and moves the simulated clock by the wait's time; every read or write moves it by the
// time TransferTicks gives. So a whole benchmark through the driver runs in moments.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "disk/nt/nt_disk_platform.h"
#include "disk/win9x/win9x_disk_platform.h"
#include "platform/clock.h"
#include "platform/vxd/dravik_protocol.h"
#include "platform/win32/win32_api.h"
#include "sim/kernel/kernel.h"

namespace rm::sim {

namespace w9 = platform::win32;

// GetDiskFreeSpaceA's answer for a drive letter.
struct FreeSpace {
  w9::DWORD sectors_per_cluster = 0;
  w9::DWORD bytes_per_sector = 0;
  w9::DWORD free_clusters = 0;
  w9::DWORD total_clusters = 0;
};

class SimWin9xMachine final : public w9::Win32Api {
 public:
  // `clock` (may be null) is moved by transfers and by waits that run out; without it a wait
  // whose signal cannot come returns at once without moving any clock.
  explicit SimWin9xMachine(platform::SimClock* clock = nullptr);
  ~SimWin9xMachine() override;
  SimWin9xMachine(const SimWin9xMachine&) = delete;
  SimWin9xMachine& operator=(const SimWin9xMachine&) = delete;

  SimKernel& Kernel() { return kernel_; }

  // ---- how the machine is set up ----
  // A disk reported by IOS, with its devnode key "Config Manager\Enum\<devnode>" whose
  // "HardWareKey" is `hardware_key`, and that hardware key below HKEY_LOCAL_MACHINE\Enum, holding
  // "CurrentDriveLetterAssignment" = `letters` when given. Returns the DCB.
  LinAddr AddSystemDisk(const DiskSpec& spec, const std::string& hardware_key,
                        const std::optional<std::string>& letters);
  // Registry keys and values; names are matched without regard to case, as Windows does.
  // `data` is stored as given (a text value needs its NUL: use SetRegistryText).
  void AddRegistryKey(w9::HKEY root, const std::string& path);
  void SetRegistryValue(w9::HKEY root, const std::string& path, const std::string& name,
                        const std::string& data, w9::DWORD type = w9::REG_SZ);
  void SetRegistryText(w9::HKEY root, const std::string& path, const std::string& name,
                       const std::string& text);
  void DeleteRegistryKey(w9::HKEY root, const std::string& path);
  // A drive letter C..Z or A, B; GetDiskFreeSpaceA fails when `space` is not given.
  void AddLetter(char letter, w9::UINT drive_type, std::optional<FreeSpace> space);
  void SetPlatformId(w9::DWORD platform_id) { platform_id_ = platform_id; }
  // Whether KERNEL32 exports OpenVxDHandle, and whether "DRAVIK.VXD" is there to be loaded.
  bool ExportsOpenVxDHandle = true;
  bool DriverFilePresent = true;
  // Stands for a DRAVIK.VXD of another build on disk: its version answer.
  std::optional<uint32_t> DriverVersion;
  // Simulated ticks one read or write takes (code SDRV_READ or SDRV_WRITE); none: 0.
  std::function<int64_t(uint32_t code, uint32_t start, uint32_t count, uint32_t sector_size)>
      TransferTicks;
  // Completions stop coming (a hung disk): waits run out. Turning it off lets the held ones
  // complete.
  void StallCompletions(bool stalled);

  // ---- what the program path needs beside the Win32 calls ----
  disk::Win9xHooks Hooks();
  disk::Win9xPathFactory PathFactory();
  // The program's disk layer on this machine: the Windows path with its 95/98 branch.
  std::unique_ptr<disk::DiskPlatform> MakeDiskPlatform();

  // ---- observations ----
  struct OpenCall {
    std::string path;
    w9::DWORD access = 0, share = 0, creation = 0, flags = 0;
    bool ok = false;
  };
  struct IoCall {
    uint32_t code = 0;
    std::vector<uint8_t> in;  // the input bytes as the program passed them
    uint32_t out_size = 0;
    uint32_t answer = 0;  // the driver's answer (0: success)
  };
  struct Box {
    std::string text, caption;
    w9::UINT type = 0;
    w9::HWND owner{};
  };
  struct RegistryOpen {
    std::string path;  // "HKEY_DYN_DATA\..." or "HKEY_LOCAL_MACHINE\..."
    w9::DWORD access = 0;
    bool ok = false;
  };
  const std::vector<OpenCall>& Opens() const { return opens_; }
  const std::vector<IoCall>& IoCalls() const { return io_calls_; }
  std::vector<uint32_t> IoCodes() const;
  const std::vector<Box>& Boxes() const { return boxes_; }
  const std::vector<RegistryOpen>& RegistryOpens() const { return registry_opens_; }
  const std::vector<std::string>& Probes() const { return probes_; }
  const std::vector<char>& SpaceQueries() const { return space_queries_; }
  // Handles (files, events) and registry keys the program has open now.
  size_t OpenHandles() const { return handles_.size(); }
  size_t OpenKeys() const { return keys_.size(); }
  bool DriverLoaded() { return kernel_.DriverLoaded(); }
  // Stops the kernel and lists everything still held in it (empty: clean).
  std::string Finish();

  // ---- Win32Api ----
  w9::DWORD GetLastError() override { return last_error_; }
  w9::HANDLE CreateFileA(const std::string& path, w9::DWORD access, w9::DWORD share,
                         w9::DWORD creation, w9::DWORD flags) override;
  bool CloseHandle(w9::HANDLE handle) override;
  bool DeviceIoControl(w9::HANDLE device, w9::DWORD code, const void* in, w9::DWORD in_size,
                       void* out, w9::DWORD out_size, w9::DWORD* returned) override;
  bool ReadFile(w9::HANDLE file, void* buffer, w9::DWORD length, w9::DWORD* read) override;
  bool WriteFile(w9::HANDLE file, const void* buffer, w9::DWORD length,
                 w9::DWORD* written) override;
  w9::DWORD SetFilePointer(w9::HANDLE file, w9::LONG low, w9::LONG* high,
                           w9::DWORD method) override;
  w9::HANDLE CreateEventA(bool manual_reset, bool initial_state) override;
  w9::DWORD WaitForSingleObject(w9::HANDLE object, w9::DWORD milliseconds) override;
  bool GetVersionExA(w9::OSVERSIONINFOA* info) override;
  w9::UINT SetErrorMode(w9::UINT mode) override;
  w9::UINT GetDriveTypeA(const std::string& root) override;
  bool GetDiskFreeSpaceA(const std::string& root, w9::DWORD* sectors_per_cluster,
                         w9::DWORD* bytes_per_sector, w9::DWORD* free_clusters,
                         w9::DWORD* total_clusters) override;
  w9::HMODULE GetModuleHandleA(const std::string& module) override;
  w9::FARPROC GetProcAddress(w9::HMODULE module, const std::string& name) override;
  w9::HANDLE CallOpenVxDHandle(w9::FARPROC proc, w9::HANDLE event) override;
  w9::LONG RegOpenKeyExA(w9::HKEY key, const std::string& subkey, w9::DWORD options,
                         w9::DWORD access, w9::HKEY* result) override;
  w9::LONG RegQueryValueExA(w9::HKEY key, const std::string& value, w9::DWORD* type, w9::BYTE* data,
                            w9::DWORD* size) override;
  w9::LONG RegCloseKey(w9::HKEY key) override;
  int MessageBoxA(w9::HWND owner, const std::string& text, const std::string& caption,
                  w9::UINT type) override;

 private:
  enum class HandleKind { Driver, Event };
  struct Mirror {
    uintptr_t host = 0;
    uint32_t size = 0;
    LinAddr linear = 0;
  };
  struct RegistryValue {
    std::string data;
    w9::DWORD type = w9::REG_SZ;
  };

  // The mirror of [host, host + size) in the kernel's program arena, made on first use.
  Mirror& MirrorOf(const void* host, uint32_t size);
  const Mirror* MirrorAtLinear(LinAddr linear) const;
  void CopyIn(const Mirror& m, uint32_t bytes);
  void CopyOut(const Mirror& m, uint32_t bytes);
  // Copies back what the driver writes from its completion: the mapped record and, when the
  // record asks for copies, the data buffer.
  void CopyOutMapped();
  static std::string KeyPath(w9::HKEY root, const std::string& path);
  std::optional<std::string> PathOfKey(w9::HKEY key) const;
  void Fail(w9::DWORD error) { last_error_ = error; }

  SimKernel kernel_;
  platform::SimClock* clock_;
  w9::DWORD last_error_ = 0;
  w9::DWORD platform_id_ = w9::VER_PLATFORM_WIN32_WINDOWS;
  bool stalled_ = false;

  std::intptr_t next_handle_ = 0x100;
  std::map<std::intptr_t, HandleKind> handles_;
  std::map<std::intptr_t, Win32Event*> event_of_;
  // Events live as long as the machine: the kernel may still hold their ring-0 handles.
  std::deque<std::unique_ptr<Win32Event>> events_;
  int driver_opens_ = 0;

  std::deque<Mirror> mirrors_;           // stable addresses
  std::optional<size_t> mapped_record_;  // index into mirrors_
  std::optional<size_t> mapped_buffer_;

  std::map<std::string, std::map<std::string, RegistryValue>> registry_;  // lower-case paths
  std::intptr_t next_key_ = 0x1000;
  std::map<std::intptr_t, std::string> keys_;
  std::map<char, std::pair<w9::UINT, std::optional<FreeSpace>>> letters_;
  w9::UINT error_mode_ = 0;

  std::vector<OpenCall> opens_;
  std::vector<IoCall> io_calls_;
  std::vector<Box> boxes_;
  std::vector<RegistryOpen> registry_opens_;
  std::vector<std::string> probes_;
  std::vector<char> space_queries_;
};

}  // namespace rm::sim
