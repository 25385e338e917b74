#pragma once
// The drives of the Linux path that an ordinary user reaches through udisks2: listed from the
// service without any descriptor, and opened at Run Test with Block.OpenDevice, which asks polkit
// for the user's authorisation. The descriptors it hands out go into the drive table like those
// the direct path opens itself.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "disk/disk_access.h"
#include "disk/linux/udisks_client.h"

namespace rm::disk {

class UdisksDrives {
 public:
  explicit UdisksDrives(std::string sys_block) : sys_block_(std::move(sys_block)) {}
  ~UdisksDrives();
  UdisksDrives(const UdisksDrives&) = delete;
  UdisksDrives& operator=(const UdisksDrives&) = delete;

  // Appends udisks2's whole-disk drives that the kind filter accepts, in name order, each
  // without a descriptor (DeviceHandle -1) until Prepare; each entry's Path is its device node.
  // `only`, when set, must accept the kernel name too. False with the reason in *error when the
  // service cannot be reached.
  bool Enumerate(DiskAccess& disk, const std::function<bool(const std::string& name)>& only,
                 UdisksError* error);
  // Appends the whole-disk drive whose device node is `path` (matched by device number).
  // False with the reason in *why.
  bool AddDevice(DiskAccess& disk, const std::string& path, std::string* why);

  // Whether entry k came from udisks2.
  bool Holds(int32_t k) const;
  // Run Test on entry k: opens it for reading through udisks2 unless already open (its
  // descriptor becomes the entry's DeviceHandle) and, with `write`, for writing, exclusively;
  // each descriptor is checked to be the listed device with the listed geometry, and the
  // writing one to hold still nothing that forbids writing. False with the reason in *why.
  bool Prepare(DiskAccess& disk, int32_t k, bool write, std::string* why);
  // The writing descriptor Prepare opened for entry k, handed over to the caller (who closes
  // it), or -1 when there is none.
  int TakeWriteDescriptor(int32_t k);
  // Forgets every entry and closes the writing descriptors not handed over.
  void Clear();

 private:
  struct Entry {
    bool held = false;
    std::string object_path;
    std::string device;
    uint64_t device_number = 0;
    bool read_only = false;
    int write_fd = -1;
  };
  bool Add(DiskAccess& disk, const UdisksBlock& block);
  // Whether `fd` is the device of entry k with the entry's geometry; the reason in *why if not.
  bool SameDevice(const DiskAccess& disk, int32_t k, int fd, std::string* why) const;

  std::string sys_block_;
  std::array<Entry, MaxDrives + 1> entries_{};
};

// What occupies the device behind `fd`, as libblkid sees it through that descriptor:
// "Partitioned", a signature's type, empty for nothing, "Unknown" when the probe fails.
std::string ProbePartitionInfoFd(int fd);

}  // namespace rm::disk
