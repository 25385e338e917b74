// DRAVIK: control procedure, IOS registration and device tracking, the DeviceIoControl
// dispatcher and request execution.
//
// Memory placement on the real system (the section each piece is linked into):
// - locked (present at interrupt time): the DDB, the ILB, dcbtable and ndevices, the mapping
//   state and the request counters, the evproc table and the assertion texts, the control
//   procedure, OnAsyncEvent, RequestDone, SignalEvent, DebugPrintf, CreateIop, FreeIop and the
//   two request calls (CriteriaAndSend);
// - pageable: DispatchIoControl and the routines it calls for the memory services (MapBuffer,
//   UnmapBuffer, ReleaseMapping), and the evproc procedures;
// - initialisation only, discarded after loading: the DRP and the registration in OnInit.
#include "driver/dravik.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/vxd/dravik_protocol.h"
#include "platform/vxd/vxd_services.h"

namespace rm::driver {

using namespace rm::platform::vxd;

namespace {

#define arraysize(a) (sizeof(a) / sizeof((a)[0]))

// Writes an assertion message with the source line of the check to the debug output and goes on.
#define DRAVIK_ASSERT(cond)                                                                    \
  do {                                                                                         \
    if (!(cond)) DebugPrintf("Assertion failure in dravik, line %d: " #cond "\r\n", __LINE__); \
  } while (0)

constexpr uint32_t kMaxDevices = 64;
constexpr uint32_t kTransferPages = kTransferBufferSize / kPageSize;
constexpr uint32_t kMaxPhysPage = 0xFFF;  // below 16 MB
constexpr uint32_t kIopFlags = 2;         // block needed at interrupt time
constexpr uint32_t kIorFlags = 0x40020C04;
constexpr uint32_t kIorOffsetInIop = offsetof(IOP, IOP_ior);  // 100
constexpr uint32_t kIopAndIorSize = sizeof(IOP);              // 188: IOP with its IOR
constexpr uint32_t kTailSize = 16;

// ---- locked data ------------------------------------------------------------------------------

ILB ilb;
LinAddr dcbtable[kMaxDevices];
uint32_t ndevices;

// The one mapping made by SDRV_MAP_BUFFER. Zero TransferBuffer means nothing is mapped.
struct MappedBuffer {
  LinAddr TransferBuffer;
  uint32_t data_length;  // bytes of the caller's buffer that are locked
  uint32_t data_pages;
  LinAddr data_global;
  LinAddr data_alias;
  uint32_t record_pages;
  LinAddr record_global;
  LinAddr record_alias;
};
MappedBuffer mapped;

// Written from the completion and VM-event contexts:
// - outstanding: requests that still use the mapping (TransferBuffer, the record, the caller's
//   buffer); it drops before the event is scheduled, so a woken program may go on at once;
// - in_flight: requests whose RequestDone has not returned;
// - pending_signals: VM events scheduled whose SignalEvent has not run.
std::atomic<uint32_t> outstanding{0};
std::atomic<uint32_t> in_flight{0};
std::atomic<uint32_t> pending_signals{0};

struct RequestContext {
  LinAddr ior;
  LinAddr record;  // ring-0 alias of the mapped SectorRequest
};
constexpr uint32_t kContextSize = sizeof(RequestContext);
static_assert(kContextSize == 8);

// ---- debug output -----------------------------------------------------------------------------

void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Vxd()._Debug_Printf_Service(format, args);
  va_end(args);
}

// ---- memory helpers ---------------------------------------------------------------------------

template <typename T>
bool ReadAt(LinAddr address, T& value) {
  return Vxd().ReadLinear(address, &value, sizeof(T));
}

template <typename T>
bool WriteAt(LinAddr address, const T& value) {
  return Vxd().WriteLinear(address, &value, sizeof(T));
}

LinAddr Slot(uint32_t index) {
  return index < kMaxDevices ? dcbtable[index] : 0;
}

// Page arithmetic of one caller range, locked with a global mapping.
struct LockedRange {
  uint32_t pages = 0;
  LinAddr global = 0;
  LinAddr alias = 0;
};

bool LockRange(LinAddr start, uint32_t length, LockedRange& range) {
  const uint32_t first = start / kPageSize;
  const uint32_t pages = (start + length - 1) / kPageSize - first + 1;
  const LinAddr global = Vxd()._LinPageLock(first, pages, PAGEMAPGLOBAL);
  if (global == 0) return false;
  range.pages = pages;
  range.global = global;
  range.alias = (global & ~(kPageSize - 1)) + start % kPageSize;
  return true;
}

void UnlockRange(LinAddr global, uint32_t pages) {
  Vxd()._LinPageUnLock(global / kPageSize, pages, PAGEMAPGLOBAL);
}

// ---- device table: IOS events -----------------------------------------------------------------

uint16_t AepInitialize(AEP*) {
  return AEP_SUCCESS;
}

uint16_t AepBootComplete(AEP*) {
  return ndevices != 0 ? AEP_SUCCESS : AEP_FAILURE;
}

uint16_t AepConfigDcb(AEP* aep) {
  uint32_t flags = 0;
  if (!ReadAt(aep->AEP_dcb + offsetof(DCB, DCB_device_flags), flags)) return AEP_SUCCESS;
  if ((flags & DCB_DEV_PHYSICAL) == 0) return AEP_SUCCESS;
  if (ndevices == kMaxDevices) return AEP_SUCCESS;
  dcbtable[ndevices] = aep->AEP_dcb;
  ndevices = ndevices + 1;
  return AEP_SUCCESS;
}

uint16_t AepUnconfigDcb(AEP* aep) {
  for (uint32_t i = 0; i < ndevices; ++i) {
    if (dcbtable[i] == aep->AEP_dcb) dcbtable[i] = 0;
  }
  return AEP_SUCCESS;
}

uint16_t AepUninitialize(AEP*) {
  DRAVIK_ASSERT(ndevices == 0);
  return AEP_SUCCESS;
}

using EventProc = uint16_t (*)(AEP*);

constexpr EventProc evproc[24] = {
    AepInitialize,    // 0 AEP_INITIALIZE
    nullptr,          // 1
    AepBootComplete,  // 2 AEP_BOOT_COMPLETE
    AepConfigDcb,     // 3 AEP_CONFIG_DCB
    AepUnconfigDcb,   // 4 AEP_UNCONFIG_DCB
    nullptr,         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,         nullptr,
    AepUninitialize,  // 15 AEP_UNINITIALIZE
    nullptr,         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

void OnAsyncEvent(AEP* aep) {
  DRAVIK_ASSERT(aep->AEP_func < arraysize(evproc));
  if (aep->AEP_func < arraysize(evproc) && evproc[aep->AEP_func] != nullptr) {
    aep->AEP_result = evproc[aep->AEP_func](aep);
  } else {
    aep->AEP_result = AEP_FAILURE;
  }
}

// ---- registration packet (initialisation only) ------------------------------------------------

DRP drp;

void FillDrp() {
  std::memset(&drp, 0, sizeof drp);
  std::memcpy(drp.DRP_eyecatch_str, "XXXXXXXX", 8);
  drp.DRP_LGN = DRP_VSD_LGN;
  drp.DRP_aer = OnAsyncEvent;
  drp.DRP_ilb = &ilb;
  std::memcpy(drp.DRP_ascii_name, "Sample VSD", sizeof "Sample VSD");
}

// ---- IOS request blocks -----------------------------------------------------------------------

// Gets a request block of `size` bytes from IOS; 0 when IOS has none.
LinAddr CreateIop(uint16_t size, uint32_t delta_to_ior) {
  ISP_iop_create isp{};
  isp.ISP_hdr.ISP_func = ISP_CREATE_IOP;
  isp.ISP_IOP_size = size;
  isp.ISP_delta_to_ior = delta_to_ior;
  isp.ISP_i_c_flags = kIopFlags;
  Vxd().CallServiceRtn(ilb.ILB_service_rtn, &isp.ISP_hdr);
  if (isp.ISP_hdr.ISP_result != 0) return 0;
  return isp.ISP_IOP_ptr;
}

bool FreeIop(LinAddr block) {
  ISP_mem_dealloc isp{};
  isp.ISP_hdr.ISP_func = ISP_DEALLOC_MEM;
  isp.ISP_mem_ptr = block;
  Vxd().CallServiceRtn(ilb.ILB_service_rtn, &isp.ISP_hdr);
  return isp.ISP_hdr.ISP_result == 0;
}

void CriteriaAndSend(LinAddr iop, LinAddr dcb) {
  Vxd().CallCriteriaRtn(ilb.ILB_int_io_criteria_rtn, iop);
  Vxd().CallInternalRequest(ilb.ILB_internal_request, iop, dcb, 0);
}

// ---- completion path --------------------------------------------------------------------------

// VM event in the system VM: wakes the program's wait.
void SignalEvent(uint32_t /*vm*/, uint32_t ring0_event) {
  Vxd()._VWIN32_SetWin32Event(ring0_event);
  pending_signals.fetch_sub(1, std::memory_order_acq_rel);
}

// IOS completion routine, possibly at interrupt time: status, data, event, then the block.
// The caller's memory is reached only through the global aliases made by the mapping.
void RequestDone(LinAddr request_handle) {
  RequestContext context{};
  IOR ior{};
  if (ReadAt(request_handle, context) && ReadAt(context.ior, ior)) {
    const LinAddr record = context.record;
    const uint32_t status = ior.IOR_status;
    WriteAt(record + offsetof(SectorRequest, Status), status);
    uint32_t copy = 0;
    if (ReadAt(record + offsetof(SectorRequest, CopyData), copy) && copy != 0) {
      Vxd().CopyLinear(mapped.data_alias, mapped.TransferBuffer, mapped.data_length);
    }
    uint32_t event = 0;
    ReadAt(record + offsetof(SectorRequest, Event), event);
    pending_signals.fetch_add(1, std::memory_order_acq_rel);
    outstanding.fetch_sub(1, std::memory_order_acq_rel);
    if (Vxd().Schedule_VM_Event(Vxd().Get_Sys_VM_Handle(), SignalEvent, event) == 0) {
      pending_signals.fetch_sub(1, std::memory_order_acq_rel);
    }
    FreeIop(context.ior - ior.IOR_private_client);
  } else {
    outstanding.fetch_sub(1, std::memory_order_acq_rel);
  }
  in_flight.fetch_sub(1, std::memory_order_acq_rel);
}

// ---- DeviceIoControl --------------------------------------------------------------------------

bool OutputFits(const DIOCParams& p, uint32_t minimum) {
  return p.lpvOutBuffer != 0 && p.cbOutBuffer >= minimum;
}

// The checks every per-device query makes, in order: output present and large enough, input
// present, slot filled. Returns the device's DCB, or 0 after which the query fails with 87.
// `preset` is stored in the first output word between the buffer checks and the slot check.
LinAddr QueryDevice(const DIOCParams& p, uint32_t min_output, const uint32_t* preset = nullptr) {
  if (!OutputFits(p, min_output)) return 0;
  if (p.lpvInBuffer == 0) return 0;
  uint32_t index = 0;
  if (!ReadAt(p.lpvInBuffer, index)) return 0;
  if (preset != nullptr) WriteAt(p.lpvOutBuffer, *preset);
  return Slot(index);
}

uint32_t CopyFromDcb(const DIOCParams& p, uint32_t min_output, uint32_t offset, uint32_t bytes) {
  const LinAddr dcb = QueryDevice(p, min_output);
  if (dcb == 0) return ERROR_INVALID_PARAMETER;
  Vxd().CopyLinear(p.lpvOutBuffer, dcb + offset, bytes);
  return ERROR_SUCCESS;
}

uint32_t GetDeviceCount(const DIOCParams& p) {
  if (!OutputFits(p, 4)) return ERROR_INVALID_PARAMETER;
  WriteAt(p.lpvOutBuffer, ndevices);
  if (p.lpcbBytesReturned != 0) WriteAt(p.lpcbBytesReturned, uint32_t{4});
  return ERROR_SUCCESS;
}

uint32_t GetVersion(const DIOCParams& p) {
  if (!OutputFits(p, 4)) return ERROR_INVALID_PARAMETER;
  WriteAt(p.lpvOutBuffer, SDRV_INTERFACE_VERSION);
  return ERROR_SUCCESS;
}

uint32_t GetDeviceType(const DIOCParams& p) {
  const uint32_t unknown = 255;
  const LinAddr dcb = QueryDevice(p, 4, &unknown);
  if (dcb == 0) return ERROR_INVALID_PARAMETER;
  uint8_t type = 0;
  ReadAt(dcb + offsetof(DCB, DCB_device_type), type);
  WriteAt(p.lpvOutBuffer, uint32_t{type});
  return ERROR_SUCCESS;
}

uint32_t GetMaxTransfer(const DIOCParams& p) {
  const LinAddr dcb = QueryDevice(p, 4);
  if (dcb == 0) return ERROR_INVALID_PARAMETER;
  uint32_t max_xfer = 0;
  uint32_t max_sg = 0;
  ReadAt(dcb + offsetof(DCB, DCB_max_xfer_len), max_xfer);
  ReadAt(dcb + offsetof(DCB, DCB_max_sg_elements), max_sg);
  const auto by_length = static_cast<int32_t>(max_xfer);
  const auto by_elements = static_cast<int32_t>(max_sg * kPageSize);
  const int32_t answer = by_length < by_elements ? by_length : by_elements;
  WriteAt(p.lpvOutBuffer, answer);
  return ERROR_SUCCESS;
}

// Releases whatever of a mapping is held and forgets it: the caller's buffer, then its record,
// then TransferBuffer.
void ReleaseMapping(MappedBuffer& m) {
  if (m.data_pages != 0) UnlockRange(m.data_global, m.data_pages);
  if (m.record_pages != 0) UnlockRange(m.record_global, m.record_pages);
  if (m.TransferBuffer != 0) Vxd()._PageFree(m.TransferBuffer, 0);
  m = MappedBuffer{};
}

// SDRV_MAP_BUFFER. The program maps once per run with a full record; a second map, a short or
// unreadable record, an empty or wrapping buffer range are refused and change nothing. When an
// allocation or a lock fails, everything taken so far is given back and nothing is mapped.
uint32_t MapBuffer(const DIOCParams& p) {
  if (mapped.TransferBuffer != 0) return ERROR_INVALID_FUNCTION;
  if (p.lpvInBuffer == 0 || p.cbInBuffer < sizeof(SectorRequest)) return ERROR_INVALID_PARAMETER;
  SectorRequest request{};
  if (!ReadAt(p.lpvInBuffer, request)) return ERROR_INVALID_PARAMETER;
  const LinAddr buffer = request.Buffer;
  const uint32_t length = request.Count;
  if (length == 0 || buffer > UINT32_MAX - (length - 1)) return ERROR_INVALID_PARAMETER;
  if (p.lpvInBuffer > UINT32_MAX - (sizeof(SectorRequest) - 1)) return ERROR_INVALID_PARAMETER;

  MappedBuffer m{};
  uint32_t physical = 0;
  m.TransferBuffer = Vxd()._PageAllocate(kTransferPages, PG_SYS, 0, 0, 0, kMaxPhysPage, &physical,
                                         PAGEUSEALIGN | PAGEFIXED);
  LockedRange data;
  LockedRange record;
  if (m.TransferBuffer == 0 || !LockRange(buffer, length, data)) {
    ReleaseMapping(m);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  m.data_length = length < kTransferBufferSize ? length : kTransferBufferSize;
  m.data_pages = data.pages;
  m.data_global = data.global;
  m.data_alias = data.alias;
  if (!LockRange(p.lpvInBuffer, sizeof(SectorRequest), record)) {
    ReleaseMapping(m);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  m.record_pages = record.pages;
  m.record_global = record.global;
  m.record_alias = record.alias;
  mapped = m;
  return ERROR_SUCCESS;
}

// SDRV_UNMAP_BUFFER. Without a mapping nothing happens (1); while a request is still with IOS
// the memory it completes into stays mapped (170) so a late completion never hits freed pages.
uint32_t UnmapBuffer() {
  if (mapped.TransferBuffer == 0) return ERROR_INVALID_FUNCTION;
  if (outstanding.load(std::memory_order_acquire) != 0) return ERROR_BUSY;
  ReleaseMapping(mapped);
  return ERROR_SUCCESS;
}

// SDRV_READ and SDRV_WRITE: build one IOS request for the device and hand it down.
uint32_t ReadWrite(const DIOCParams& p, uint16_t function) {
  if (p.lpvInBuffer == 0 || p.cbInBuffer < sizeof(SectorRequest)) return ERROR_SUCCESS;
  SectorRequest request{};
  if (!ReadAt(p.lpvInBuffer, request)) return ERROR_SUCCESS;
  const LinAddr dcb_address = Slot(request.DeviceIndex);
  if (dcb_address == 0) return ERROR_SUCCESS;
  if (request.Status != SDRV_STATUS_PENDING) return ERROR_SUCCESS;

  // Beyond what the program ever sends: nothing mapped, a request still with IOS (they would
  // share TransferBuffer and Status), or more sectors than TransferBuffer holds.
  if (mapped.TransferBuffer == 0) return ERROR_INVALID_FUNCTION;
  if (outstanding.load(std::memory_order_acquire) != 0) return ERROR_BUSY;
  DCB dcb{};
  if (!ReadAt(dcb_address, dcb)) return ERROR_SUCCESS;
  const uint32_t sector_size = dcb.DCB_apparent_blk_size != 0 ? dcb.DCB_apparent_blk_size : 512;
  if (uint64_t{request.Count} * sector_size > kTransferBufferSize) return ERROR_INVALID_PARAMETER;

  // Block layout: expansion area, IOP (IOR 100 bytes in), s scatter/gather descriptors, and a
  // 16-byte tail whose last 8 bytes hold the RequestContext. Offsets are 16-bit quantities.
  const uint32_t e = dcb.DCB_expansion_length;
  const uint32_t s = dcb.DCB_max_sg_elements;
  const uint64_t size = uint64_t{e} + kIopAndIorSize + 8ull * s + kTailSize;
  if (size > 0xFFFF) return ERROR_NOT_ENOUGH_MEMORY;
  const LinAddr block = CreateIop(static_cast<uint16_t>(size), e + kIorOffsetInIop);
  if (block == 0) return ERROR_NOT_ENOUGH_MEMORY;
  const LinAddr iop = block + e;
  const LinAddr ior_address = iop + kIorOffsetInIop;
  const LinAddr sgds = iop + kIopAndIorSize;
  const LinAddr context_address = sgds + 8 * s + kTailSize - kContextSize;

  WriteAt(iop + offsetof(IOP, IOP_original_dcb), dcb_address);
  WriteAt(iop + offsetof(IOP, IOP_physical_dcb), dcb.DCB_physical_dcb);

  IOR ior{};
  ior.IOR_next = 0;
  ior.IOR_func = function;
  ior.IOR_flags = kIorFlags;
  ior.IOR_callback = Vxd().CodeAddress(RequestDone);
  ior.IOR_start_addr[0] = request.StartSector;
  ior.IOR_start_addr[1] = 0;
  ior.IOR_xfer_count = request.Count;
  ior.IOR_buffer_ptr = mapped.TransferBuffer;
  ior.IOR_private_client = e + kIorOffsetInIop;
  ior.IOR_req_req_handle = context_address;
  ior.IOR_req_vol_handle = dcb.DCB_vrp_ptr;
  ior.IOR_sgd_lin_phys = sgds;
  ior.IOR_num_sgds = 0;
  ior.IOR_vol_designtr = dcb.DCB_unit_number;
  WriteAt(ior_address, ior);
  WriteAt(context_address, RequestContext{ior_address, mapped.record_alias});

  if (request.CopyData != 0) {
    Vxd().CopyLinear(mapped.TransferBuffer, mapped.data_alias, mapped.data_length);
  }
  outstanding.fetch_add(1, std::memory_order_acq_rel);
  in_flight.fetch_add(1, std::memory_order_acq_rel);
  CriteriaAndSend(iop, dcb_address);
  return ERROR_SUCCESS;
}

uint32_t DispatchIoControl(DIOCParams* params) {
  const DIOCParams& p = *params;
  switch (p.dwIoControlCode) {
    case DIOC_CLOSEHANDLE:
    case DIOC_OPEN:
      return ERROR_SUCCESS;
    case SDRV_GET_DEVICE_COUNT:
      return GetDeviceCount(p);
    case SDRV_READ:
      return ReadWrite(p, IOR_READ);
    case SDRV_GET_DCB_DATA:
      return CopyFromDcb(p, kDcbDataReplySize, kDcbDataOffset, kDcbDataSize);
    case SDRV_GET_IDENTITY:
      return CopyFromDcb(p, kIdentityReplyMinimum, offsetof(DCB, DCB_vendor_id), kIdentitySize);
    case SDRV_GET_DEVICE_TYPE:
      return GetDeviceType(p);
    case SDRV_GET_SECTOR_COUNT:
      return CopyFromDcb(p, 8, offsetof(DCB, DCB_actual_sector_cnt), 8);
    case SDRV_GET_DEVNODE:
      return CopyFromDcb(p, 4, offsetof(DCB, DCB_dev_node), 4);
    case SDRV_WRITE:
      return ReadWrite(p, IOR_WRITE);
    case SDRV_GET_VERSION:
      return GetVersion(p);
    case SDRV_MAP_BUFFER:
      return MapBuffer(p);
    case SDRV_UNMAP_BUFFER:
      return UnmapBuffer();
    case SDRV_GET_DMD_FLAGS:
      return CopyFromDcb(p, 4, offsetof(DCB, DCB_dmd_flags), 4);
    case SDRV_GET_MAX_TRANSFER:
      return GetMaxTransfer(p);
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

// ---- control procedure ------------------------------------------------------------------------

// A loaded module starts from its zeroed image; a host that loads this image again (as the
// simulated kernel does in one process) gets the same start.
uint32_t OnInit() {
  std::memset(&ilb, 0, sizeof ilb);
  std::memset(dcbtable, 0, sizeof dcbtable);
  ndevices = 0;
  mapped = MappedBuffer{};
  outstanding.store(0);
  in_flight.store(0);
  pending_signals.store(0);
  FillDrp();
  Vxd().IOS_Register(&drp);
  return VXD_SUCCESS;
}

// The driver agrees to go once nothing of it is still in use: while a request is with IOS or
// its VM event has not run, IOS or the VMM would call back into unloaded code, so the unload
// is refused until then. A mapping still in place is released.
uint32_t OnExit() {
  if (in_flight.load(std::memory_order_acquire) != 0 ||
      pending_signals.load(std::memory_order_acquire) != 0) {
    return VXD_FAILURE;
  }
  ReleaseMapping(mapped);
  return VXD_SUCCESS;
}

uint32_t ControlProcedure(uint32_t message, uint32_t /*vm*/, DIOCParams* params) {
  switch (message) {
    case Sys_Dynamic_Device_Init:
      return OnInit();
    case Sys_Dynamic_Device_Exit:
      return OnExit();
    case W32_DEVICEIOCONTROL:
      return params != nullptr ? DispatchIoControl(params) : ERROR_INVALID_PARAMETER;
    default:
      return VXD_SUCCESS;
  }
}

}  // namespace

DDB DRAVIK_DDB = {
    nullptr,                                   // DDB_Next
    DDK_VERSION,                               // DDB_SDK_Version
    UNDEFINED_DEVICE_ID,                       // DDB_Req_Device_Number
    1,                                         // DDB_Dev_Major_Version
    0,                                         // DDB_Dev_Minor_Version
    0,                                         // DDB_Flags
    {'D', 'R', 'A', 'V', 'I', 'K', ' ', ' '},  // DDB_Name
    UNDEFINED_INIT_ORDER,                      // DDB_Init_Order
    ControlProcedure,                          // DDB_Control_Proc
    nullptr,                                   // DDB_V86_API_Proc
    nullptr,                                   // DDB_PM_API_Proc
    0,                                         // DDB_V86_API_CSIP
    0,                                         // DDB_PM_API_CSIP
    &drp,                                      // DDB_Reference_Data
    nullptr,                                   // DDB_Service_Table_Ptr
    0,                                         // DDB_Service_Table_Size
    nullptr,                                   // DDB_Win32_Service_Table
};

}  // namespace rm::driver
