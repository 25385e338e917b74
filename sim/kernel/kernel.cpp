/*
 * Simulates in one process the kernel services a VxD-style disk driver calls: a paged 32-bit
 * linear address space backed by host memory, page allocation and locking, VM events, Win32 event
 * signalling, and the IOS registration, request and async-event paths. One mutex, mu_, guards all
 * state. Calls into driver code (control procedure, async event routine, completion callbacks, VM
 * event procedures) are made with it released, so the driver can call back in. Requests queued by
 * CallInternalRequest run against disk image files on an interrupt thread, VM events on a second
 * thread, and both wake through cv_. Misuse is recorded in faults_ rather than stopping the
 * process, and Leftovers lists what a test left behind.
 */
#include "sim/kernel/kernel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace rm::sim {

using namespace rm::platform::vxd;

namespace {

// Code addresses IOS puts into the ILB, and the bases of other kernel handles.
constexpr uint32_t kServiceRtn = 0xFFF00010;
// These addresses are only compared, never run: the driver hands them back through CallServiceRtn,
// CallCriteriaRtn and CallInternalRequest, which check the entry. kOtherIlbEntry fills the ILB
// entries that have no handler here.
constexpr uint32_t kInternalRequest = 0xFFF00020;
constexpr uint32_t kCriteriaRtn = 0xFFF00030;
constexpr uint32_t kOtherIlbEntry = 0xFFF000F0;
// Callback handles are kCallbackBase plus 16 times their index in callbacks_, and event handles
// are kEventBase plus 16 times their index in events_. The third event opened gets kEventBase +
// 0x20.
constexpr uint32_t kCallbackBase = 0xFFE00000;
constexpr uint32_t kEventBase = 0xC5000000;
// The only VM handle this kernel knows; Schedule_VM_Event refuses any other.
constexpr uint32_t kSysVm = 0xC4001000;
constexpr uint32_t kFirstHighPhysical = 0x1000;  // ordinary allocations prefer pages above 16 MB

// True on the thread of a DeviceIoControl call: the program's memory context is current.
thread_local bool t_program_context = false;

// Scoped flag: while one lives on a thread, Accessible lets that thread reach the program's range.
// DeviceIoControl makes one around the driver call, so only that thread sees program memory.
struct ProgramContext {
  ProgramContext() { t_program_context = true; }
  ~ProgramContext() { t_program_context = false; }
  ProgramContext(const ProgramContext&) = delete;
  ProgramContext& operator=(const ProgramContext&) = delete;
};

// Fills the field with spaces and copies at most `size` bytes, with no terminator. "ABC" into 8
// bytes gives "ABC" and five spaces, and a longer text is cut.
void CopyPadded(char* dst, size_t size, const std::string& text) {
  std::memset(dst, ' ', size);
  std::memcpy(dst, text.data(), std::min(size, text.size()));
}

// Eight hex digits, zero-padded: 0x1000 prints as 0x00001000.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

// ---- Win32Event -------------------------------------------------------------------------------

void Win32Event::Set() {
  {
    // sets_ counts every Set, even on an event that is already signalled, so repeated signals that
    // a single Wait would merge can still be seen through SetCount.
    std::lock_guard lock(mu_);
    signalled_ = true;
    ++sets_;
  }
  cv_.notify_all();
}

// Auto-reset: a successful wait clears the signal, so a second Wait without another Set times out.
// A timeout returns false and leaves the state as it was.
bool Win32Event::Wait(uint32_t timeout_ms) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return signalled_; })) {
    return false;
  }
  signalled_ = false;
  return true;
}

uint32_t Win32Event::SetCount() const {
  std::lock_guard lock(mu_);
  return sets_;
}

// ---- construction -----------------------------------------------------------------------------

SimKernel::SimKernel()
    : physical_(kPhysicalPages), phys_used_(kPhysicalPages, 0), lock_count_(kPhysicalPages, 0) {
  // Both threads start here and run until Shutdown sets stop_.
  interrupt_thread_ = std::thread([this] { InterruptThread(); });
  vm_thread_ = std::thread([this] { VmThread(); });
}

SimKernel::~SimKernel() {
  Shutdown();
  // The services are unbound only if this kernel bound them in LoadDriver.
  if (bound_) BindVxdServices(nullptr);
}

void SimKernel::Shutdown() {
  // Queued work gets up to two seconds to finish, and the threads are stopped whether or not it
  // did. Work still queued stays in the queues and shows in Leftovers.
  WaitIdle(2000);
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (interrupt_thread_.joinable()) interrupt_thread_.join();
  if (vm_thread_.joinable()) vm_thread_.join();
}

// Callers hold mu_, since Fault itself takes no lock.
void SimKernel::Fault(std::string what) {
  faults_.push_back(std::move(what));
}

// ---- memory -----------------------------------------------------------------------------------

std::optional<uint32_t> SimKernel::TakePhysical(uint32_t min_phys, uint32_t max_phys) {
  // Scans from the top of the range down, so each call takes the highest free page. Backing memory
  // is made only when a page is taken.
  max_phys = std::min(max_phys, kPhysicalPages - 1);
  // page starts one past max and is decremented in the test, so the loop ends cleanly when
  // min_phys is 0 instead of wrapping.
  for (uint32_t page = max_phys + 1; page-- > min_phys;) {
    if (!phys_used_[page]) {
      phys_used_[page] = 1;
      physical_[page] = std::make_unique<uint8_t[]>(kPageSize);
      std::memset(physical_[page].get(), 0xA5, kPageSize);  // fresh pages hold no zeros
      return page;
    }
  }
  return std::nullopt;
}

