#pragma once
// The DeviceIoControl protocol between the program and the sector driver DRAVIK: control codes,
// the 32-byte request record and its status values. Shared by both sides.
#include <cstdint>

namespace rm::platform::vxd {

inline constexpr uint32_t SDRV_GET_DEVICE_COUNT = 1;
inline constexpr uint32_t SDRV_READ = 2;
inline constexpr uint32_t SDRV_GET_DCB_DATA = 3;
inline constexpr uint32_t SDRV_GET_IDENTITY = 4;
inline constexpr uint32_t SDRV_GET_DEVICE_TYPE = 5;
inline constexpr uint32_t SDRV_GET_SECTOR_COUNT = 6;
inline constexpr uint32_t SDRV_GET_DEVNODE = 10;
inline constexpr uint32_t SDRV_WRITE = 11;
inline constexpr uint32_t SDRV_GET_VERSION = 12;
inline constexpr uint32_t SDRV_MAP_BUFFER = 14;
inline constexpr uint32_t SDRV_UNMAP_BUFFER = 15;
inline constexpr uint32_t SDRV_GET_DMD_FLAGS = 16;
inline constexpr uint32_t SDRV_GET_MAX_TRANSFER = 17;

inline constexpr uint32_t SDRV_INTERFACE_VERSION = 0x0103;
inline constexpr uint32_t SDRV_STATUS_PENDING = 255;

// Sizes of the replies and of the driver's own transfer buffer.
inline constexpr uint32_t kDcbDataReplySize = 808;
inline constexpr uint32_t kIdentityReplyMinimum = 100;
inline constexpr uint32_t kIdentitySize = 28;
inline constexpr uint32_t kTransferBufferSize = 65536;

// The request record, eight little-endian 32-bit words in the caller's memory.
struct SectorRequest {
  uint32_t DeviceIndex;
  uint32_t SectorSize;
  uint32_t StartSector;
  uint32_t Count;
  uint32_t Buffer;
  uint32_t Status;
  uint32_t Event;
  uint32_t CopyData;
};
static_assert(sizeof(SectorRequest) == 32);

}  // namespace rm::platform::vxd
