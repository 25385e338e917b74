#pragma once
// A simulated Windows 95/98 kernel for one VxD: the VMM memory, VM-event and debug services, an
// I/O Supervisor with disks backed by image files, and VWIN32 events, all behind VxdServices.
//
// Memory is a 32-bit linear address space of 4096-byte pages over host memory, backed by
// physical pages with numbers, so page counts, locks and global aliases are real arithmetic:
//   0x00400000..0x7FFFFFFF  the program's private arena, reachable only in its memory context
//                           (the thread of a DeviceIoControl call), as on the real system;
//   0xC0000000..0xFFFFFFFF  system memory: page allocations, DCBs, IOS blocks, global aliases.
// Linear pages are never reused, so a stale address faults instead of reaching new data.
//
// Requests are carried out against the disk's image file on an "interrupt" thread, which then
// calls the driver's completion routine; VM events run on a system-VM thread. Anything the
// driver does wrong against the kernel (a bad address, an unknown block, an unlock that matches
// no lock, a call into an unloaded driver) is recorded as a fault; Leftovers() lists faults and
// every block, page, lock, request and thread still held.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/vxd/vxd.h"
#include "platform/vxd/vxd_services.h"

namespace rm::sim {

using rm::platform::vxd::LinAddr;

// An auto-reset Win32 event that a program-side thread can wait on.
class Win32Event {
 public:
  void Set();
  // Waits up to `timeout_ms`; true when the event was signalled (and resets it).
  bool Wait(uint32_t timeout_ms);
  // How many times the event has been set so far.
  uint32_t SetCount() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool signalled_ = false;
  uint32_t sets_ = 0;
};

struct DiskSpec {
  std::string image;  // backing image file; reads past its end give zeros
  uint32_t sector_size = 512;
  uint64_t sector_count = 0;  // 0: the image's size in sectors
  uint32_t max_xfer_len = 131072;
  uint32_t max_sg_elements = 17;
  uint32_t expansion_length = 0;
  uint32_t dmd_flags = 0;
  uint8_t device_type = rm::platform::vxd::DCB_TYPE_DISK;
  uint8_t unit_number = 0;
  uint32_t dev_node = 0;
  std::string vendor;  // at most 8, 16 and 4 characters, blank padded
  std::string product;
  std::string revision;
  bool read_only = false;
};

class SimKernel final : public rm::platform::vxd::VxdServices {
 public:
  static constexpr LinAddr kProcessArena = 0x00400000;
  static constexpr LinAddr kSystemArena = 0xC0000000;
  static constexpr uint32_t kPhysicalPages = 16384;  // 64 MB

  SimKernel();
  ~SimKernel() override;
  SimKernel(const SimKernel&) = delete;
  SimKernel& operator=(const SimKernel&) = delete;

  // ---- the loader ----
  // Loads a module by its DDB: binds these services and sends Sys_Dynamic_Device_Init.
  bool LoadDriver(rm::platform::vxd::DDB& ddb);
  // Sends Sys_Dynamic_Device_Exit; when the driver agrees, IOS sends AEP_UNINITIALIZE and drops
  // it, and nothing calls into it afterwards. False (driver stays loaded) when it refuses.
  bool UnloadDriver();
  bool DriverLoaded() const;
  // Any other control message, as the VMM would send it.
  uint32_t SendControl(uint32_t message);
  // DeviceIoControl on the driver, entered in the program's memory context.
  uint32_t DeviceIoControl(uint32_t code, LinAddr in, uint32_t in_size, LinAddr out,
                           uint32_t out_size, LinAddr bytes_returned = 0);

  // ---- the program's memory ----
  // Allocates `bytes` in the private arena so that the result lies `offset` bytes into a page.
  LinAddr AllocProgramMemory(uint32_t bytes, uint32_t offset = 0);
  // Program-side access (no memory context check); false when unmapped.
  bool ProgramRead(LinAddr address, void* dst, uint32_t bytes);
  bool ProgramWrite(LinAddr address, const void* src, uint32_t bytes);
  // The ring-0 handle of a program event (OpenVxDHandle).
  uint32_t OpenVxDHandle(Win32Event& event);

