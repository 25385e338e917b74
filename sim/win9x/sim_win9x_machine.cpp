/*
 * Answers the Win32 calls of the program's Windows 95/98 disk path from in-memory tables, and runs
 * the DRAVIK driver inside a SimKernel. Registry keys live in registry_ under lower-case full
 * paths; opened keys are numbered handles in keys_ that map back to the path as the caller wrote
 * it. The first successful open of the device loads the driver, each open and close sends
 * DIOC_OPEN or DIOC_CLOSEHANDLE, and the close that takes driver_opens_ to zero waits for the
 * kernel to go idle and then unloads it. DeviceIoControl gives each host buffer a mirror in kernel
 * memory, copies it in before the driver runs and out afterwards. After SDRV_MAP_BUFFER, a wait
 * that ends with the signal copies the mapped record and buffer back. Each failure goes through
 * Fail into last_error_, and each call is appended to the vectors the tests read.
 */
#include "sim/win9x/sim_win9x_machine.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "driver/dravik.h"
#include "wingen/wingen.h"

namespace rm::sim {

namespace vxd = platform::vxd;

namespace {

// Fixed values handed out by GetModuleHandleA and GetProcAddress. CallOpenVxDHandle accepts only
// kOpenVxDHandleProc, so these constants and those checks must agree.
constexpr w9::HMODULE kKernel32{0x0BFF70000};
constexpr w9::FARPROC kOpenVxDHandleProc{0x0BFF7A000};
// How long the machine lets the kernel finish its queued work before it decides that a signal
// is not coming (real time; the kernel's threads need only moments).
constexpr uint32_t kIdleWaitMs = 5000;

// Goes through unsigned char because std::tolower on a negative char, such as a byte above 0x7F,
// is undefined. Registry paths, value names and module names are all compared through this.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Case-insensitive equality, so "\\.\dravik" and "kernel32.dll" match the names checked below.
bool SameText(const std::string& a, const std::string& b) {
  return Lower(a) == Lower(b);
}

// "X:\" for a letter A..Z, else 0.
char LetterOfRoot(const std::string& root) {
  // For example, "c:\" gives 'C', while "C:" or "C:\X" gives 0. Callers look 0 up in letters_ like
  // any other letter.
  if (root.size() != 3 || root[1] != ':' || root[2] != '\\') return 0;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
  return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

}  // namespace

SimWin9xMachine::SimWin9xMachine(platform::SimClock* clock) : clock_(clock) {}

// Queued work is let finish before the driver is removed, so no completion runs against an
// unloaded driver. Shutdown runs whether or not a driver is loaded.
SimWin9xMachine::~SimWin9xMachine() {
  if (kernel_.DriverLoaded()) {
    kernel_.WaitIdle(kIdleWaitMs);
    kernel_.UnloadDriver();
  }
  kernel_.Shutdown();
}

// ---- set-up -----------------------------------------------------------------------------------

std::string SimWin9xMachine::KeyPath(w9::HKEY root, const std::string& path) {
  // Only the two root keys have names. Any other HKEY, including an opened key's handle, gives an
  // empty string, which PathOfKey uses to tell roots from opened keys. For example,
  // (HKEY_DYN_DATA, "Config Manager\Enum\X") gives "HKEY_DYN_DATA\Config Manager\Enum\X", and an
  // empty path gives the root name alone.
  std::string full;
  if (root == w9::HKEY_DYN_DATA) {
    full = "HKEY_DYN_DATA";
  } else if (root == w9::HKEY_LOCAL_MACHINE) {
    full = "HKEY_LOCAL_MACHINE";
  } else {
    return {};
  }
  if (!path.empty()) {
    full += '\\';
    full += path;
  }
  return full;
}

void SimWin9xMachine::AddRegistryKey(w9::HKEY root, const std::string& path) {
  // Every key on the way exists too.
  const std::string full = KeyPath(root, path);
  for (size_t at = full.find('\\'); at != std::string::npos; at = full.find('\\', at + 1))
    registry_[Lower(full.substr(0, at))];
  registry_[Lower(full)];
}

void SimWin9xMachine::SetRegistryValue(w9::HKEY root, const std::string& path,
                                       const std::string& name, const std::string& data,
                                       w9::DWORD type) {
  // Making the key and its parents first lets RegOpenKeyExA open every level of the path.
  AddRegistryKey(root, path);
  registry_[Lower(KeyPath(root, path))][Lower(name)] = RegistryValue{data, type};
}

void SimWin9xMachine::SetRegistryText(w9::HKEY root, const std::string& path,
                                      const std::string& name, const std::string& text) {
  std::string data = text;
  // The stored bytes carry the terminating NUL, so the size RegQueryValueExA reports includes it:
  // "1" is stored as 2 bytes.
  data += '\0';
  SetRegistryValue(root, path, name, data, w9::REG_SZ);
}

void SimWin9xMachine::DeleteRegistryKey(w9::HKEY root, const std::string& path) {
  // Only that exact path is erased. Keys below it remain in registry_ and can still be opened.
  registry_.erase(Lower(KeyPath(root, path)));
}

LinAddr SimWin9xMachine::AddSystemDisk(const DiskSpec& spec, const std::string& hardware_key,
                                       const std::optional<std::string>& letters) {
  // The devnode key is named by dev_node in hex. Both registry chains exist before the kernel gets
  // the disk, and the result of AddDisk is returned unchanged.
  std::string devnode_key("Config Manager\\Enum\\");
  devnode_key += wingen::LongToHex(spec.dev_node);
  SetRegistryText(w9::HKEY_DYN_DATA, devnode_key, "HardWareKey", hardware_key);
  std::string enum_key("Enum\\");
  enum_key += hardware_key;
  AddRegistryKey(w9::HKEY_LOCAL_MACHINE, enum_key);
  if (letters)
    SetRegistryText(w9::HKEY_LOCAL_MACHINE, enum_key, "CurrentDriveLetterAssignment", *letters);
  return kernel_.AddDisk(spec);
}

void SimWin9xMachine::AddLetter(char letter, w9::UINT drive_type, std::optional<FreeSpace> space) {
  // Stored under the upper-case letter, matching LetterOfRoot, so 'c' and 'C' share one entry. A
  // later call replaces the earlier one.
  letters_[static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))] = {drive_type,
                                                                                   space};
}

