#pragma once
// The kernel services a Windows 95/98 layered IOS driver calls: VMM memory and VM-event
// services, debug output, IOS registration and the IOS entry points found in the ILB, and
// VWIN32's event service. A driver calls them only through Vxd(), so its code moves onto
// another kernel by binding another implementation (on the real system: thin wrappers around
// the service calls; here: the simulated kernel of sim/kernel).
#include <cstdarg>
#include <cstdint>

#include "platform/vxd/vxd.h"

namespace rm::platform::vxd {

// A VM event routine: the VM handle it runs in and the reference data it was scheduled with.
using VmEventProc = void (*)(uint32_t vm, uint32_t reference_data);

class VxdServices {
 public:
  virtual ~VxdServices() = default;

  // ---- VMM memory ----
  // Allocates `pages` pages; returns their linear address or 0. `phys_out` (may be null)
  // receives the physical address of the first page.
  virtual LinAddr _PageAllocate(uint32_t pages, uint32_t type, uint32_t vm, uint32_t align_mask,
                                uint32_t min_phys, uint32_t max_phys, uint32_t* phys_out,
                                uint32_t flags) = 0;
  virtual bool _PageFree(LinAddr block, uint32_t flags) = 0;
  // Locks `pages` pages from page number `first_page`; with PAGEMAPGLOBAL returns a global
  // linear address of the locked range (valid in every memory context), 0 on failure.
  virtual LinAddr _LinPageLock(uint32_t first_page, uint32_t pages, uint32_t flags) = 0;
  virtual bool _LinPageUnLock(uint32_t first_page, uint32_t pages, uint32_t flags) = 0;

  // Access to linear memory in the current memory context. On the real system these are
  // plain memory moves; false means the range is not accessible.
  virtual bool ReadLinear(LinAddr src, void* dst, uint32_t bytes) = 0;
  virtual bool WriteLinear(LinAddr dst, const void* src, uint32_t bytes) = 0;
  virtual bool CopyLinear(LinAddr dst, LinAddr src, uint32_t bytes) = 0;
  virtual bool FillLinear(LinAddr dst, uint8_t value, uint32_t bytes) = 0;

  // ---- VMM: virtual machines, events, debug output ----
  virtual uint32_t Get_Sys_VM_Handle() = 0;
  // Runs `proc` later in virtual machine `vm`; returns an event handle (0 if none).
  virtual uint32_t Schedule_VM_Event(uint32_t vm, VmEventProc proc, uint32_t reference_data) = 0;
  virtual void _Debug_Printf_Service(const char* format, va_list args) = 0;

  // ---- IOS ----
  virtual void IOS_Register(DRP* drp) = 0;
  // The 32-bit code address under which IOS may call `callback` (for IOR_callback).
  virtual uint32_t CodeAddress(IorCallback callback) = 0;
  // Calls through the entry points that IOS put into the ILB.
  virtual void CallServiceRtn(uint32_t entry, ISP* isp) = 0;
  virtual void CallCriteriaRtn(uint32_t entry, LinAddr iop) = 0;
  virtual void CallInternalRequest(uint32_t entry, LinAddr iop, LinAddr dcb, uint32_t calldown) = 0;

  // ---- VWIN32 ----
  virtual bool _VWIN32_SetWin32Event(uint32_t ring0_event) = 0;
};

// The services the driver runs on. Bound by the host that loads the driver.
VxdServices& Vxd();
void BindVxdServices(VxdServices* services);

}  // namespace rm::platform::vxd