// Bump allocator: `next` only moves forward, so freed linear ranges are never handed out again.
// Addresses from the system arena up may reach 4 GB, and lower ones stay below 2 GB. Free physical
// pages are counted first, so a request that cannot be met maps nothing, which is why the later
// TakePhysical result is dereferenced unchecked. Returns 0 on failure.
LinAddr SimKernel::MapFresh(LinAddr& next, uint32_t pages, uint32_t min_phys, uint32_t max_phys) {
  const uint64_t limit = next >= kSystemArena ? 0x100000000ull : 0x80000000ull;
  if (pages == 0 || next + uint64_t{pages} * kPageSize > limit) return 0;
  max_phys = std::min(max_phys, kPhysicalPages - 1);
  uint32_t free_pages = 0;
  for (uint32_t page = min_phys; page <= max_phys && free_pages < pages; ++page) {
    if (!phys_used_[page]) ++free_pages;
  }
  if (free_pages < pages) return 0;
  const LinAddr start = next;
  for (uint32_t i = 0; i < pages; ++i) {
    page_table_[start / kPageSize + i] = *TakePhysical(min_phys, max_phys);
  }
  next = start + pages * kPageSize;
  return start;
}

// Pages that are not mapped are skipped. With free_physical false, only the linear mapping goes,
// as for a lock alias whose physical pages still belong to their first mapping.
void SimKernel::Unmap(LinAddr address, uint32_t pages, bool free_physical) {
  for (uint32_t i = 0; i < pages; ++i) {
    auto it = page_table_.find(address / kPageSize + i);
    if (it == page_table_.end()) continue;
    if (free_physical) {
      phys_used_[it->second] = 0;
      physical_[it->second].reset();
    }
    page_table_.erase(it);
  }
}

// Nothing below kProcessArena is reachable, the range up to 2 GB only from a thread inside
// DeviceIoControl, and everything above from any thread.
bool SimKernel::Accessible(LinAddr address) const {
  if (address < kProcessArena) return false;
  if (address < 0x80000000u) return t_program_context;
  return true;
}

// Every page is checked before any byte moves, so a failed access copies nothing. The callback
// gets a host pointer, the offset into the caller's buffer and a length that never crosses a page:
// with 4096-byte pages, 100 bytes at offset 4050 come as 46 then 54.
bool SimKernel::Access(LinAddr address, uint32_t bytes, bool check_context,
                       const std::function<void(uint8_t*, uint32_t, uint32_t)>& each) {
  if (bytes == 0) return true;
  // The end is computed in 64 bits, so an access reaching past 4 GB is caught instead of wrapping
  // to low addresses.
  const uint64_t end = uint64_t{address} + bytes;
  if (end > 0x100000000ull) {
    Fault("access past 4 GB at " + Hex(address));
    return false;
  }
  for (uint64_t page = address / kPageSize; page <= (end - 1) / kPageSize; ++page) {
    const auto linear = static_cast<uint32_t>(page * kPageSize);
    if (page_table_.count(static_cast<uint32_t>(page)) == 0) {
      Fault("access to unmapped page " + Hex(linear));
      return false;
    }
    if (check_context && !Accessible(linear)) {
      Fault("access to " + Hex(linear) + " outside its memory context");
      return false;
    }
  }
  uint32_t done = 0;
  while (done < bytes) {
    const LinAddr at = address + done;
    const uint32_t in_page = at % kPageSize;
    const uint32_t chunk = std::min(bytes - done, kPageSize - in_page);
    each(physical_[page_table_[at / kPageSize]].get() + in_page, done, chunk);
    done += chunk;
  }
  return true;
}

bool SimKernel::ReadLocked(LinAddr address, void* dst, uint32_t bytes, bool check_context) {
  auto* out = static_cast<uint8_t*>(dst);
  return Access(address, bytes, check_context,
                [&](uint8_t* host, uint32_t at, uint32_t n) { std::memcpy(out + at, host, n); });
}

bool SimKernel::WriteLocked(LinAddr address, const void* src, uint32_t bytes, bool check_context) {
  const auto* in = static_cast<const uint8_t*>(src);
  return Access(address, bytes, check_context,
                [&](uint8_t* host, uint32_t at, uint32_t n) { std::memcpy(host, in + at, n); });
}

// The Linear and Fill calls apply the memory context check. ProgramRead, ProgramWrite and Peek
// skip it, so the test side can reach program memory from any thread.
bool SimKernel::ReadLinear(LinAddr src, void* dst, uint32_t bytes) {
  std::lock_guard lock(mu_);
  return ReadLocked(src, dst, bytes, true);
}

bool SimKernel::WriteLinear(LinAddr dst, const void* src, uint32_t bytes) {
  std::lock_guard lock(mu_);
  return WriteLocked(dst, src, bytes, true);
}

// Reads into a temporary first under one lock, so overlapping ranges copy as if by memmove. If the
// write fails, nothing is written.
bool SimKernel::CopyLinear(LinAddr dst, LinAddr src, uint32_t bytes) {
  std::lock_guard lock(mu_);
  std::vector<uint8_t> data(bytes);
  return ReadLocked(src, data.data(), bytes, true) && WriteLocked(dst, data.data(), bytes, true);
}

bool SimKernel::FillLinear(LinAddr dst, uint8_t value, uint32_t bytes) {
  std::lock_guard lock(mu_);
  return Access(dst, bytes, true,
                [&](uint8_t* host, uint32_t, uint32_t n) { std::memset(host, value, n); });
}

