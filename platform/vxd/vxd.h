#pragma once
// The Windows 95/98 kernel structures that a layered IOS driver shares with the virtual machine
// manager, the I/O Supervisor (IOS) and VWIN32. Written from what our driver needs of them: the
// fields it reads or writes carry their published names; their order, the reserved room and the
// fields nobody here uses are our own choice. Where a size or offset is part of the contract
// (the IOR inside the IOP, the ILB's size, the DCB bytes the driver hands out), it is asserted.
//
// Everything that lives in the kernel's 32-bit linear address space (DCBs, request blocks,
// caller buffers) is addressed by a 32-bit `LinAddr` and only ever reached through the memory
// services of VxdServices; these structures describe the bytes found there. Structures that the
// driver keeps in its own module image (DDB, DRP, ILB) or receives by reference (AEP, ISP,
// DIOCParams) are ordinary objects.
#include <cstddef>
#include <cstdint>

namespace rm::platform::vxd {

// A 32-bit linear address in the kernel's flat address space.
using LinAddr = uint32_t;

inline constexpr uint32_t kPageSize = 4096;
inline constexpr uint32_t kPageShift = 12;

// ---- VMM: control messages, memory service flags ----------------------------------------------

inline constexpr uint32_t Sys_Dynamic_Device_Init = 0x1B;
inline constexpr uint32_t Sys_Dynamic_Device_Exit = 0x1C;
inline constexpr uint32_t W32_DEVICEIOCONTROL = 0x23;

// Control procedure results for every message except W32_DEVICEIOCONTROL.
inline constexpr uint32_t VXD_SUCCESS = 0;
inline constexpr uint32_t VXD_FAILURE = 1;

inline constexpr uint32_t PG_SYS = 1;
inline constexpr uint32_t PAGEUSEALIGN = 0x00000002;
inline constexpr uint32_t PAGEFIXED = 0x00000008;
inline constexpr uint32_t PAGEMAPGLOBAL = 0x40000000;

inline constexpr uint32_t UNDEFINED_DEVICE_ID = 0;
inline constexpr uint32_t UNDEFINED_INIT_ORDER = 0x80000000;
inline constexpr uint16_t DDK_VERSION = 0x0400;

// ---- DeviceIoControl as the driver receives it ------------------------------------------------

inline constexpr uint32_t DIOC_OPEN = 0;
inline constexpr uint32_t DIOC_CLOSEHANDLE = 0xFFFFFFFF;

// Win32 error numbers the driver answers with.
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_BUSY = 170;

// Parameters of one DeviceIoControl call. The buffer addresses are linear addresses in the
// calling process's memory context.
struct DIOCParams {
  uint32_t Internal1;
  uint32_t VMHandle;
  uint32_t Internal2;
  uint32_t dwIoControlCode;
  LinAddr lpvInBuffer;
  uint32_t cbInBuffer;
  LinAddr lpvOutBuffer;
  uint32_t cbOutBuffer;
  LinAddr lpcbBytesReturned;
  LinAddr lpoOverlapped;
  uint32_t hDevice;
  uint32_t tagProcess;
};
static_assert(sizeof(DIOCParams) == 48);

// ---- Device descriptor block ------------------------------------------------------------------

// The control procedure: message, VM handle, and for W32_DEVICEIOCONTROL the call's parameters.
// The answer is VXD_SUCCESS/VXD_FAILURE, or the Win32 error number of a DeviceIoControl.
using ControlProc = uint32_t (*)(uint32_t message, uint32_t vm, DIOCParams* params);

struct DDB {
  const DDB* DDB_Next;
  uint16_t DDB_SDK_Version;
  uint16_t DDB_Req_Device_Number;
  uint8_t DDB_Dev_Major_Version;
  uint8_t DDB_Dev_Minor_Version;
  uint16_t DDB_Flags;
  char DDB_Name[8];
  uint32_t DDB_Init_Order;
  ControlProc DDB_Control_Proc;
  const void* DDB_V86_API_Proc;
  const void* DDB_PM_API_Proc;
  uint32_t DDB_V86_API_CSIP;
  uint32_t DDB_PM_API_CSIP;
  void* DDB_Reference_Data;
  const void* DDB_Service_Table_Ptr;
  uint32_t DDB_Service_Table_Size;
  const void* DDB_Win32_Service_Table;
};

// ---- IOS: linkage block, registration packet, events ------------------------------------------

// Filled by IOS at registration with the entry points of its services (32-bit code addresses).
struct ILB {
  uint32_t ILB_service_rtn;
  uint32_t ILB_dprintf_rtn;
  uint32_t ILB_Wait_10th_Sec;
  uint32_t ILB_internal_request;
  uint32_t ILB_io_criteria_rtn;
  uint32_t ILB_int_io_criteria_rtn;
  uint32_t ILB_dvt;
  uint32_t ILB_ios_mem_virt;
  uint32_t ILB_enqueue_iop;
  uint32_t ILB_dequeue_iop;
  uint32_t ILB_reserved_1;
  uint32_t ILB_reserved_2;
  uint32_t ILB_flags;
};
static_assert(sizeof(ILB) == 52);

inline constexpr uint16_t AEP_INITIALIZE = 0;
inline constexpr uint16_t AEP_BOOT_COMPLETE = 2;
inline constexpr uint16_t AEP_CONFIG_DCB = 3;
inline constexpr uint16_t AEP_UNCONFIG_DCB = 4;
inline constexpr uint16_t AEP_UNINITIALIZE = 15;

inline constexpr uint16_t AEP_SUCCESS = 0;
inline constexpr uint16_t AEP_FAILURE = 0xFFFF;

// An asynchronous event packet. `AEP_dcb` is meaningful for the DCB events only.
struct AEP {
  uint16_t AEP_func;
  uint16_t AEP_result;
  uint32_t AEP_ddb;
  uint8_t AEP_lgn;
  uint8_t AEP_reserved[3];
  LinAddr AEP_dcb;
};

using AsyncEventProc = void (*)(AEP* aep);

struct DRP {
  char DRP_eyecatch_str[8];
  uint32_t DRP_LGN;
  AsyncEventProc DRP_aer;
  ILB* DRP_ilb;
  char DRP_ascii_name[16];
  uint8_t DRP_revision;
  uint8_t DRP_reserved_0[3];
  uint32_t DRP_feature_code;
  uint16_t DRP_if_requirements;
  uint8_t DRP_bus_type;
  uint8_t DRP_reserved_1;
  uint16_t DRP_reg_result;
  uint16_t DRP_reserved_2;
  uint32_t DRP_reference_data;
  uint32_t DRP_reserved_3[2];
};

inline constexpr uint32_t DRP_VSD_LGN = 0x00001000;  // vendor-supplied drivers
inline constexpr uint16_t DRP_REMAIN_RESIDENT = 2;   // registration results
inline constexpr uint16_t DRP_ABORT = 1;

// IOS service packets for ILB_service_rtn.
inline constexpr uint16_t ISP_CREATE_IOP = 2;
inline constexpr uint16_t ISP_DEALLOC_MEM = 4;

struct ISP {
  uint16_t ISP_func;
  uint16_t ISP_result;
};

struct ISP_iop_create {
  ISP ISP_hdr;
  uint16_t ISP_IOP_size;
  uint16_t ISP_reserved;
  uint32_t ISP_delta_to_ior;
  LinAddr ISP_IOP_ptr;
  uint8_t ISP_i_c_flags;
  uint8_t ISP_reserved_2[3];
};

struct ISP_mem_dealloc {
  ISP ISP_hdr;
  LinAddr ISP_mem_ptr;
};

inline constexpr uint8_t ISP_M_FL_MUST_SUCCEED = 0x01;
inline constexpr uint8_t ISP_M_FL_INTERRUPT_TIME = 0x02;

// ---- IOS: device control block ----------------------------------------------------------------

inline constexpr uint32_t DCB_DEV_PHYSICAL = 0x00008000;
inline constexpr uint32_t DCB_DEV_LOGICAL = 0x00004000;

inline constexpr uint8_t DCB_TYPE_DISK = 0;
inline constexpr uint8_t DCB_TYPE_CDROM = 5;

// A device control block in linear memory. The first part holds what the driver needs to issue
// requests; the identity block that SDRV_GET_DCB_DATA hands out starts at offset 0x134.
struct DCB {
  LinAddr DCB_physical_dcb;
  uint32_t DCB_expansion_length;
  uint32_t DCB_device_flags;
  uint32_t DCB_device_flags2;
  uint8_t DCB_unit_number;
  uint8_t DCB_device_type;
  uint8_t DCB_bus_type;
  uint8_t DCB_reserved_0;
  uint32_t DCB_max_xfer_len;
  uint32_t DCB_max_sg_elements;
  uint32_t DCB_actual_blk_size;
  uint32_t DCB_apparent_blk_size;
  uint32_t DCB_actual_sector_cnt[2];  // low, high
  uint32_t DCB_dmd_flags;
  uint32_t DCB_dev_node;
  LinAddr DCB_vrp_ptr;
  uint32_t DCB_Partition_Start;
  uint8_t DCB_reserved_1[308 - 60];
  char DCB_vendor_id[8];
  char DCB_product_id[16];
  char DCB_rev_level[4];
  uint8_t DCB_port_specific[808 - 28];
};

inline constexpr uint32_t kDcbDataOffset = 308;
inline constexpr uint32_t kDcbDataSize = 808;
static_assert(offsetof(DCB, DCB_vendor_id) == kDcbDataOffset);
static_assert(sizeof(DCB) == kDcbDataOffset + kDcbDataSize);
static_assert(offsetof(DCB, DCB_product_id) == offsetof(DCB, DCB_vendor_id) + 8);
static_assert(offsetof(DCB, DCB_rev_level) == offsetof(DCB, DCB_product_id) + 16);

// ---- IOS: I/O request and packet --------------------------------------------------------------

inline constexpr uint16_t IOR_READ = 0;
inline constexpr uint16_t IOR_WRITE = 1;

// Completion status of a request: below 3 is success.
inline constexpr uint16_t IORS_SUCCESS = 0;
inline constexpr uint16_t IORS_SUCCESS_WITH_RETRY = 1;
inline constexpr uint16_t IORS_SUCCESS_WITH_ECC = 2;
inline constexpr uint16_t IORS_INVALID_SECTOR = 0x10;
inline constexpr uint16_t IORS_CMD_ABORTED = 0x11;
inline constexpr uint16_t IORS_INVALID_COMMAND = 0x16;
inline constexpr uint16_t IORS_WRITE_PROTECT = 0x19;

// Called by IOS when a request completes, with the request's IOR_req_req_handle.
using IorCallback = void (*)(LinAddr request_handle);

struct IOR {
  LinAddr IOR_next;
  uint16_t IOR_func;
  uint16_t IOR_status;
  uint32_t IOR_flags;
  uint32_t IOR_callback;  // code address of an IorCallback
  uint32_t IOR_start_addr[2];
  uint32_t IOR_xfer_count;
  LinAddr IOR_buffer_ptr;
  uint32_t IOR_private_client;
  uint32_t IOR_private_IOS;
  uint32_t IOR_private_port;
  LinAddr IOR_req_req_handle;
  uint32_t IOR_req_vol_handle;
  LinAddr IOR_sgd_lin_phys;
  uint8_t IOR_num_sgds;
  uint8_t IOR_vol_designtr;
  uint16_t IOR_ios_private_1;
  uint32_t IOR_reserved_2[7];
};
static_assert(sizeof(IOR) == 88);

struct IOP {
  LinAddr IOP_physical_dcb;
  LinAddr IOP_original_dcb;
  uint16_t IOP_timer;
  uint16_t IOP_timer_orig;
  uint32_t IOP_calldown_ptr;
  uint32_t IOP_voltrk_ptr;
  uint32_t IOP_criteria_done;  // set by the criteria routine
  uint8_t IOP_reserved[100 - 24];
  IOR IOP_ior;
};
static_assert(offsetof(IOP, IOP_ior) == 100);
static_assert(sizeof(IOP) == 188);

// One scatter/gather descriptor.
struct SGD {
  LinAddr SG_buff_ptr;
  uint32_t SG_buff_size;
};
static_assert(sizeof(SGD) == 8);

}  // namespace rm::platform::vxd