// stalled_ is also read by WaitForSingleObject, which then stops waiting for the kernel to go
// idle, so waits run out.
void SimWin9xMachine::StallCompletions(bool stalled) {
  stalled_ = stalled;
  if (stalled) {
    kernel_.HoldCompletions();
  } else {
    kernel_.ReleaseCompletions();
  }
}

disk::Win9xHooks SimWin9xMachine::Hooks() {
  disk::Win9xHooks hooks;
  // The program learns the linear address the driver will see for its buffer. A later
  // DeviceIoControl on the same host address, with no larger size, finds this same mirror.
  hooks.LinearAddress = [this](const void* address, uint32_t bytes) {
    return MirrorOf(address, bytes).linear;
  };
  // No file is found on the simulated drives; the look-up is recorded.
  hooks.FileExists = [this](const std::string& path) {
    probes_.push_back(path);
    return false;
  };
  return hooks;
}

disk::Win9xPathFactory SimWin9xMachine::PathFactory() {
  // Each call builds a new Win9xDiskPlatform over the api it is given, with hooks that capture
  // this machine, so the machine must outlive them.
  return [this](w9::Win32Api& api) -> std::unique_ptr<disk::DiskPlatform> {
    return std::make_unique<disk::Win9xDiskPlatform>(api, Hooks());
  };
}

std::unique_ptr<disk::DiskPlatform> SimWin9xMachine::MakeDiskPlatform() {
  // The Windows disk layer runs with this machine as its Win32Api, and the factory supplies its
  // 95/98 branch.
  return std::make_unique<disk::NtDiskPlatform>(*this, PathFactory());
}

std::vector<uint32_t> SimWin9xMachine::IoCodes() const {
  std::vector<uint32_t> codes;
  for (const auto& call : io_calls_) codes.push_back(call.code);
  return codes;
}