bool SimKernel::ProgramRead(LinAddr address, void* dst, uint32_t bytes) {
  std::lock_guard lock(mu_);
  return ReadLocked(address, dst, bytes, false);
}

bool SimKernel::ProgramWrite(LinAddr address, const void* src, uint32_t bytes) {
  std::lock_guard lock(mu_);
  return WriteLocked(address, src, bytes, false);
}

bool SimKernel::Peek(LinAddr address, void* dst, uint32_t bytes) {
  std::lock_guard lock(mu_);
  return ReadLocked(address, dst, bytes, false);
}

LinAddr SimKernel::AllocProgramMemory(uint32_t bytes, uint32_t offset) {
  std::lock_guard lock(mu_);
  // The offset places the start inside the first page, so a buffer can be made to straddle pages:
  // with 4096-byte pages, offset 0xFF0 and 0x20 bytes take two pages.
  offset %= kPageSize;
  const uint32_t pages = (offset + bytes + kPageSize - 1) / kPageSize;
  // Program pages come only from physical page kFirstHighPhysical up.
  const LinAddr start = MapFresh(next_process_, pages, kFirstHighPhysical, kPhysicalPages - 1);
  return start == 0 ? 0 : start + offset;
}

LinAddr SimKernel::_PageAllocate(uint32_t pages, uint32_t type, uint32_t /*vm*/,
                                 uint32_t align_mask, uint32_t min_phys, uint32_t max_phys,
                                 uint32_t* phys_out, uint32_t /*flags*/) {
  std::lock_guard lock(mu_);
  // A queued failure from FailPageAllocations is used up before any argument check, so even a call
  // that would be refused consumes one.
  if (fail_allocs_ > 0) {
    --fail_allocs_;
    return 0;
  }
  // Refused: nothing, a type we do not serve, contiguous/aligned physical runs, an empty range.
  if (pages == 0 || pages > 4096 || type != PG_SYS || align_mask != 0 || min_phys > max_phys) {
    return 0;
  }
  const LinAddr block = MapFresh(next_system_, pages, min_phys, max_phys);
  if (block == 0) return 0;
  // page_blocks_ records the size, so _PageFree needs only the block's address.
  page_blocks_[block] = pages;
  // Only the first page's physical address is reported. MapFresh takes each further page from the
  // top of the range down, so the block is not an ascending physical run.
  if (phys_out != nullptr) *phys_out = page_table_[block / kPageSize] * kPageSize;
  return block;
}

bool SimKernel::_PageFree(LinAddr block, uint32_t /*flags*/) {
  std::lock_guard lock(mu_);
  // Only the exact address _PageAllocate returned is found; an address inside a block is a fault.
  auto it = page_blocks_.find(block);
  if (it == page_blocks_.end()) {
    Fault("_PageFree of " + Hex(block) + ", which is no allocated block");
    return false;
  }
  Unmap(block, it->second, true);
  page_blocks_.erase(it);
  return true;
}

LinAddr SimKernel::_LinPageLock(uint32_t first_page, uint32_t pages, uint32_t flags) {
  std::lock_guard lock(mu_);
  // FailPageLocks(count, after) lets `after` locks pass and then fails the next `count`: (1, 2)
  // passes two locks and fails the third.
  if (fail_locks_after_ > 0) {
    --fail_locks_after_;
  } else if (fail_locks_ > 0) {
    --fail_locks_;
    return 0;
  }
  // first_page is a linear page number, and the whole range must stay below page number 0x100000.
  if (pages == 0 || first_page > 0xFFFFF || first_page + uint64_t{pages} > 0x100000) return 0;
  Lock record{pages, {}, false};
  for (uint32_t i = 0; i < pages; ++i) {
    auto it = page_table_.find(first_page + i);
    // Every page must be mapped and reachable from this thread, so program memory can be locked
    // only inside DeviceIoControl.
    if (it == page_table_.end() || !Accessible((first_page + i) * kPageSize)) return 0;
    record.physical.push_back(it->second);
  }
  LinAddr global = first_page * kPageSize;
  // With PAGEMAPGLOBAL, pages below the system arena get a second mapping at the next system
  // address, sharing their physical pages, and the driver gets that alias. Pages already in the
  // system arena are returned at their own address.
  if ((flags & PAGEMAPGLOBAL) != 0 && global < kSystemArena) {
    if (next_system_ + uint64_t{pages} * kPageSize > 0x100000000ull) return 0;
    global = next_system_;
    for (uint32_t i = 0; i < pages; ++i) page_table_[global / kPageSize + i] = record.physical[i];
    next_system_ += pages * kPageSize;
    record.alias = true;
  }
  // Counts are kept per physical page, so a page under two locks counts twice.
  for (uint32_t page : record.physical) ++lock_count_[page];
  // locks_ is keyed by the returned address's page, so an unlock must name that page, which for a
  // global lock is the alias.
  locks_.emplace(global / kPageSize, std::move(record));
  return global;
}

bool SimKernel::_LinPageUnLock(uint32_t first_page, uint32_t pages, uint32_t /*flags*/) {
  std::lock_guard lock(mu_);
  // A lock matches by its start page and size; of several matching locks, the first found is
  // removed. An alias loses only its own mapping, and its physical pages stay with the first
  // mapping.
  auto [begin, end] = locks_.equal_range(first_page);
  for (auto it = begin; it != end; ++it) {
    if (it->second.pages != pages) continue;
    for (uint32_t page : it->second.physical) --lock_count_[page];
    if (it->second.alias) Unmap(first_page * kPageSize, pages, false);
    locks_.erase(it);
    return true;
  }
  Fault("_LinPageUnLock of " + std::to_string(pages) + " pages at page " + Hex(first_page) +
        " matches no lock");
  return false;
}

