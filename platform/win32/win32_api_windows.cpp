// The system's own Win32 calls behind Win32Api. Our interface is included before <windows.h> so
// that the system's macros of the same names cannot rewrite our declarations; below, every system
// item is written with a leading :: and our own types are converted at the border.
#include "platform/win32/win32_api.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>

namespace rm::platform::win32 {
namespace {

::HANDLE Sys(HANDLE h) {
  // Our handle enums carry the system's value as an integer, so Sys turns it back into the
  // system's pointer type; NULL_HANDLE (0) becomes the null handle and INVALID_HANDLE_VALUE (-1)
  // the system's all-ones handle.
  return reinterpret_cast<::HANDLE>(static_cast<std::intptr_t>(h));
}
// Own is the reverse of Sys, so a failing CreateFileA's all-ones handle compares equal to our
// INVALID_HANDLE_VALUE and a failing CreateEventA's null to NULL_HANDLE.
HANDLE Own(::HANDLE h) {
  return HANDLE{reinterpret_cast<std::intptr_t>(h)};
}
::HKEY Sys(HKEY k) {
  // The header stores predefined roots such as HKEY_LOCAL_MACHINE sign-extended from 32 bits, the
  // same way the system defines them, so this cast yields the system's own root key.
  return reinterpret_cast<::HKEY>(static_cast<std::intptr_t>(k));
}
HKEY Own(::HKEY k) {
  return HKEY{reinterpret_cast<std::intptr_t>(k)};
}
::HMODULE Sys(HMODULE m) {
  return reinterpret_cast<::HMODULE>(static_cast<std::intptr_t>(m));
}
::HWND Sys(HWND w) {
  return reinterpret_cast<::HWND>(static_cast<std::intptr_t>(w));
}

// Each method forwards to the system call of the same name, passing null for what our interface
// leaves out (security attributes, template file, OVERLAPPED, names) and turning BOOL results into
// bool with != 0.
class WindowsApi final : public Win32Api {
 public:
  DWORD GetLastError() override { return ::GetLastError(); }

  HANDLE CreateFileA(const std::string& path, DWORD access, DWORD share, DWORD creation,
                     DWORD flags) override {
    // No security attributes and no template file; a failure passes through Own unchanged and
    // arrives as INVALID_HANDLE_VALUE.
    return Own(::CreateFileA(path.c_str(), access, share, nullptr, creation, flags, nullptr));
  }

  bool CloseHandle(HANDLE handle) override { return ::CloseHandle(Sys(handle)) != 0; }

  bool DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD in_size, void* out,
                       DWORD out_size, DWORD* returned) override {
    ::DWORD n = 0;
    // The system's signature takes a non-const input pointer, so the const is cast away here; with
    // a null OVERLAPPED the byte count is reported through the local n.
    const bool ok = ::DeviceIoControl(Sys(device), code, const_cast<void*>(in), in_size, out,
                                      out_size, &n, nullptr) != 0;
    // The count goes through a local so callers may pass null for `returned`; after a failure they
    // get whatever count the system left, starting from 0.
    if (returned) *returned = n;
    return ok;
  }

  bool ReadFile(HANDLE file, void* buffer, DWORD length, DWORD* read) override {
    ::DWORD n = 0;
    // Same pattern as DeviceIoControl: `read` may be null, and it is set even when the call fails.
    const bool ok = ::ReadFile(Sys(file), buffer, length, &n, nullptr) != 0;
    if (read) *read = n;
    return ok;
  }

  bool WriteFile(HANDLE file, const void* buffer, DWORD length, DWORD* written) override {
    ::DWORD n = 0;
    const bool ok = ::WriteFile(Sys(file), buffer, length, &n, nullptr) != 0;
    if (written) *written = n;
    return ok;
  }

  bool GetFileSizeEx(HANDLE file, int64_t* size) override {
    ::LARGE_INTEGER n{};
    // On failure *size is left untouched, as with the interface's default for devices.
    if (!::GetFileSizeEx(Sys(file), &n)) return false;
    if (size) *size = n.QuadPart;
    return true;
  }

  DWORD SetFilePointer(HANDLE file, LONG low, LONG* high, DWORD method) override {
    // With a null high part the system sign-extends `low` and reports no high part, which is the
    // rule the interface states.
    if (!high) return ::SetFilePointer(Sys(file), low, nullptr, method);
    ::LONG h = *high;
    // The high part is copied through a system LONG in both directions; when the low result equals
    // INVALID_SET_FILE_POINTER, GetLastError tells a real failure from a valid position whose low
    // part is all ones.
    const DWORD result = ::SetFilePointer(Sys(file), low, &h, method);
    *high = h;
    return result;
  }

  HANDLE CreateEventA(bool manual_reset, bool initial_state) override {
    // Unnamed event with default security; a null result becomes NULL_HANDLE through Own.
    return Own(::CreateEventA(nullptr, manual_reset, initial_state, nullptr));
  }

  DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) override {
    return ::WaitForSingleObject(Sys(object), milliseconds);
  }

  bool GetVersionExA(OSVERSIONINFOA* info) override {
    ::OSVERSIONINFOA sys;
    // The system record is zeroed and only its size field comes from the caller, so a caller that
    // leaves dwOSVersionInfoSize at 0 gets false and an untouched record; the fields are then
    // copied one by one instead of handing our record to the system.
    std::memset(&sys, 0, sizeof sys);
    sys.dwOSVersionInfoSize = info->dwOSVersionInfoSize;
    if (!::GetVersionExA(&sys)) return false;
    info->dwMajorVersion = sys.dwMajorVersion;
    info->dwMinorVersion = sys.dwMinorVersion;
    info->dwBuildNumber = sys.dwBuildNumber;
    info->dwPlatformId = sys.dwPlatformId;
    static_assert(sizeof info->szCSDVersion == sizeof sys.szCSDVersion);
    std::memcpy(info->szCSDVersion, sys.szCSDVersion, sizeof sys.szCSDVersion);
    return true;
  }

  UINT SetErrorMode(UINT mode) override { return ::SetErrorMode(mode); }

  UINT GetDriveTypeA(const std::string& root) override { return ::GetDriveTypeA(root.c_str()); }

  bool GetDiskFreeSpaceA(const std::string& root, DWORD* sectors_per_cluster,
                         DWORD* bytes_per_sector, DWORD* free_clusters,
                         DWORD* total_clusters) override {
    ::DWORD spc = 0, bps = 0, free = 0, total = 0;
    // Each out pointer may be null; they are filled even on failure, with whatever the system left
    // in the zeroed locals.
    const bool ok = ::GetDiskFreeSpaceA(root.c_str(), &spc, &bps, &free, &total) != 0;
    if (sectors_per_cluster) *sectors_per_cluster = spc;
    if (bytes_per_sector) *bytes_per_sector = bps;
    if (free_clusters) *free_clusters = free;
    if (total_clusters) *total_clusters = total;
    return ok;
  }

  HMODULE GetModuleHandleA(const std::string& module) override {
    return HMODULE{reinterpret_cast<std::intptr_t>(::GetModuleHandleA(module.c_str()))};
  }

  FARPROC GetProcAddress(HMODULE module, const std::string& name) override {
    return FARPROC{reinterpret_cast<std::intptr_t>(::GetProcAddress(Sys(module), name.c_str()))};
  }

  HANDLE CallOpenVxDHandle(FARPROC proc, HANDLE event) override {
    // A missing export (0 from GetProcAddress) yields NULL_HANDLE without any call.
    if (proc == FARPROC{0}) return NULL_HANDLE;
    using OpenVxDHandleFn = ::HANDLE(WINAPI*)(::HANDLE);
    // The integer is turned back into a function pointer with OpenVxDHandle's signature: one
    // WINAPI function taking an event handle and returning its ring-0 handle.
    const auto fn = reinterpret_cast<OpenVxDHandleFn>(static_cast<std::intptr_t>(proc));
    return Own(fn(Sys(event)));
  }

  LONG RegOpenKeyExA(HKEY key, const std::string& subkey, DWORD options, DWORD access,
                     HKEY* result) override {
    ::HKEY opened = nullptr;
    // `opened` starts null, so a failed open reports handle 0 through *result; the registry error
    // number is returned as is.
    const LONG rc = ::RegOpenKeyExA(Sys(key), subkey.c_str(), options, access, &opened);
    if (result) *result = Own(opened);
    return rc;
  }

  LONG RegQueryValueExA(HKEY key, const std::string& value, DWORD* type, BYTE* data,
                        DWORD* size) override {
    ::DWORD t = 0;
    ::DWORD n = size ? *size : 0;
    // n carries the buffer size in and the value's size out, so after ERROR_MORE_DATA *size holds
    // the size needed; with a null `size` the system gets no size pointer at all.
    const LONG rc =
        ::RegQueryValueExA(Sys(key), value.c_str(), nullptr, &t, data, size ? &n : nullptr);
    if (type) *type = t;
    if (size) *size = n;
    return rc;
  }

  LONG RegCloseKey(HKEY key) override { return ::RegCloseKey(Sys(key)); }

  int MessageBoxA(HWND owner, const std::string& text, const std::string& caption,
                  UINT type) override {
    return ::MessageBoxA(Sys(owner), text.c_str(), caption.c_str(), type);
  }
};

}  // namespace

// One WindowsApi for the whole process, built on first use; a function-local static is constructed
// once even when first calls come from several threads, and the object holds no state.
Win32Api& SystemWin32Api() {
  static WindowsApi api;
  return api;
}

}  // namespace rm::platform::win32