std::string SimWin9xMachine::Finish() {
  // Leftovers is read only after the kernel has drained and stopped, so it lists what is still
  // held rather than work in progress.
  kernel_.WaitIdle(kIdleWaitMs);
  kernel_.Shutdown();
  return kernel_.Leftovers();
}

// ---- program memory ---------------------------------------------------------------------------

SimWin9xMachine::Mirror& SimWin9xMachine::MirrorOf(const void* host, uint32_t size) {
  // Matches only on the exact start address with at least the size asked for. A larger request at
  // the same address makes a new mirror, and later lookups return the first mirror in creation
  // order that is large enough.
  const auto start = reinterpret_cast<uintptr_t>(host);
  for (auto& m : mirrors_) {
    if (m.host == start && m.size >= size) return m;
  }
  Mirror m;
  m.host = start;
  // A zero-size buffer still gets a one-byte mirror, so the kernel is never asked for zero bytes.
  m.size = std::max<uint32_t>(size, 1);
  // Passing start % kPageSize keeps the host buffer's offset within its page, so the driver sees
  // the same alignment the program's buffer has.
  m.linear = kernel_.AllocProgramMemory(m.size, static_cast<uint32_t>(start % vxd::kPageSize));
  // A deque keeps references to earlier elements valid across push_back. DeviceIoControl relies on
  // this while it holds several mirrors from successive MirrorOf calls.
  mirrors_.push_back(m);
  return mirrors_.back();
}

const SimWin9xMachine::Mirror* SimWin9xMachine::MirrorAtLinear(LinAddr linear) const {
  for (const auto& m : mirrors_) {
    // Only a mirror's start address matches; an address inside a mirror gives nullptr.
    if (m.linear == linear) return &m;
  }
  return nullptr;
}

void SimWin9xMachine::CopyIn(const Mirror& m, uint32_t bytes) {
  // The count is clipped to the mirror's size, so a larger request never runs past the mirror.
  kernel_.ProgramWrite(m.linear, reinterpret_cast<const void*>(m.host), std::min(bytes, m.size));
}

void SimWin9xMachine::CopyOut(const Mirror& m, uint32_t bytes) {
  kernel_.ProgramRead(m.linear, reinterpret_cast<void*>(m.host), std::min(bytes, m.size));
}

void SimWin9xMachine::CopyOutMapped() {
  // Set only after a successful SDRV_MAP_BUFFER. The indices stay valid because mirrors_ only
  // grows.
  if (!mapped_record_) return;
  const Mirror& record = mirrors_[*mapped_record_];
  CopyOut(record, sizeof(vxd::SectorRequest));
  vxd::SectorRequest r{};
  // The record is read from kernel memory to decide whether the data buffer also comes back. That
  // happens only when CopyData is nonzero and a buffer mirror was found at map time.
  kernel_.ProgramRead(record.linear, &r, sizeof r);
  if (r.CopyData != 0 && mapped_buffer_) {
    const Mirror& buffer = mirrors_[*mapped_buffer_];
    CopyOut(buffer, vxd::kTransferBufferSize);
  }
}

// ---- files and the driver ---------------------------------------------------------------------

w9::HANDLE SimWin9xMachine::CreateFileA(const std::string& path, w9::DWORD access, w9::DWORD share,
                                        w9::DWORD creation, w9::DWORD flags) {
  // Every open is recorded, failed or not, with ok set only on success.
  OpenCall call{path, access, share, creation, flags, false};
  // Any other path fails as not found without the kernel being touched.
  if (!SameText(path, "\\\\.\\DRAVIK")) {
    opens_.push_back(call);
    Fail(w9::ERROR_FILE_NOT_FOUND);
    return w9::INVALID_HANDLE_VALUE;
  }
  // The first open loads the driver; it then answers DIOC_OPEN.
  if (driver_opens_ == 0) {
    // With DriverFilePresent false, no load is attempted, which stands for the file being absent.
    if (!DriverFilePresent || !kernel_.LoadDriver(driver::DRAVIK_DDB)) {
      opens_.push_back(call);
      Fail(w9::ERROR_FILE_NOT_FOUND);
      return w9::INVALID_HANDLE_VALUE;
    }
  }
  // DIOC_OPEN is sent on every open, not only the one that loads the driver. A nonzero answer
  // becomes the last error.
  const uint32_t answer = kernel_.DeviceIoControl(vxd::DIOC_OPEN, 0, 0, 0, 0);
  if (answer != 0) {
    // A failed first open unloads what it just loaded, so no driver stays behind without a handle.
    if (driver_opens_ == 0) kernel_.UnloadDriver();
    opens_.push_back(call);
    Fail(answer);
    return w9::INVALID_HANDLE_VALUE;
  }
  ++driver_opens_;
  // Driver and event handles share one counter and one handles_ table, so their values never
  // collide.
  const std::intptr_t h = next_handle_++;
  handles_[h] = HandleKind::Driver;
  call.ok = true;
  opens_.push_back(call);
  return w9::HANDLE{h};
}