// ---- VMM: VM events, debug output -------------------------------------------------------------

uint32_t SimKernel::Get_Sys_VM_Handle() {
  return kSysVm;
}

// The event runs later on the VM thread, never inside this call. The value returned comes from
// next_vm_event_, a plain counter.
uint32_t SimKernel::Schedule_VM_Event(uint32_t vm, VmEventProc proc, uint32_t reference_data) {
  {
    std::lock_guard lock(mu_);
    if (vm != kSysVm || proc == nullptr) {
      Fault("Schedule_VM_Event for an unknown VM or without a routine");
      return 0;
    }
    vm_events_.push_back({vm, proc, reference_data});
  }
  cv_.notify_all();
  std::lock_guard lock(mu_);
  return next_vm_event_++;
}

void SimKernel::_Debug_Printf_Service(const char* format, va_list args) {
  // Formatted before the lock is taken, into 512 bytes, so longer output is cut. The pieces pile
  // up in debug_ for DebugOutput.
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  std::lock_guard lock(mu_);
  debug_ += text;
}

bool SimKernel::_VWIN32_SetWin32Event(uint32_t ring0_event) {
  Win32Event* event = nullptr;
  {
    std::lock_guard lock(mu_);
    // Only kEventBase plus a multiple of 16 inside events_ is valid. The unsigned index from a
    // handle below the base is never used, because the first test catches it.
    const uint32_t index = (ring0_event - kEventBase) / 16;
    if (ring0_event < kEventBase || (ring0_event - kEventBase) % 16 != 0 ||
        index >= events_.size()) {
      Fault("_VWIN32_SetWin32Event on unknown handle " + Hex(ring0_event));
      return false;
    }
    event = events_[index];
  }
  // Set runs after the lock is released.
  event->Set();
  return true;
}

uint32_t SimKernel::OpenVxDHandle(Win32Event& event) {
  std::lock_guard lock(mu_);
  // Only a pointer is kept, so the event must outlive every use of its handle. Handles are never
  // removed or reused.
  events_.push_back(&event);
  return kEventBase + static_cast<uint32_t>(events_.size() - 1) * 16;
}

// ---- the loader -------------------------------------------------------------------------------

bool SimKernel::LoadDriver(DDB& ddb) {
  {
    std::lock_guard lock(mu_);
    // Only one driver at a time, and it must have a control procedure.
    if (ddb_ != nullptr || ddb.DDB_Control_Proc == nullptr) return false;
    ddb_ = &ddb;
  }
  // Services are bound before Sys_Dynamic_Device_Init, so the driver can call them during init. On
  // failure ddb_ and any DRP it registered are forgotten, and the services stay bound.
  BindVxdServices(this);
  bound_ = true;
  if (ddb.DDB_Control_Proc(Sys_Dynamic_Device_Init, kSysVm, nullptr) != VXD_SUCCESS) {
    std::lock_guard lock(mu_);
    ddb_ = nullptr;
    drp_ = nullptr;
    return false;
  }
  return true;
}

bool SimKernel::UnloadDriver() {
  DDB* ddb = nullptr;
  {
    std::lock_guard lock(mu_);
    ddb = ddb_;
  }
  if (ddb == nullptr) return false;
  // A driver that refuses Sys_Dynamic_Device_Exit stays loaded.
  if (ddb->DDB_Control_Proc(Sys_Dynamic_Device_Exit, kSysVm, nullptr) != VXD_SUCCESS) {
    return false;
  }
  // AEP_UNINITIALIZE goes out before drp_ is cleared, since SendEvent needs drp_ to find the event
  // routine.
  Deliver(AEP_UNINITIALIZE, 0);
  std::lock_guard lock(mu_);
  drp_ = nullptr;
  ddb_ = nullptr;
  return true;
}

bool SimKernel::DriverLoaded() const {
  std::lock_guard lock(mu_);
  return ddb_ != nullptr;
}

uint32_t SimKernel::SendControl(uint32_t message) {
  DDB* ddb = nullptr;
  {
    std::lock_guard lock(mu_);
    ddb = ddb_;
  }
  // The driver is called without the lock, so it may call back into the kernel.
  return ddb == nullptr ? VXD_FAILURE : ddb->DDB_Control_Proc(message, kSysVm, nullptr);
}

uint32_t SimKernel::DeviceIoControl(uint32_t code, LinAddr in, uint32_t in_size, LinAddr out,
                                    uint32_t out_size, LinAddr bytes_returned) {
  DDB* ddb = nullptr;
  {
    std::lock_guard lock(mu_);
    ddb = ddb_;
  }
  if (ddb == nullptr) return ERROR_INVALID_FUNCTION;
  DIOCParams params{};
  params.VMHandle = kSysVm;
  params.dwIoControlCode = code;
  params.lpvInBuffer = in;
  params.cbInBuffer = in_size;
  params.lpvOutBuffer = out;
  params.cbOutBuffer = out_size;
  params.lpcbBytesReturned = bytes_returned;
  // Buffers are linear addresses in program memory. This makes them reachable for the driver for
  // exactly the call's duration on this thread.
  ProgramContext context;
  return ddb->DDB_Control_Proc(W32_DEVICEIOCONTROL, kSysVm, &params);
}

// ---- IOS: registration, devices, events -------------------------------------------------------