  // ---- IOS ----
  // A physical disk; reported to a registered driver at once, else at registration.
  LinAddr AddDisk(const DiskSpec& spec);
  // A logical DCB on top of a physical one (a volume), reported like a disk.
  LinAddr AddLogicalDcb(LinAddr physical);
  // Takes a device away (AEP_UNCONFIG_DCB).
  void RemoveDevice(LinAddr dcb);
  // Delivers one asynchronous event to the registered driver; its result.
  uint16_t SendEvent(uint16_t func, LinAddr dcb = 0);
  // The next request on this device completes with `status` (no transfer for error codes).
  void InjectStatus(LinAddr dcb, uint16_t status);
  // The next `count` request blocks / page allocations / page locks fail.
  void FailIopCreates(uint32_t count);
  void FailPageAllocations(uint32_t count);
  // Page locks: after `after` more succeed, the next `count` fail.
  void FailPageLocks(uint32_t count, uint32_t after = 0);
  // Holds completions until released, to model a slow device.
  void HoldCompletions();
  void ReleaseCompletions();
  // Waits until no request or VM event is queued or running; false on time-out.
  bool WaitIdle(uint32_t timeout_ms = 5000);

  // ---- observations ----
  std::string DebugOutput() const;
  uint32_t IopBlocksLive() const;
  uint32_t IopBlocksCreated() const;
  // Size and address of the last request block created (0 when none yet).
  uint32_t LastIopSize() const;
  LinAddr LastIopBlock() const;
  // The last request IOS carried out, as the driver built it.
  rm::platform::vxd::IOR LastIor() const;
  rm::platform::vxd::IOP LastIop() const;
  // Lock counts: the number of page locks in place, and the pages of the last lock.
  uint32_t LockedPages() const;
  std::vector<uint32_t> LockSizes() const;
  // Pages allocated by _PageAllocate and not freed; their physical page numbers.
  uint32_t AllocatedPages() const;
  std::vector<uint32_t> PhysicalPagesOf(LinAddr address, uint32_t pages) const;
  // Reads linear memory with no memory context check (test inspection of system memory).
  bool Peek(LinAddr address, void* dst, uint32_t bytes);
  std::vector<std::string> Faults() const;
  // Stops the worker threads (after WaitIdle) and drops requests that never completed.
  void Shutdown();
  // Everything still held, one line each; empty when the kernel is clean.
  std::string Leftovers() const;

  // ---- VxdServices ----
  LinAddr _PageAllocate(uint32_t pages, uint32_t type, uint32_t vm, uint32_t align_mask,
                        uint32_t min_phys, uint32_t max_phys, uint32_t* phys_out,
                        uint32_t flags) override;
  bool _PageFree(LinAddr block, uint32_t flags) override;
  LinAddr _LinPageLock(uint32_t first_page, uint32_t pages, uint32_t flags) override;
  bool _LinPageUnLock(uint32_t first_page, uint32_t pages, uint32_t flags) override;
  bool ReadLinear(LinAddr src, void* dst, uint32_t bytes) override;
  bool WriteLinear(LinAddr dst, const void* src, uint32_t bytes) override;
  bool CopyLinear(LinAddr dst, LinAddr src, uint32_t bytes) override;
  bool FillLinear(LinAddr dst, uint8_t value, uint32_t bytes) override;
  uint32_t Get_Sys_VM_Handle() override;
  uint32_t Schedule_VM_Event(uint32_t vm, rm::platform::vxd::VmEventProc proc,
                             uint32_t reference_data) override;
  void _Debug_Printf_Service(const char* format, va_list args) override;
  void IOS_Register(rm::platform::vxd::DRP* drp) override;
  uint32_t CodeAddress(rm::platform::vxd::IorCallback callback) override;
  void CallServiceRtn(uint32_t entry, rm::platform::vxd::ISP* isp) override;
  void CallCriteriaRtn(uint32_t entry, LinAddr iop) override;
  void CallInternalRequest(uint32_t entry, LinAddr iop, LinAddr dcb, uint32_t calldown) override;
  bool _VWIN32_SetWin32Event(uint32_t ring0_event) override;