bool SimWin9xMachine::CloseHandle(w9::HANDLE handle) {
  const auto it = handles_.find(static_cast<std::intptr_t>(handle));
  if (it == handles_.end()) {
    Fail(w9::ERROR_INVALID_HANDLE);
    return false;
  }
  const HandleKind kind = it->second;
  handles_.erase(it);
  if (kind == HandleKind::Event) {
    event_of_.erase(static_cast<std::intptr_t>(handle));
    return true;
  }
  // Each driver handle closed sends one DIOC_CLOSEHANDLE, whatever the driver answers.
  kernel_.DeviceIoControl(vxd::DIOC_CLOSEHANDLE, 0, 0, 0, 0);
  if (--driver_opens_ == 0) {
    // The last handle of a dynamically loaded driver: Windows unloads it, once the disk has
    // finished what was handed to it.
    kernel_.WaitIdle(kIdleWaitMs);
    kernel_.UnloadDriver();
  }
  return true;
}

bool SimWin9xMachine::DeviceIoControl(w9::HANDLE device, w9::DWORD code, const void* in,
                                      w9::DWORD in_size, void* out, w9::DWORD out_size,
                                      w9::DWORD* returned) {
  // An event handle is refused here just as an unknown value is.
  const auto it = handles_.find(static_cast<std::intptr_t>(device));
  if (it == handles_.end() || it->second != HandleKind::Driver) {
    Fail(w9::ERROR_INVALID_HANDLE);
    return false;
  }
  IoCall call;
  call.code = code;
  call.out_size = out_size;
  if (in != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(in);
    // Only the first 64 input bytes are recorded for observation; the driver gets the whole buffer
    // through its mirror.
    call.in.assign(bytes, bytes + std::min<w9::DWORD>(in_size, 64));
  }

  // The program's buffers, as the driver sees them in the calling process's memory context.
  LinAddr in_linear = 0, out_linear = 0, returned_linear = 0;
  std::optional<size_t> in_index;
  if (in != nullptr) {
    Mirror& m = MirrorOf(in, in_size);
    CopyIn(m, in_size);
    in_linear = m.linear;
    // The index, not the pointer, is what mapped_record_ keeps if this call maps a buffer.
    for (size_t i = 0; i < mirrors_.size(); ++i) {
      if (&mirrors_[i] == &m) in_index = i;
    }
  }
  const Mirror* out_mirror = nullptr;
  if (out != nullptr) {
    out_mirror = &MirrorOf(out, out_size);
    // The output buffer is copied in as well, so bytes the driver leaves alone come back unchanged
    // after CopyOut.
    CopyIn(*out_mirror, out_size);
    out_linear = out_mirror->linear;
  }
  const Mirror* returned_mirror = nullptr;
  if (returned != nullptr) {
    returned_mirror = &MirrorOf(returned, sizeof *returned);
    CopyIn(*returned_mirror, sizeof *returned);
    returned_linear = returned_mirror->linear;
  }

  const bool transfer = code == vxd::SDRV_READ || code == vxd::SDRV_WRITE;
  vxd::SectorRequest request{};
  // Only a read or write with a full record is parsed. Otherwise request stays zeroed, and
  // TransferTicks below gets zeros.
  if (transfer && in != nullptr && in_size >= sizeof request) {
    std::memcpy(&request, in, sizeof request);
    // Data the driver copies from the program's buffer must be there before it runs.
    if (request.CopyData != 0 && mapped_buffer_)
      CopyIn(mirrors_[*mapped_buffer_], vxd::kTransferBufferSize);
  }

  const uint32_t answer =
      kernel_.DeviceIoControl(code, in_linear, in_size, out_linear, out_size, returned_linear);
  call.answer = answer;
  io_calls_.push_back(std::move(call));

  // Outputs are copied back whatever the answer.
  if (out_mirror != nullptr) CopyOut(*out_mirror, out_size);
  if (returned_mirror != nullptr) CopyOut(*returned_mirror, sizeof *returned);
  // DriverVersion overwrites the first 4 bytes the driver wrote, only on success and only when out
  // has room for them.
  if (answer == 0 && code == vxd::SDRV_GET_VERSION && DriverVersion && out_size >= 4)
    std::memcpy(out, &*DriverVersion, 4);

  // Remembers where the driver will write at completion. The data buffer mirror is found only when
  // the record's Buffer field equals a mirror's start address; otherwise only the record is copied
  // back later.
  if (answer == 0 && code == vxd::SDRV_MAP_BUFFER && in_index && in_size >= sizeof request) {
    std::memcpy(&request, in, sizeof request);
    mapped_record_ = in_index;
    mapped_buffer_.reset();
    if (const Mirror* buffer = MirrorAtLinear(request.Buffer)) {
      for (size_t i = 0; i < mirrors_.size(); ++i) {
        if (&mirrors_[i] == buffer) mapped_buffer_ = i;
      }
    }
  } else if (answer == 0 && code == vxd::SDRV_UNMAP_BUFFER) {
    mapped_record_.reset();
    mapped_buffer_.reset();
  }
  // The clock moves once for each read or write call, whether or not it succeeded.
  if (transfer && clock_ != nullptr && TransferTicks)
    clock_->Advance(TransferTicks(code, request.StartSector, request.Count, request.SectorSize));

  if (answer != 0) {
    Fail(answer);
    return false;
  }
  return true;
}