void SimKernel::IOS_Register(DRP* drp) {
  std::vector<LinAddr> present;
  {
    std::lock_guard lock(mu_);
    // A DRP without an ILB, without an event routine or with another eyecatch is refused with
    // DRP_ABORT.
    if (drp == nullptr || drp->DRP_ilb == nullptr || drp->DRP_aer == nullptr ||
        std::memcmp(drp->DRP_eyecatch_str, "XXXXXXXX", 8) != 0) {
      Fault("IOS_Register with an incomplete DRP");
      if (drp != nullptr) drp->DRP_reg_result = DRP_ABORT;
      return;
    }
    ILB& ilb = *drp->DRP_ilb;
    // The ILB gets the token addresses that the Call routines check later.
    ilb.ILB_service_rtn = kServiceRtn;
    ilb.ILB_dprintf_rtn = kOtherIlbEntry;
    ilb.ILB_Wait_10th_Sec = kOtherIlbEntry;
    ilb.ILB_internal_request = kInternalRequest;
    ilb.ILB_io_criteria_rtn = kOtherIlbEntry;
    ilb.ILB_int_io_criteria_rtn = kCriteriaRtn;
    drp->DRP_reg_result = DRP_REMAIN_RESIDENT;
    drp_ = drp;
    // Devices added before registration are replayed as AEP_CONFIG_DCB between INITIALIZE and
    // BOOT_COMPLETE, skipping those no longer present.
    for (LinAddr dcb : reported_) {
      if (disks_[dcb].present) present.push_back(dcb);
    }
  }
  Deliver(AEP_INITIALIZE, 0);
  for (LinAddr dcb : present) Deliver(AEP_CONFIG_DCB, dcb);
  Deliver(AEP_BOOT_COMPLETE, 0);
}

void SimKernel::Deliver(uint16_t func, LinAddr dcb) {
  // The driver's answer to the event is discarded here.
  SendEvent(func, dcb);
}

// Returns AEP_FAILURE when no DRP is registered. The routine runs without the lock, and its answer
// is read back from the AEP.
uint16_t SimKernel::SendEvent(uint16_t func, LinAddr dcb) {
  AsyncEventProc aer = nullptr;
  {
    std::lock_guard lock(mu_);
    if (drp_ == nullptr) return AEP_FAILURE;
    aer = drp_->DRP_aer;
  }
  AEP aep{};
  aep.AEP_func = func;
  aep.AEP_result = 0xEEEE;  // the driver must answer every event
  aep.AEP_lgn = static_cast<uint8_t>(DRP_VSD_LGN >> 12);
  aep.AEP_dcb = dcb;
  aer(&aep);
  return aep.AEP_result;
}

// One fresh system page holds the DCB, and its address is the disk's handle. A sector_count of 0
// takes the size from the image in whole sectors, so a 1,000,000-byte image with 512-byte sectors
// gives 1953. The disk is added even if the image fails to open.
LinAddr SimKernel::AddDisk(const DiskSpec& spec) {
  LinAddr dcb_address = 0;
  bool report = false;
  {
    std::lock_guard lock(mu_);
    dcb_address = MapFresh(next_system_, 1, kFirstHighPhysical, kPhysicalPages - 1);
    if (dcb_address == 0) return 0;
    Disk disk;
    disk.spec = spec;
    disk.file = std::make_unique<std::fstream>(
        spec.image, spec.read_only ? std::ios::in | std::ios::binary
                                   : std::ios::in | std::ios::out | std::ios::binary);
    uint64_t sectors = spec.sector_count;
    if (sectors == 0 && disk.file->is_open()) {
      std::error_code error;
      const auto bytes = std::filesystem::file_size(spec.image, error);
      sectors = error ? 0 : bytes / spec.sector_size;
    }
    disk.spec.sector_count = sectors;
    DCB dcb{};
    dcb.DCB_physical_dcb = dcb_address;
    dcb.DCB_expansion_length = spec.expansion_length;
    dcb.DCB_device_flags = DCB_DEV_PHYSICAL;
    dcb.DCB_unit_number = spec.unit_number;
    dcb.DCB_device_type = spec.device_type;
    dcb.DCB_max_xfer_len = spec.max_xfer_len;
    dcb.DCB_max_sg_elements = spec.max_sg_elements;
    dcb.DCB_actual_blk_size = spec.sector_size;
    dcb.DCB_apparent_blk_size = spec.sector_size;
    // The 64-bit count is stored as low word, then high word.
    dcb.DCB_actual_sector_cnt[0] = static_cast<uint32_t>(sectors);
    dcb.DCB_actual_sector_cnt[1] = static_cast<uint32_t>(sectors >> 32);
    dcb.DCB_dmd_flags = spec.dmd_flags;
    dcb.DCB_dev_node = spec.dev_node;
    dcb.DCB_vrp_ptr = dcb_address + 0x800;
    CopyPadded(dcb.DCB_vendor_id, sizeof dcb.DCB_vendor_id, spec.vendor);
    CopyPadded(dcb.DCB_product_id, sizeof dcb.DCB_product_id, spec.product);
    CopyPadded(dcb.DCB_rev_level, sizeof dcb.DCB_rev_level, spec.revision);
    // The bytes depend on the DCB's page, so the DCBs of different devices differ there.
    for (size_t i = 0; i < sizeof dcb.DCB_port_specific; ++i) {
      dcb.DCB_port_specific[i] = static_cast<uint8_t>(i * 7 + dcb_address / kPageSize);
    }
    WriteLocked(dcb_address, &dcb, sizeof dcb, false);
    disks_.emplace(dcb_address, std::move(disk));
    reported_.push_back(dcb_address);
    // Reported at once only when a driver has registered; otherwise IOS_Register replays it.
    report = drp_ != nullptr;
  }
  if (report) Deliver(AEP_CONFIG_DCB, dcb_address);
  return dcb_address;
}