 private:
  struct Disk {
    DiskSpec spec;
    std::unique_ptr<std::fstream> file;
    bool present = true;
    std::optional<uint16_t> injected;
  };
  struct Lock {
    uint32_t pages;
    std::vector<uint32_t> physical;
    bool alias;  // the global range is an alias made by this lock
  };
  struct Request {
    LinAddr iop;
    LinAddr dcb;
  };
  struct VmEvent {
    uint32_t vm;
    rm::platform::vxd::VmEventProc proc;
    uint32_t reference_data;
  };

  // All under mu_.
  std::optional<uint32_t> TakePhysical(uint32_t min_phys, uint32_t max_phys);
  LinAddr MapFresh(LinAddr& next, uint32_t pages, uint32_t min_phys, uint32_t max_phys);
  void Unmap(LinAddr address, uint32_t pages, bool free_physical);
  uint8_t* HostByte(LinAddr address, bool check_context, bool& ok);
  bool Access(LinAddr address, uint32_t bytes, bool check_context,
              const std::function<void(uint8_t*, uint32_t, uint32_t)>& each);
  bool ReadLocked(LinAddr address, void* dst, uint32_t bytes, bool check_context);
  bool WriteLocked(LinAddr address, const void* src, uint32_t bytes, bool check_context);
  void Fault(std::string what);
  bool Accessible(LinAddr address) const;

  void InterruptThread();
  void VmThread();
  void Execute(const Request& request);
  void Deliver(uint16_t func, LinAddr dcb);

  mutable std::mutex mu_;
  std::condition_variable cv_;

  // Memory.
  std::vector<std::unique_ptr<uint8_t[]>> physical_;
  std::vector<uint8_t> phys_used_;
  std::vector<uint32_t> lock_count_;         // per physical page
  std::map<uint32_t, uint32_t> page_table_;  // linear page -> physical page
  LinAddr next_process_ = kProcessArena;
  LinAddr next_system_ = kSystemArena;
  std::map<LinAddr, uint32_t> page_blocks_;  // _PageAllocate blocks -> pages
  std::multimap<uint32_t, Lock> locks_;      // first global page -> lock
  uint32_t fail_allocs_ = 0;
  uint32_t fail_locks_ = 0;
  uint32_t fail_locks_after_ = 0;

  // IOS.
  rm::platform::vxd::DDB* ddb_ = nullptr;
  rm::platform::vxd::DRP* drp_ = nullptr;  // the registered driver, if any
  std::map<LinAddr, Disk> disks_;
  std::vector<LinAddr> reported_;           // DCBs in the order IOS reports them
  std::map<LinAddr, uint32_t> iop_blocks_;  // block -> pages
  uint32_t iops_created_ = 0;
  uint32_t last_iop_size_ = 0;
  LinAddr last_iop_block_ = 0;
  rm::platform::vxd::IOR last_ior_{};
  rm::platform::vxd::IOP last_iop_{};
  uint32_t fail_iops_ = 0;
  std::vector<rm::platform::vxd::IorCallback> callbacks_;
  std::deque<Request> requests_;
  bool hold_ = false;
  uint32_t running_ = 0;  // requests or VM events being worked on
  std::deque<VmEvent> vm_events_;
  uint32_t next_vm_event_ = 1;

  // VWIN32 and debug output.
  std::vector<Win32Event*> events_;
  std::string debug_;
  std::vector<std::string> faults_;

  bool stop_ = false;
  bool bound_ = false;
  std::thread interrupt_thread_;
  std::thread vm_thread_;
};

}  // namespace rm::sim