bool SimWin9xMachine::ReadFile(w9::HANDLE, void*, w9::DWORD, w9::DWORD*) {
  // Only DeviceIoControl reaches a drive here: reads, writes and seeks always fail with
  // ERROR_INVALID_FUNCTION.
  Fail(w9::ERROR_INVALID_FUNCTION);
  return false;
}

bool SimWin9xMachine::WriteFile(w9::HANDLE, const void*, w9::DWORD, w9::DWORD*) {
  Fail(w9::ERROR_INVALID_FUNCTION);
  return false;
}

w9::DWORD SimWin9xMachine::SetFilePointer(w9::HANDLE, w9::LONG, w9::LONG*, w9::DWORD) {
  Fail(w9::ERROR_INVALID_FUNCTION);
  return w9::INVALID_SET_FILE_POINTER;
}

// ---- events -----------------------------------------------------------------------------------

w9::HANDLE SimWin9xMachine::CreateEventA(bool manual_reset, bool initial_state) {
  // Only what the driver path uses exists here: auto-reset events, created not signalled.
  if (manual_reset || initial_state) {
    Fail(w9::ERROR_INVALID_PARAMETER);
    return w9::NULL_HANDLE;
  }
  // events_ owns the event for the machine's whole life; event_of_ holds only a borrowed pointer.
  events_.push_back(std::make_unique<Win32Event>());
  const std::intptr_t h = next_handle_++;
  handles_[h] = HandleKind::Event;
  event_of_[h] = events_.back().get();
  return w9::HANDLE{h};
}