// Copies the physical DCB and marks the copy as logical and pointing back at it. The volume shares
// the disk's spec, but no image file is opened for it. An unknown physical handle returns 0.
LinAddr SimKernel::AddLogicalDcb(LinAddr physical) {
  LinAddr dcb_address = 0;
  bool report = false;
  {
    std::lock_guard lock(mu_);
    auto it = disks_.find(physical);
    if (it == disks_.end()) return 0;
    dcb_address = MapFresh(next_system_, 1, kFirstHighPhysical, kPhysicalPages - 1);
    if (dcb_address == 0) return 0;
    DCB dcb{};
    ReadLocked(physical, &dcb, sizeof dcb, false);
    dcb.DCB_physical_dcb = physical;
    dcb.DCB_device_flags = DCB_DEV_LOGICAL;
    WriteLocked(dcb_address, &dcb, sizeof dcb, false);
    Disk volume;
    volume.spec = it->second.spec;
    volume.present = true;
    disks_.emplace(dcb_address, std::move(volume));
    reported_.push_back(dcb_address);
    report = drp_ != nullptr;
  }
  if (report) Deliver(AEP_CONFIG_DCB, dcb_address);
  return dcb_address;
}

// Only marks the device absent. The entry stays, so queued requests to it end as IORS_CMD_ABORTED,
// and a second removal delivers nothing.
void SimKernel::RemoveDevice(LinAddr dcb) {
  {
    std::lock_guard lock(mu_);
    auto it = disks_.find(dcb);
    if (it == disks_.end() || !it->second.present) return;
    it->second.present = false;
  }
  Deliver(AEP_UNCONFIG_DCB, dcb);
}

// The status applies to the next request run on that device and is then cleared. A code above
// IORS_SUCCESS_WITH_ECC replaces the request outright, and a lower one is reported only after a
// successful transfer.
void SimKernel::InjectStatus(LinAddr dcb, uint16_t status) {
  std::lock_guard lock(mu_);
  auto it = disks_.find(dcb);
  if (it != disks_.end()) it->second.injected = status;
}

// The next `count` ISP_CREATE_IOP calls that pass the size check fail.
void SimKernel::FailIopCreates(uint32_t count) {
  std::lock_guard lock(mu_);
  fail_iops_ = count;
}

void SimKernel::FailPageAllocations(uint32_t count) {
  std::lock_guard lock(mu_);
  fail_allocs_ = count;
}

void SimKernel::FailPageLocks(uint32_t count, uint32_t after) {
  std::lock_guard lock(mu_);
  fail_locks_ = count;
  fail_locks_after_ = after;
}

// ---- IOS: services through the ILB ------------------------------------------------------------

uint32_t SimKernel::CodeAddress(IorCallback callback) {
  std::lock_guard lock(mu_);
  auto it = std::find(callbacks_.begin(), callbacks_.end(), callback);
  if (it == callbacks_.end()) it = callbacks_.insert(callbacks_.end(), callback);
  return kCallbackBase + static_cast<uint32_t>(it - callbacks_.begin()) * 16;
}

void SimKernel::CallServiceRtn(uint32_t entry, ISP* isp) {
  std::lock_guard lock(mu_);
  if (entry != kServiceRtn || drp_ == nullptr) {
    Fault("IOS service routine called through " + Hex(entry));
    isp->ISP_result = 0xFFFF;
    return;
  }
  if (isp->ISP_func == ISP_CREATE_IOP) {
    auto* create = reinterpret_cast<ISP_iop_create*>(isp);
    const uint32_t size = create->ISP_IOP_size;
    // The IOP must fit between its header room and the block's end.
    if (create->ISP_delta_to_ior < offsetof(IOP, IOP_ior) ||
        create->ISP_delta_to_ior + sizeof(IOR) > size) {
      Fault("ISP_CREATE_IOP with size " + std::to_string(size) + " and IOR delta " +
            std::to_string(create->ISP_delta_to_ior));
      isp->ISP_result = 0xFFFF;
      return;
    }
    // Queued failures count only creates that passed the size check.
    if (fail_iops_ > 0) {
      --fail_iops_;
      isp->ISP_result = 0xFFFF;
      return;
    }
    // Rounded up to whole pages, and unlike other system pages these may come from anywhere in
    // physical memory, low pages included.
    const uint32_t pages = (size + kPageSize - 1) / kPageSize;
    const LinAddr block = MapFresh(next_system_, pages, 0, kPhysicalPages - 1);
    if (block == 0) {
      isp->ISP_result = 0xFFFF;
      return;
    }
    // iop_blocks_ lets ISP_DEALLOC_MEM find the block and lets IopBlocksLive count leaks.
    iop_blocks_[block] = pages;
    ++iops_created_;
    last_iop_size_ = size;
    last_iop_block_ = block;
    create->ISP_IOP_ptr = block;
    isp->ISP_result = 0;
  } else if (isp->ISP_func == ISP_DEALLOC_MEM) {
    auto* dealloc = reinterpret_cast<ISP_mem_dealloc*>(isp);
    auto it = iop_blocks_.find(dealloc->ISP_mem_ptr);
    if (it == iop_blocks_.end()) {
      Fault("ISP_DEALLOC_MEM of " + Hex(dealloc->ISP_mem_ptr) + ", which is no IOS block");
      isp->ISP_result = 0xFFFF;
      return;
    }
    Unmap(it->first, it->second, true);
    iop_blocks_.erase(it);
    isp->ISP_result = 0;
  } else {
    // Any other ISP function fails without a fault.
    isp->ISP_result = 0xFFFF;
  }
}

