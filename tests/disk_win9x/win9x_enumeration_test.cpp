// The drive list of the Windows 95/98 path: the driver's devices tied to the registry, the
// drive-letter rules and every way the start can fail.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/disk_win9x/win9x_fixture.h"
#include "wingen/wingen.h"

namespace rm::test {
namespace {

using sim::FreeSpace;

constexpr w::HKEY kDyn = w::HKEY_DYN_DATA;

std::string DevnodeKey(uint32_t devnode) {
  return "HKEY_DYN_DATA\\Config Manager\\Enum\\" + wingen::LongToHex(devnode);
}

bool Opened(const sim::SimWin9xMachine& m, const std::string& path) {
  const auto& opens = m.RegistryOpens();
  return std::any_of(opens.begin(), opens.end(), [&](const auto& o) { return o.path == path; });
}

using Win9xEnumerationTest = Win9xTest;

TEST_F(Win9xEnumerationTest, ListsTheDevicesTheRegistryTiesToTheSystem) {
  // Device 0: a fixed disk holding C: and D:, whose sector size comes from C:.
  sim::DiskSpec d0 = Disk(0x0000A001);
  machine_->AddSystemDisk(d0, "ESDI\\GENERIC_IDE__DISK_TYPE47_\\MF&CHILD0000", "CD");
  machine_->AddLetter('C', w::DRIVE_FIXED, FreeSpace{8, 1024, 10, 100});
  machine_->AddLetter('D', w::DRIVE_FIXED, FreeSpace{8, 512, 10, 100});
  // Device 1: a CD-ROM drive, refused by the kinds before any registry step.
  machine_->AddSystemDisk(Disk(0x0000B002, vxd::DCB_TYPE_CDROM), "SCSI\\CDROM", "F");
  machine_->AddLetter('F', w::DRIVE_CDROM, FreeSpace{1, 2048, 0, 300});
  // Device 2: no devnode key at all: dropped.
  machine_->Kernel().AddDisk(Disk(0x0000C003));
  // Device 3: no drive letters, and a vendor field that ends in NULs.
  sim::DiskSpec d3 = Disk(0x0000D004);
  d3.vendor = std::string("ODD\0\0\0\0\0", 8);
  machine_->AddSystemDisk(d3, "SCSI\\BLANK", std::nullopt);
  // Device 4: a removable disk E: whose medium holds 2,000 clusters of 64 sectors.
  machine_->AddSystemDisk(Disk(0x0000E005, 2), "SCSI\\ZIP", "E");
  machine_->AddLetter('E', w::DRIVE_REMOVABLE, FreeSpace{64, 512, 5, 2000});

  ASSERT_TRUE(Start());
  EXPECT_TRUE(disk_->IsWin9x);
  ASSERT_EQ(disk_->DriveCount, 3);

  const disk::DriveEntry& c = Entry(1);
  EXPECT_EQ(c.DeviceHandle, 0);
  EXPECT_EQ(c.DevNode, 0x0000A001u);
  EXPECT_EQ(c.PartitionInfo, "CD");
  EXPECT_EQ(c.BytesPerSector, 1024);
  EXPECT_EQ(c.SectorCount, 2048);  // the driver's count: 1 MiB of 512-byte sectors
  EXPECT_FALSE(c.Removable);
  EXPECT_EQ(c.DisplayName, "ROTA    SIMDISK         1.0 ");
  EXPECT_FALSE(disk_->MayWrite(1));

  const disk::DriveEntry& blank = Entry(2);
  EXPECT_EQ(blank.DeviceHandle, 3);  // the dropped device left no gap
  EXPECT_EQ(blank.PartitionInfo, "");
  EXPECT_EQ(blank.BytesPerSector, 512);
  EXPECT_EQ(blank.SectorCount, 2048);
  EXPECT_FALSE(blank.Removable);
  EXPECT_EQ(blank.DisplayName, "ODD");
  EXPECT_TRUE(disk_->MayWrite(2));

  const disk::DriveEntry& zip = Entry(3);
  EXPECT_EQ(zip.DeviceHandle, 4);
  EXPECT_EQ(zip.PartitionInfo, "E");
  EXPECT_EQ(zip.SectorCount, 128000);
  EXPECT_EQ(zip.BytesPerSector, 512);
  EXPECT_TRUE(zip.Removable);
  EXPECT_TRUE(disk_->MayWrite(3));

  // The driver was opened once, as the protocol asks.
  ASSERT_EQ(machine_->Opens().size(), 1u);
  const auto& open = machine_->Opens()[0];
  EXPECT_EQ(open.path, "\\\\.\\DRAVIK");
  EXPECT_EQ(open.access, 0u);
  EXPECT_EQ(open.share, 0u);
  EXPECT_EQ(open.creation, 0u);
  EXPECT_EQ(open.flags, w::FILE_FLAG_DELETE_ON_CLOSE);

  // Count, version, then per device type, size, devnode and identity; the CD-ROM stops at its
  // type. Every query names its device.
  const std::vector<uint32_t> per_device = {vxd::SDRV_GET_DEVICE_TYPE, vxd::SDRV_GET_SECTOR_COUNT,
                                            vxd::SDRV_GET_DEVNODE, vxd::SDRV_GET_IDENTITY};
  std::vector<uint32_t> expected = {vxd::SDRV_GET_DEVICE_COUNT, vxd::SDRV_GET_VERSION};
  std::vector<uint32_t> devices;
  for (uint32_t i = 0; i < 5; ++i) {
    const size_t n = i == 1 ? 1 : per_device.size();
    for (size_t q = 0; q < n; ++q) {
      expected.push_back(per_device[q]);
      devices.push_back(i);
    }
  }
  ASSERT_EQ(machine_->IoCodes(), expected);
  for (size_t q = 2; q < expected.size(); ++q) {
    const auto& in = machine_->IoCalls()[q].in;
    ASSERT_EQ(in.size(), 4u);
    EXPECT_EQ(in[0], devices[q - 2]) << q;
  }
  EXPECT_EQ(machine_->IoCalls()[5].out_size, 100u);

  // The CD-ROM letter was looked at once before the devices; its device never reached the
  // registry; every key was opened with full access and closed again.
  EXPECT_EQ(machine_->Probes(), std::vector<std::string>{"F:\\$$$test.dat"});
  EXPECT_FALSE(Opened(*machine_, DevnodeKey(0x0000B002)));
  EXPECT_TRUE(Opened(*machine_, DevnodeKey(0x0000A001)));
  EXPECT_TRUE(Opened(*machine_, "HKEY_LOCAL_MACHINE\\Enum\\SCSI\\ZIP"));
  for (const auto& o : machine_->RegistryOpens()) EXPECT_EQ(o.access, w::KEY_ALL_ACCESS) << o.path;
  EXPECT_EQ(machine_->OpenKeys(), 0u);
}

// The drive-letter rules for one device with one letter, without the kinds filter.
TEST_F(Win9xEnumerationTest, DriveLetterRules) {
  struct Case {
    const char* what;
    w::UINT drive_type;
    std::optional<FreeSpace> space;
    int64_t sectors;
    int32_t bytes_per_sector;
    bool removable;
  } cases[] = {
      {"fixed disk keeps the driver's count", w::DRIVE_FIXED, FreeSpace{8, 512, 1, 100}, 2048, 512,
       false},
      {"removable: clusters times sectors", w::DRIVE_REMOVABLE, FreeSpace{64, 512, 1, 2000}, 128000,
       512, true},
      {"CD-ROM of 65,535 clusters", w::DRIVE_CDROM, FreeSpace{4, 2048, 0, 65535}, 2202010, 2048,
       false},
      {"CD-ROM of fewer clusters", w::DRIVE_CDROM, FreeSpace{1, 2048, 0, 300000}, 300000, 2048,
       false},
      {"fixed disk whose volume does not answer", w::DRIVE_FIXED, std::nullopt, 2048, 512, false},
      {"empty removable drive", w::DRIVE_REMOVABLE, std::nullopt, 0, 0, true},
      {"empty CD-ROM drive", w::DRIVE_CDROM, std::nullopt, 0, 0, false},
  };
  for (const auto& c : cases) {
    NewMachine();
    machine_->AddSystemDisk(Disk(0x00000042, 2), "SCSI\\ONE", "G");
    machine_->AddLetter('G', c.drive_type, c.space);
    ASSERT_TRUE(Start(false, "")) << c.what;
    ASSERT_EQ(disk_->DriveCount, 1) << c.what;
    EXPECT_EQ(Entry(1).SectorCount, c.sectors) << c.what;
    EXPECT_EQ(Entry(1).BytesPerSector, c.bytes_per_sector) << c.what;
    EXPECT_EQ(Entry(1).Removable, c.removable) << c.what;
    EXPECT_EQ(Entry(1).PartitionInfo, "G") << c.what;
    EXPECT_EQ(machine_->SpaceQueries(), std::vector<char>{'G'}) << c.what;
    // An empty drive stays listed but cannot be run.
    EXPECT_EQ(disk_->HasMedium(1), c.sectors > 0) << c.what;
  }
}

// How the registry ties a device to the system, and every way it fails to.
TEST_F(Win9xEnumerationTest, RegistryKeys) {
  const std::string long_key(200, 'K');  // does not fit the 200-byte buffer with its NUL
  struct Case {
    const char* what;
    std::function<void(sim::SimWin9xMachine&)> set_up;
    bool listed;
    std::string letters;
  } cases[] = {
      {"letters read through the hardware key",
       [](auto& m) {
         m.SetRegistryText(kDyn, "Config Manager\\Enum\\00000042", "HardWareKey",
                           "ROOT\\DISK\\0000");
       },
       true, "H"},
      {"lower-case devnode key names are found too",
       [](auto& m) {
         m.SetRegistryText(kDyn, "config manager\\enum\\00000042", "hardwarekey",
                           "ROOT\\DISK\\0000");
       },
       true, "H"},
      {"no devnode key", [](auto&) {}, false, ""},
      {"no HardWareKey value",
       [](auto& m) { m.AddRegistryKey(kDyn, "Config Manager\\Enum\\00000042"); }, false, ""},
      {"hardware key missing below Enum",
       [](auto& m) {
         m.SetRegistryText(kDyn, "Config Manager\\Enum\\00000042", "HardWareKey", "ROOT\\GONE");
       },
       false, ""},
      {"empty HardWareKey",
       [](auto& m) {
         m.SetRegistryText(kDyn, "Config Manager\\Enum\\00000042", "HardWareKey", "");
       },
       false, ""},
      {"HardWareKey of 200 characters",
       [&](auto& m) {
         m.SetRegistryText(kDyn, "Config Manager\\Enum\\00000042", "HardWareKey", long_key);
         // What a cut key would name: it must never be read.
         m.SetRegistryText(w::HKEY_LOCAL_MACHINE, "Enum\\" + long_key.substr(0, 199),
                           "CurrentDriveLetterAssignment", "Z");
         m.SetRegistryText(w::HKEY_LOCAL_MACHINE, "Enum\\" + long_key.substr(0, 195),
                           "CurrentDriveLetterAssignment", "Z");
       },
       false, ""},
      {"HardWareKey whose Enum path exceeds 200 characters",
       [&](auto& m) {
         m.SetRegistryText(kDyn, "Config Manager\\Enum\\00000042", "HardWareKey",
                           long_key.substr(0, 196));
         m.SetRegistryText(w::HKEY_LOCAL_MACHINE, "Enum\\" + long_key.substr(0, 196),
                           "CurrentDriveLetterAssignment", "Z");
       },
       false, ""},
      {"HardWareKey whose Enum path is exactly 200 characters",
       [&](auto& m) {
         m.SetRegistryText(kDyn, "Config Manager\\Enum\\00000042", "HardWareKey",
                           long_key.substr(0, 195));
         m.SetRegistryText(w::HKEY_LOCAL_MACHINE, "Enum\\" + long_key.substr(0, 195),
                           "CurrentDriveLetterAssignment", "Z");
       },
       true, "Z"},
      {"empty letter value: a blank disk",
       [](auto& m) {
         m.SetRegistryText(kDyn, "Config Manager\\Enum\\00000042", "HardWareKey", "ROOT\\E");
         m.SetRegistryText(w::HKEY_LOCAL_MACHINE, "Enum\\ROOT\\E", "CurrentDriveLetterAssignment",
                           "");
       },
       true, ""},
      {"letter value that fills its whole buffer",
       [](auto& m) {
         m.SetRegistryText(kDyn, "Config Manager\\Enum\\00000042", "HardWareKey", "ROOT\\F");
         m.SetRegistryValue(w::HKEY_LOCAL_MACHINE, "Enum\\ROOT\\F", "CurrentDriveLetterAssignment",
                            std::string(200, 'C'));
       },
       false, ""},
  };
  for (const auto& c : cases) {
    NewMachine();
    machine_->Kernel().AddDisk(Disk(0x00000042));
    machine_->SetRegistryText(w::HKEY_LOCAL_MACHINE, "Enum\\ROOT\\DISK\\0000",
                              "CurrentDriveLetterAssignment", "H");
    machine_->AddLetter('H', w::DRIVE_FIXED, FreeSpace{8, 512, 1, 10});
    machine_->AddLetter('Z', w::DRIVE_FIXED, FreeSpace{8, 512, 1, 10});
    c.set_up(*machine_);
    EXPECT_EQ(Start(), c.listed) << c.what;
    EXPECT_EQ(disk_->DriveCount, c.listed ? 1 : 0) << c.what;
    if (c.listed) {
      EXPECT_EQ(Entry(1).PartitionInfo, c.letters) << c.what;
    }
    for (const auto& o : machine_->RegistryOpens()) {
      EXPECT_LE(o.path.size(), std::string("HKEY_LOCAL_MACHINE\\").size() + 200) << c.what;
    }
    EXPECT_EQ(machine_->OpenKeys(), 0u) << c.what;
  }
}

// Every way the start finds no drive, with the boxes the path shows and what stays open.
TEST_F(Win9xEnumerationTest, StartFailures) {
  const std::string mismatch = "DRAVIK.VXD version mismatch, reinstall your software.";
  struct Case {
    const char* what;
    std::function<void(sim::SimWin9xMachine&)> set_up;
    size_t opens;
    bool driver_stays_loaded;
    bool mismatch_box;
  } cases[] = {
      {"driver file missing", [](auto& m) { m.DriverFilePresent = false; }, 1, false, false},
      {"no device", [](auto&) {}, 1, false, false},
      {"wrong version", [](auto& m) { m.DriverVersion = 258; }, 1, true, true},
      {"OpenVxDHandle not exported", [](auto& m) { m.ExportsOpenVxDHandle = false; }, 0, false,
       false},
      {"only CD-ROM devices",
       [this](auto& m) { m.AddSystemDisk(Disk(0x00000005, vxd::DCB_TYPE_CDROM), "SCSI\\CD", "F"); },
       1, true, false},
  };
  for (const auto& c : cases) {
    NewMachine();
    if (std::string(c.what) != "no device" && std::string(c.what) != "only CD-ROM devices")
      machine_->AddSystemDisk(Disk(0x00000001), "ROOT\\ONE", std::nullopt);
    c.set_up(*machine_);
    EXPECT_FALSE(Start()) << c.what;
    EXPECT_EQ(disk_->DriveCount, 0) << c.what;
    EXPECT_EQ(machine_->Opens().size(), c.opens) << c.what;
    EXPECT_EQ(machine_->DriverLoaded(), c.driver_stays_loaded) << c.what;
    if (c.mismatch_box) {
      ASSERT_EQ(machine_->Boxes().size(), 1u) << c.what;
      EXPECT_EQ(machine_->Boxes()[0].text, mismatch);
      EXPECT_EQ(machine_->Boxes()[0].caption, "Error");
      EXPECT_EQ(machine_->Boxes()[0].type, w::MB_OK);
      EXPECT_EQ(machine_->Boxes()[0].owner, w::HWND{0});
      // Nothing but the count and the version was asked.
      EXPECT_EQ(machine_->IoCodes(),
                (std::vector<uint32_t>{vxd::SDRV_GET_DEVICE_COUNT, vxd::SDRV_GET_VERSION}));
    } else {
      EXPECT_TRUE(machine_->Boxes().empty()) << c.what;
    }
  }
}

// A device beyond the driver's 32-bit sector addresses is listed with its true size.
TEST_F(Win9xEnumerationTest, ListsTheTrueSizeBeyondThirtyTwoBits) {
  sim::DiskSpec big = Disk(0x00000077);
  big.sector_count = (uint64_t{1} << 32) + 12345;
  machine_->AddSystemDisk(big, "ROOT\\BIG", std::nullopt);
  ASSERT_TRUE(Start());
  EXPECT_EQ(Entry(1).SectorCount, (int64_t{1} << 32) + 12345);
}

}  // namespace
}  // namespace rm::test