w9::DWORD SimWin9xMachine::WaitForSingleObject(w9::HANDLE object, w9::DWORD milliseconds) {
  const auto it = event_of_.find(static_cast<std::intptr_t>(object));
  if (it == event_of_.end()) {
    Fail(w9::ERROR_INVALID_HANDLE);
    return w9::WAIT_FAILED;
  }
  Win32Event& event = *it->second;
  // Unless the disk is stalled, the kernel finishes what it has queued (the transfer, then the
  // VM event that sets the event); a signal that has not come by then never comes.
  if (!stalled_) kernel_.WaitIdle(kIdleWaitMs);
  // Wait(0) only polls. On the signal, what the driver wrote from its completion is copied back
  // before the program sees WAIT_OBJECT_0.
  if (event.Wait(0)) {
    CopyOutMapped();
    return w9::WAIT_OBJECT_0;
  }
  // A wait that runs out moves the simulated clock by its full time instead of sleeping in real
  // time.
  if (clock_ != nullptr) clock_->Sleep(milliseconds);
  return w9::WAIT_TIMEOUT;
}

// ---- system -----------------------------------------------------------------------------------

bool SimWin9xMachine::GetVersionExA(w9::OSVERSIONINFOA* info) {
  // The caller must set dwOSVersionInfoSize to exactly the structure's size.
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(w9::OSVERSIONINFOA)) {
    Fail(w9::ERROR_INVALID_PARAMETER);
    return false;
  }
  info->dwMajorVersion = 4;
  info->dwMinorVersion = 10;
  info->dwBuildNumber = 1998;
  // Defaults to VER_PLATFORM_WIN32_WINDOWS; SetPlatformId lets a test present another platform.
  info->dwPlatformId = platform_id_;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  return true;
}

w9::UINT SimWin9xMachine::SetErrorMode(w9::UINT mode) {
  // The mode is only stored; the previous one is returned.
  return std::exchange(error_mode_, mode);
}

w9::UINT SimWin9xMachine::GetDriveTypeA(const std::string& root) {
  const char letter = LetterOfRoot(root);
  const auto it = letters_.find(letter);
  // An unknown letter or a malformed root gives DRIVE_NO_ROOT_DIR.
  return it == letters_.end() ? w9::DRIVE_NO_ROOT_DIR : it->second.first;
}

bool SimWin9xMachine::GetDiskFreeSpaceA(const std::string& root, w9::DWORD* sectors_per_cluster,
                                        w9::DWORD* bytes_per_sector, w9::DWORD* free_clusters,
                                        w9::DWORD* total_clusters) {
  const char letter = LetterOfRoot(root);
  // Every query is recorded, including a malformed root, which is recorded as 0.
  space_queries_.push_back(letter);
  const auto it = letters_.find(letter);
  if (it == letters_.end()) {
    Fail(w9::ERROR_PATH_NOT_FOUND);
    return false;
  }
  // A known letter without free-space figures gives ERROR_NOT_READY, while an unknown one gives
  // ERROR_PATH_NOT_FOUND.
  if (!it->second.second) {
    Fail(w9::ERROR_NOT_READY);
    return false;
  }
  const FreeSpace& s = *it->second.second;
  *sectors_per_cluster = s.sectors_per_cluster;
  *bytes_per_sector = s.bytes_per_sector;
  *free_clusters = s.free_clusters;
  *total_clusters = s.total_clusters;
  return true;
}

w9::HMODULE SimWin9xMachine::GetModuleHandleA(const std::string& module) {
  // Either name, in any case, gives the same handle.
  if (SameText(module, "KERNEL32") || SameText(module, "KERNEL32.DLL")) return kKernel32;
  Fail(w9::ERROR_FILE_NOT_FOUND);
  return w9::HMODULE{0};
}

w9::FARPROC SimWin9xMachine::GetProcAddress(w9::HMODULE module, const std::string& name) {
  // Export names are matched exactly.
  if (module == kKernel32 && name == "OpenVxDHandle" && ExportsOpenVxDHandle)
    return kOpenVxDHandleProc;
  Fail(w9::ERROR_PROC_NOT_FOUND);
  return w9::FARPROC{0};
}

w9::HANDLE SimWin9xMachine::CallOpenVxDHandle(w9::FARPROC proc, w9::HANDLE event) {
  const auto it = event_of_.find(static_cast<std::intptr_t>(event));
  // A wrong procedure or a handle that is not an event returns NULL_HANDLE without setting the
  // last error.
  if (proc != kOpenVxDHandleProc || it == event_of_.end()) return w9::NULL_HANDLE;
  return w9::HANDLE{static_cast<std::intptr_t>(kernel_.OpenVxDHandle(*it->second))};
}