void SimKernel::CallCriteriaRtn(uint32_t entry, LinAddr iop) {
  std::lock_guard lock(mu_);
  if (entry != kCriteriaRtn) {
    Fault("criteria routine called through " + Hex(entry));
    return;
  }
  // This only marks the IOP as fitted, and CallInternalRequest refuses an IOP without the mark.
  // The write applies the memory context check.
  const uint32_t done = 1;
  WriteLocked(iop + offsetof(IOP, IOP_criteria_done), &done, sizeof done, true);
}

void SimKernel::CallInternalRequest(uint32_t entry, LinAddr iop, LinAddr dcb, uint32_t calldown) {
  {
    std::lock_guard lock(mu_);
    if (entry != kInternalRequest) {
      Fault("internal request routine called through " + Hex(entry));
      return;
    }
    IOP packet{};
    // upper_bound then one step back finds the block starting at or below iop. The whole IOP must
    // lie inside it, so an IOP placed at a block's last bytes is refused.
    auto block = iop_blocks_.upper_bound(iop);
    const bool in_block = block != iop_blocks_.begin() &&
                          (--block, iop + uint64_t{sizeof(IOP)} <=
                                        block->first + uint64_t{block->second} * kPageSize);
    auto disk = disks_.find(dcb);
    if (!in_block || !ReadLocked(iop, &packet, sizeof packet, true) || disk == disks_.end() ||
        calldown != 0) {
      Fault("internal request with IOP " + Hex(iop) + " for DCB " + Hex(dcb));
      return;
    }
    if (packet.IOP_criteria_done != 1 || packet.IOP_original_dcb != dcb) {
      Fault("internal request not fitted by the criteria routine or for another DCB");
      return;
    }
    // Copies are kept for LastIop and LastIor.
    last_iop_ = packet;
    last_ior_ = packet.IOP_ior;
    // Only queued here: the interrupt thread runs it later, so this call returns before the
    // transfer.
    requests_.push_back({iop, dcb});
  }
  cv_.notify_all();
}

// ---- requests and VM events on their threads --------------------------------------------------

void SimKernel::Execute(const Request& request) {
  // The IOR is read afresh from the IOP, so changes the driver made after queueing are seen. The
  // status checks go in order: device gone or no open file, an injected failure, a range beyond
  // the disk or more than 4 GB of bytes, a write to a read-only image, then the transfer.
  IorCallback callback = nullptr;
  LinAddr handle = 0;
  {
    std::lock_guard lock(mu_);
    IOR ior{};
    const LinAddr ior_address = request.iop + offsetof(IOP, IOP_ior);
    if (!ReadLocked(ior_address, &ior, sizeof ior, true)) return;
    Disk& disk = disks_[request.dcb];
    const uint64_t start = ior.IOR_start_addr[0] | uint64_t{ior.IOR_start_addr[1]} << 32;
    const uint32_t size = disk.spec.sector_size;
    const uint64_t bytes = uint64_t{ior.IOR_xfer_count} * size;
    uint16_t status = IORS_SUCCESS;
    if (!disk.present || !disk.file || !disk.file->is_open()) {
      status = IORS_CMD_ABORTED;
    } else if (disk.injected && *disk.injected > IORS_SUCCESS_WITH_ECC) {
      status = *disk.injected;
    } else if (start + ior.IOR_xfer_count > disk.spec.sector_count || bytes > 0xFFFFFFFFull) {
      status = IORS_INVALID_SECTOR;
    } else if (ior.IOR_func == IOR_WRITE && disk.spec.read_only) {
      status = IORS_WRITE_PROTECT;
    } else if (ior.IOR_func == IOR_READ || ior.IOR_func == IOR_WRITE) {
      std::vector<uint8_t> data(bytes, 0);
      std::fstream& file = *disk.file;
      // Clears end-of-file or failure left by an earlier short read, so the seek and transfer can
      // work.
      file.clear();
      const auto offset = static_cast<std::streamoff>(start * size);
      if (ior.IOR_func == IOR_READ) {
        file.seekg(offset);
        file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(bytes));
        // Past the image's end the disk reads zeros.
        if (!WriteLocked(ior.IOR_buffer_ptr, data.data(), static_cast<uint32_t>(bytes), true)) {
          status = IORS_INVALID_COMMAND;
        }
      } else if (ReadLocked(ior.IOR_buffer_ptr, data.data(), static_cast<uint32_t>(bytes), true)) {
        file.seekp(offset);
        file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(bytes));
        // Flushed so the data is in the file before the completion runs, and so a failed write
        // shows in the stream state.
        file.flush();
        if (!file) status = IORS_CMD_ABORTED;
      } else {
        status = IORS_INVALID_COMMAND;
      }
      if (status == IORS_SUCCESS && disk.injected) status = *disk.injected;
    } else {
      status = IORS_INVALID_COMMAND;
    }
    // An injected status lasts for one request, whatever happened to it.
    disk.injected.reset();
    // The status goes into the IOR before the completion routine can read it.
    WriteLocked(ior_address + offsetof(IOR, IOR_status), &status, sizeof status, true);
    const uint32_t index = (ior.IOR_callback - kCallbackBase) / 16;
    if (ior.IOR_callback < kCallbackBase || index >= callbacks_.size()) {
      Fault("request with unknown completion routine " + Hex(ior.IOR_callback));
      return;
    }
    if (drp_ == nullptr) {
      Fault("completion for a driver that is no longer loaded");
      return;
    }
    callback = callbacks_[index];
    handle = ior.IOR_req_req_handle;
  }
  // The completion runs on the interrupt thread without the lock and gets the IOR's request
  // handle.
  callback(handle);
}