// ---- registry ---------------------------------------------------------------------------------

std::optional<std::string> SimWin9xMachine::PathOfKey(w9::HKEY key) const {
  // Root keys are checked first. Any other value must be a key opened by RegOpenKeyExA.
  const std::string root = KeyPath(key, "");
  if (!root.empty()) return root;
  const auto it = keys_.find(static_cast<std::intptr_t>(key));
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

w9::LONG SimWin9xMachine::RegOpenKeyExA(w9::HKEY key, const std::string& subkey,
                                        w9::DWORD /*options*/, w9::DWORD access, w9::HKEY* result) {
  const std::optional<std::string> base = PathOfKey(key);
  // The path is recorded in the caller's case, with "?" for an unknown base, and lower-cased only
  // for the lookup.
  RegistryOpen open{base.value_or("?") + (subkey.empty() ? "" : "\\" + subkey), access, false};
  if (!base) {
    registry_opens_.push_back(open);
    return static_cast<w9::LONG>(w9::ERROR_INVALID_HANDLE);
  }
  const std::string path = Lower(open.path);
  if (registry_.count(path) == 0) {
    registry_opens_.push_back(open);
    return static_cast<w9::LONG>(w9::ERROR_FILE_NOT_FOUND);
  }
  const std::intptr_t h = next_key_++;
  // keys_ keeps the cased path, so opens through this handle build on it.
  keys_[h] = open.path;
  *result = w9::HKEY{h};
  open.ok = true;
  registry_opens_.push_back(open);
  return static_cast<w9::LONG>(w9::ERROR_SUCCESS);
}

w9::LONG SimWin9xMachine::RegQueryValueExA(w9::HKEY key, const std::string& value, w9::DWORD* type,
                                           w9::BYTE* data, w9::DWORD* size) {
  const std::optional<std::string> path = PathOfKey(key);
  if (!path) return static_cast<w9::LONG>(w9::ERROR_INVALID_HANDLE);
  const auto k = registry_.find(Lower(*path));
  if (k == registry_.end()) return static_cast<w9::LONG>(w9::ERROR_FILE_NOT_FOUND);
  const auto v = k->second.find(Lower(value));
  if (v == k->second.end()) return static_cast<w9::LONG>(w9::ERROR_FILE_NOT_FOUND);
  const std::string& bytes = v->second.data;
  if (type != nullptr) *type = v->second.type;
  const auto needed = static_cast<w9::DWORD>(bytes.size());
  // With no data buffer, this is a size query: it reports the bytes needed and succeeds.
  if (data == nullptr) {
    if (size != nullptr) *size = needed;
    return static_cast<w9::LONG>(w9::ERROR_SUCCESS);
  }
  if (size == nullptr) return static_cast<w9::LONG>(w9::ERROR_INVALID_PARAMETER);
  if (*size < needed) {
    // Too small: nothing is copied, the size needed is reported.
    *size = needed;
    return static_cast<w9::LONG>(w9::ERROR_MORE_DATA);
  }
  std::memcpy(data, bytes.data(), bytes.size());
  *size = needed;
  return static_cast<w9::LONG>(w9::ERROR_SUCCESS);
}

w9::LONG SimWin9xMachine::RegCloseKey(w9::HKEY key) {
  // Root keys are never in keys_, so closing one returns ERROR_INVALID_HANDLE.
  if (keys_.erase(static_cast<std::intptr_t>(key)) == 0)
    return static_cast<w9::LONG>(w9::ERROR_INVALID_HANDLE);
  return static_cast<w9::LONG>(w9::ERROR_SUCCESS);
}

int SimWin9xMachine::MessageBoxA(w9::HWND owner, const std::string& text,
                                 const std::string& caption, w9::UINT type) {
  // Nothing is shown: the box is recorded and IDOK is returned at once.
  boxes_.push_back(Box{text, caption, type, owner});
  return w9::IDOK;
}

}  // namespace rm::sim