void SimKernel::InterruptThread() {
  std::unique_lock lock(mu_);
  for (;;) {
    // Requests run one at a time in queue order, and while completions are held they stay queued.
    // running_ covers the unlocked execution, so WaitIdle does not report idle mid-request.
    cv_.wait(lock, [&] { return stop_ || (!hold_ && !requests_.empty()); });
    if (stop_) return;
    const Request request = requests_.front();
    requests_.pop_front();
    ++running_;
    lock.unlock();
    Execute(request);
    lock.lock();
    --running_;
    cv_.notify_all();
  }
}

void SimKernel::VmThread() {
  std::unique_lock lock(mu_);
  for (;;) {
    // Runs apart from the interrupt thread, so a VM event and a completion can be in the driver at
    // the same time. An event for an unloaded driver is dropped with a fault.
    cv_.wait(lock, [&] { return stop_ || !vm_events_.empty(); });
    if (stop_) return;
    const VmEvent event = vm_events_.front();
    vm_events_.pop_front();
    ++running_;
    const bool loaded = ddb_ != nullptr;
    if (!loaded) Fault("VM event for a driver that is no longer loaded");
    lock.unlock();
    if (loaded) event.proc(event.vm, event.reference_data);
    lock.lock();
    --running_;
    cv_.notify_all();
  }
}

void SimKernel::HoldCompletions() {
  std::lock_guard lock(mu_);
  // This only keeps queued requests from starting; one already running finishes.
  hold_ = true;
}

void SimKernel::ReleaseCompletions() {
  {
    std::lock_guard lock(mu_);
    hold_ = false;
  }
  cv_.notify_all();
}

// True once nothing is queued or running, or after stop; false on timeout. While completions are
// held with requests queued, it can only time out.
bool SimKernel::WaitIdle(uint32_t timeout_ms) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return stop_ || (requests_.empty() && vm_events_.empty() && running_ == 0);
  });
}

// ---- observations -----------------------------------------------------------------------------

std::string SimKernel::DebugOutput() const {
  std::lock_guard lock(mu_);
  return debug_;
}

uint32_t SimKernel::IopBlocksLive() const {
  std::lock_guard lock(mu_);
  return static_cast<uint32_t>(iop_blocks_.size());
}

uint32_t SimKernel::IopBlocksCreated() const {
  std::lock_guard lock(mu_);
  return iops_created_;
}

uint32_t SimKernel::LastIopSize() const {
  std::lock_guard lock(mu_);
  return last_iop_size_;
}

LinAddr SimKernel::LastIopBlock() const {
  std::lock_guard lock(mu_);
  return last_iop_block_;
}

IOR SimKernel::LastIor() const {
  std::lock_guard lock(mu_);
  return last_ior_;
}

IOP SimKernel::LastIop() const {
  std::lock_guard lock(mu_);
  return last_iop_;
}

// A page under two locks counts twice.
uint32_t SimKernel::LockedPages() const {
  std::lock_guard lock(mu_);
  uint32_t pages = 0;
  for (uint32_t count : lock_count_) pages += count;
  return pages;
}

std::vector<uint32_t> SimKernel::LockSizes() const {
  std::lock_guard lock(mu_);
  std::vector<uint32_t> sizes;
  for (const auto& [page, record] : locks_) sizes.push_back(record.pages);
  return sizes;
}

// Counts _PageAllocate pages only, not IOS blocks, DCB pages or program memory.
uint32_t SimKernel::AllocatedPages() const {
  std::lock_guard lock(mu_);
  uint32_t pages = 0;
  for (const auto& [block, count] : page_blocks_) pages += count;
  return pages;
}

std::vector<uint32_t> SimKernel::PhysicalPagesOf(LinAddr address, uint32_t pages) const {
  std::lock_guard lock(mu_);
  std::vector<uint32_t> physical;
  for (uint32_t i = 0; i < pages; ++i) {
    auto it = page_table_.find(address / kPageSize + i);
    if (it != page_table_.end()) physical.push_back(it->second);
  }
  return physical;
}

std::vector<std::string> SimKernel::Faults() const {
  std::lock_guard lock(mu_);
  return faults_;
}

// An empty text means nothing was left. Otherwise there is one line per kind of leftover, then
// every fault in the order it was recorded.
std::string SimKernel::Leftovers() const {
  std::lock_guard lock(mu_);
  std::string out;
  auto line = [&](const std::string& text) {
    out += text;
    out += '\n';
  };
  if (ddb_ != nullptr) line("driver still loaded");
  if (!iop_blocks_.empty()) line(std::to_string(iop_blocks_.size()) + " IOS request block(s)");
  if (!page_blocks_.empty()) line(std::to_string(page_blocks_.size()) + " page allocation(s)");
  if (!locks_.empty()) line(std::to_string(locks_.size()) + " page lock(s)");
  uint32_t locked = 0;
  for (uint32_t count : lock_count_) locked += count;
  if (locked != 0) line(std::to_string(locked) + " page lock count(s)");
  if (!requests_.empty() || running_ != 0) line("requests never completed");
  if (!vm_events_.empty()) line("VM events never run");
  // The threads are joinable until Shutdown has run.
  if (interrupt_thread_.joinable() || vm_thread_.joinable()) line("kernel threads still running");
  for (const std::string& fault : faults_) line("fault: " + fault);
  return out;
}

}  // namespace rm::sim
