// The Linux path through udisks2, against a mock service on a private system bus: drives listed
// from the service with what it reports, opened at Run Test through Block.OpenDevice, and every
// way that can be refused. Loop devices stand for the drives; the mock opens them as root and
// hands the descriptor over, as udisks2 does once polkit has agreed.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "disk/linux/linux_disk.h"
#include "disk/linux/polkit_agent.h"
#include "disk/linux/sysfs_identity.h"
#include "disk/linux/udisks_drives.h"
#include "tests/fixtures/loop/loop_device.h"
#include "tests/fixtures/udisks/mock_udisks.h"

namespace rm::disk {
namespace {

using fixtures::LoopDevice;
using fixtures::LoopOptions;
using fixtures::MockUdisks;

constexpr int kOpenDirect = 16384;            // O_DIRECT on this architecture
constexpr int kOpenDirectExcl = 16384 | 128;  // O_DIRECT | O_EXCL

// One drive of the mock service, as JSON.
std::string DriveJson(const std::string& name, const std::string& device, uint64_t size,
                      const std::string& extra = {}) {
  struct stat st {};
  const uint64_t number = ::stat(device.c_str(), &st) == 0 && S_ISBLK(st.st_mode) ? st.st_rdev : 0;
  std::string j = R"({"name": ")" + name + R"(", "device": ")" + device + R"(", "size": )" +
                  std::to_string(size) + R"(, "device_number": )" + std::to_string(number);
  if (!extra.empty()) j += ", " + extra;
  return j + "}";
}

std::string Params(const std::vector<std::string>& drives, const std::string& extra = {}) {
  std::string j = R"({"drives": [)";
  for (size_t i = 0; i < drives.size(); ++i) j += (i ? ", " : "") + drives[i];
  j += "]";
  if (!extra.empty()) j += ", " + extra;
  return j + "}";
}

std::unique_ptr<LoopDevice> Loop(int32_t sector_size = 512) {
  LoopOptions opt;
  opt.size = 16 << 20;
  opt.sector_size = sector_size;
  std::string error;
  auto loop = LoopDevice::Create(opt, &error);
  EXPECT_TRUE(loop) << error;
  return loop;
}

// The Linux path that takes the udisks2 route for the named kernel devices only.
std::unique_ptr<DiskAccess> ThroughUdisks(const std::string& name, bool forced = true) {
  LinuxDiskOptions opt;
  opt.force_udisks = forced;
  opt.only = [name](const std::string& n) { return n == name; };
  opt.diagnostic = [](const std::string&) {};
  auto disk = std::make_unique<DiskAccess>(std::make_unique<LinuxDiskPlatform>(opt));
  disk->InitDiskAccess();
  disk->EnumerateDrives(true, "02A");
  return disk;
}

struct AlignedBuffer {
  AlignedBuffer() { data = static_cast<uint8_t*>(std::aligned_alloc(4096, 65536)); }
  ~AlignedBuffer() { std::free(data); }
  uint8_t* data;
};

// This process as the user nobody, outside every group, until the end of the scope.
class AsNobody {
 public:
  AsNobody() {
    groups_.resize(static_cast<size_t>(::getgroups(0, nullptr)));
    ::getgroups(static_cast<int>(groups_.size()), groups_.data());
    ok_ = ::setgroups(0, nullptr) == 0 && ::setegid(65534) == 0 && ::seteuid(65534) == 0;
  }
  ~AsNobody() {
    if (::seteuid(0) != 0 || ::setegid(0) != 0 || ::setgroups(groups_.size(), groups_.data()) != 0)
      std::abort();  // the rest of the tests must not run as nobody
  }
  bool ok() const { return ok_; }

 private:
  std::vector<gid_t> groups_;
  bool ok_ = false;
};

TEST(UdisksList, WholeDisksWithWhatTheServiceReportsOfThem) {
  ROTAMARK_REQUIRE_ROOT();
  auto loop = Loop(4096);
  ASSERT_TRUE(loop);
  std::string error;
  auto mock = MockUdisks::Start(
      Params({DriveJson("a", loop->path(), 16 << 20,
                        R"("model": "Mock SSD 870", "serial": "S6PNNM0T", "ata": true,
                           "rotation": 0)"),
              DriveJson("b", "/dev/mock-usb", 8 << 20,
                        R"("model": "Mock Stick", "serial": "0401AB", "bus": "usb",
                           "removable": true, "partition_table": true, "rotation": 0)"),
              DriveJson("c", "/dev/mock-nvme", 4 << 20,
                        R"("model": "Mock NVMe", "nvme": true, "id_usage": "filesystem",
                           "id_type": "ext4", "rotation": -1)"),
              DriveJson("d", "/dev/mock-cd", 1 << 20, R"("optical": true, "removable": true)")}),
      &error);
  ASSERT_TRUE(mock) << error;

  LinuxDiskOptions opt;
  opt.force_udisks = true;
  opt.only = [&](const std::string& n) { return n == loop->name() || n.rfind("mock-", 0) == 0; };
  DiskAccess disk(std::make_unique<LinuxDiskPlatform>(opt));
  disk.InitDiskAccess();
  ASSERT_TRUE(disk.EnumerateDrives(true, "02A"));
  // In name order; the CD drive (kind 5) is not listed.
  ASSERT_EQ(disk.DriveCount, 3);
  const auto& a = disk.DriveTable[1];
  EXPECT_EQ(a.DisplayName, loop->name() + " 0.0gb");
  EXPECT_EQ(a.BytesPerSector, 4096);  // the device's own sector size, from sysfs
  EXPECT_EQ(a.SectorCount, (16 << 20) / 4096);
  EXPECT_EQ(a.PartitionInfo, "");
  EXPECT_FALSE(a.Removable);
  EXPECT_EQ(a.DeviceHandle, -1);  // nothing opened before Run Test
  EXPECT_EQ(a.Identity.Model, "Mock SSD 870");
  EXPECT_EQ(a.Identity.Serial, "S6PNNM0T");
  EXPECT_EQ(a.Identity.Connection, "SATA");
  EXPECT_EQ(a.Identity.Rotational, 0);
  EXPECT_EQ(DevicePath(disk, 1), loop->path());
  EXPECT_TRUE(ViaUdisks(disk, 1));

  const auto& c = disk.DriveTable[2];
  EXPECT_EQ(c.DisplayName, "mock-nvme 0.0gb");
  EXPECT_EQ(c.PartitionInfo, "ext4");
  EXPECT_EQ(c.Identity.Connection, "NVMe");
  EXPECT_EQ(c.Identity.Rotational, 1);
  const auto& b = disk.DriveTable[3];
  EXPECT_EQ(b.PartitionInfo, "Partitioned");
  EXPECT_TRUE(b.Removable);
  EXPECT_TRUE(disk.MayWrite(3));
  EXPECT_EQ(b.Identity.Connection, "USB");
  EXPECT_EQ(b.SectorCount, (8 << 20) / 512);
}

TEST(UdisksOpen, ReadsAndWritesThroughTheDescriptorsTheServiceHandsOut) {
  ROTAMARK_REQUIRE_ROOT();
  auto loop = Loop();
  ASSERT_TRUE(loop);
  std::vector<uint8_t> pattern(4096);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 13 + 7);
  ASSERT_TRUE(loop->WriteImage(1 << 20, pattern.data(), pattern.size()));
  std::string error;
  auto mock = MockUdisks::Start(Params({DriveJson("x", loop->path(), 16 << 20)}), &error);
  ASSERT_TRUE(mock) << error;

  auto disk = ThroughUdisks(loop->name());
  ASSERT_EQ(disk->DriveCount, 1);
  disk->SelectDrive(1);
  std::string why;
  ASSERT_TRUE(disk->PrepareRun(false, &why)) << why;
  EXPECT_GE(disk->DriveTable[1].DeviceHandle, 0);
  EXPECT_EQ(disk->CurrentDevice, disk->DriveTable[1].DeviceHandle);
  AlignedBuffer buffer;
  disk->MapDataBuffer(buffer.data, 65536);
  ASSERT_TRUE(disk->ReadSectors((1 << 20) / 512, 8, false));
  EXPECT_EQ(0, std::memcmp(buffer.data, pattern.data(), pattern.size()));
  disk->UnmapDataBuffer();
  // A second Run Test reads through the same descriptor: no second request.
  ASSERT_TRUE(disk->PrepareRun(false, &why)) << why;

  // The write test: the service opens it for writing, exclusively.
  ASSERT_TRUE(disk->PrepareRun(true, &why)) << why;
  disk->MapDataBuffer(buffer.data, 65536);
  std::fill(buffer.data, buffer.data + 4096, uint8_t{0x5A});
  ASSERT_TRUE(disk->WriteSectors(2048, 8));
  disk->UnmapDataBuffer();
  const auto back = loop->ReadImage(2048 * 512, 4096);
  ASSERT_TRUE(back);
  EXPECT_TRUE(std::all_of(back->begin(), back->end(), [](uint8_t v) { return v == 0x5A; }));

  const std::string log = mock->Log();
  const std::string read_call = "OpenDevice \"r\" {\"flags\": " + std::to_string(kOpenDirect) + "}";
  const std::string write_call =
      "OpenDevice \"rw\" {\"flags\": " + std::to_string(kOpenDirectExcl) + "}";
  EXPECT_NE(log.find(read_call), std::string::npos) << log;
  EXPECT_EQ(log.find(read_call), log.rfind(read_call)) << "opened for reading twice:\n" << log;
  EXPECT_NE(log.find(write_call), std::string::npos) << log;
}

TEST(UdisksOpen, RefusalsSayWhatHappenedAndNothingIsTransferred) {
  ROTAMARK_REQUIRE_ROOT();
  auto loop = Loop();
  ASSERT_TRUE(loop);
  struct Case {
    const char* what;
    std::string drive_extra;
    std::string service_extra;
    bool write;
    bool remove;  // the device disappears between listing and Run Test
    std::string expected;
  };
  const std::string dev = loop->path();
  const std::vector<Case> cases = {
      {"polkit refuses", "", R"("auth": "refuse")", false, false,
       "Not authorised to open " + dev + " for reading"},
      {"the user dismisses", "", R"("auth": "dismiss")", false, false,
       "The authorisation to open " + dev + " for reading was dismissed."},
      {"the service refuses the mode", R"("refuse_modes": ["rw"])", "", true, false,
       "udisks2 refused to open " + dev + " for writing: Error opening device"},
      {"a read-only device is never written", R"("read_only": true)", "", true, false,
       dev + " is read-only: the write test cannot write on it."},
      {"the device is gone", "", "", false, true, dev + " is no longer there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto mock = MockUdisks::Start(
        Params({DriveJson("x", dev, 16 << 20, c.drive_extra)}, c.service_extra), &error);
    ASSERT_TRUE(mock) << error;
    auto disk = ThroughUdisks(loop->name());
    ASSERT_EQ(disk->DriveCount, 1);
    disk->SelectDrive(1);
    if (c.remove) {
      ASSERT_TRUE(mock->RemoveObject("/org/freedesktop/UDisks2/block_devices/x", &error)) << error;
    }
    std::string why;
    EXPECT_FALSE(disk->PrepareRun(c.write, &why));
    EXPECT_NE(why.find(c.expected), std::string::npos) << why;
    // No writing descriptor came out of it; a refused read leaves the drive unopened.
    AlignedBuffer buffer;
    disk->MapDataBuffer(buffer.data, 65536);
    EXPECT_FALSE(disk->WriteSectors(0, 1));
    if (!c.write) {
      EXPECT_FALSE(disk->ReadSectors(0, 1, false));
    }
    disk->UnmapDataBuffer();
    if (c.write) {
      // The service is asked for writing only where the drive is not known to be read-only.
      EXPECT_EQ(mock->Log().find("OpenDevice \"rw\"") != std::string::npos,
                c.drive_extra.find("refuse_modes") != std::string::npos);
    }
  }
}

TEST(UdisksOpen, WriteRefusedWhenSomethingWasPutOnTheDriveSinceItWasListed) {
  ROTAMARK_REQUIRE_ROOT();
  auto loop = Loop();
  ASSERT_TRUE(loop);
  std::string error;
  auto mock = MockUdisks::Start(Params({DriveJson("x", loop->path(), 16 << 20)}), &error);
  ASSERT_TRUE(mock) << error;
  auto disk = ThroughUdisks(loop->name());
  ASSERT_EQ(disk->DriveCount, 1);
  ASSERT_TRUE(disk->MayWrite(1));  // listed blank
  ASSERT_TRUE(fixtures::RunTool({"mkfs.ext4", "-q", "-F", loop->path()}));
  disk->SelectDrive(1);
  std::string why;
  EXPECT_FALSE(disk->PrepareRun(true, &why));
  EXPECT_NE(why.find("is not blank any more (ext4)"), std::string::npos) << why;
}

// As an ordinary user the direct path may open nothing; udisks2 stands in, or the reason for
// finding nothing names what is missing.
TEST(UdisksFallback, AnOrdinaryUserGetsTheServicesDrivesOrTheReasonWhyNot) {
  ROTAMARK_REQUIRE_ROOT();
  auto loop = Loop();
  ASSERT_TRUE(loop);
  std::vector<uint8_t> pattern(512, 0xC3);
  ASSERT_TRUE(loop->WriteImage(0, pattern.data(), pattern.size()));
  std::string error;
  {
    auto mock = MockUdisks::Start(
        Params({DriveJson("x", loop->path(), 16 << 20, R"("model": "M", "serial": "S")")}), &error);
    ASSERT_TRUE(mock) << error;
    AsNobody nobody;
    ASSERT_TRUE(nobody.ok());
    auto disk = ThroughUdisks(loop->name(), false);
    ASSERT_EQ(disk->DriveCount, 1);
    EXPECT_EQ(disk->DriveTable[1].Identity.Serial, "S");
    disk->SelectDrive(1);
    std::string why;
    ASSERT_TRUE(disk->PrepareRun(false, &why)) << why;
    AlignedBuffer buffer;
    disk->MapDataBuffer(buffer.data, 65536);
    ASSERT_TRUE(disk->ReadSectors(0, 1, false));
    EXPECT_EQ(buffer.data[0], 0xC3);
    disk->UnmapDataBuffer();
  }
  struct Case {
    const char* what;
    bool service;
    std::string reason;
  };
  for (const Case& c : {Case{"no udisks2 on the bus", false, "udisks2 is not available"},
                        Case{"udisks2 lists nothing", true, "udisks2 lists no drive either"}}) {
    SCOPED_TRACE(c.what);
    auto mock =
        c.service ? MockUdisks::Start(Params({}), &error) : MockUdisks::StartBusOnly(&error);
    ASSERT_TRUE(mock) << error;
    AsNobody nobody;
    ASSERT_TRUE(nobody.ok());
    auto disk = ThroughUdisks(loop->name(), false);
    EXPECT_EQ(disk->DriveCount, 0);
    const std::string why = NoDriveReason(*disk);
    EXPECT_NE(why.find("Permission denied"), std::string::npos) << why;
    EXPECT_NE(why.find("not a member of group disk"), std::string::npos) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

TEST(NoDriveReason, NoBlockDeviceAtAll) {
  const std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("rm-empty-sys-" + std::to_string(::getpid()));
  std::filesystem::create_directories(empty);
  LinuxDiskOptions opt;
  opt.sys_block = empty.string();
  DiskAccess disk(std::make_unique<LinuxDiskPlatform>(opt));
  disk.InitDiskAccess();
  EXPECT_FALSE(disk.EnumerateDrives(true, "02A"));
  EXPECT_NE(NoDriveReason(disk).find("shows no disk"), std::string::npos) << NoDriveReason(disk);
  std::filesystem::remove_all(empty);
}

// Identity from a made-up sysfs tree: each kind of device where the kernel puts it.
TEST(SysfsIdentity, ModelSerialConnectionAndRotation) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("rm-sysfs-" + std::to_string(::getpid()));
  const auto put = [&](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  };
  struct Dev {
    std::string name, device_dir;  // where the device sits in the tree
  };
  const std::vector<Dev> devs = {
      {"sda", "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda"},
      {"sdb",
       "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb"},
      {"nvme0n1", "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1"},
      {"vda", "devices/pci0000:00/0000:00:02.0/virtio1/block/vda"},
  };
  for (const auto& d : devs) {
    fs::create_directories(root / d.device_dir / "queue");
    fs::create_directories(root / "block");
    fs::create_symlink(root / d.device_dir, root / "block" / d.name);
  }
  const fs::path sda = root / devs[0].device_dir;
  put(sda / "device" / "model", "Samsung SSD 870 EVO 1TB \n");
  put(sda / "device" / "vendor", "ATA     \n");
  // Unit serial number page: header, length 8, the serial.
  put(sda / "device" / "vpd_pg80", std::string("\x00\x80\x00\x08S6PNNM0T", 12));
  put(sda / "queue" / "rotational", "0\n");
  const fs::path sdb = root / devs[1].device_dir;
  put(sdb / "device" / "model", "Ultra           \n");
  put(sdb / "device" / "vendor", "SanDisk \n");
  put(sdb / "queue" / "rotational", "1\n");
  const fs::path nvme = root / devs[2].device_dir;
  put(nvme / "device" / "model", "WD_BLACK SN850X 2000GB\n");
  put(nvme / "device" / "serial", "  23101M801234  \n");
  put(nvme / "queue" / "rotational", "0\n");

  const std::string sys = (root / "block").string();
  struct Expect {
    std::string name, model, serial, connection;
    int rotational;
  };
  for (const Expect& e : {Expect{"sda", "Samsung SSD 870 EVO 1TB", "S6PNNM0T", "SATA", 0},
                          Expect{"sdb", "SanDisk Ultra", "", "USB", 1},
                          Expect{"nvme0n1", "WD_BLACK SN850X 2000GB", "23101M801234", "NVMe", 0},
                          Expect{"vda", "", "", "virtio", -1}}) {
    SCOPED_TRACE(e.name);
    const DriveIdentity id = SysfsIdentity(sys, e.name);
    EXPECT_EQ(id.Model, e.model);
    EXPECT_EQ(id.Serial, e.serial);
    EXPECT_EQ(id.Connection, e.connection);
    EXPECT_EQ(id.Rotational, e.rotational);
  }
  EXPECT_TRUE(SysfsIdentity(sys, "sdz").Empty());
  fs::remove_all(root);
}

// The console program's authentication agent: started for this very process only when a
// terminal can answer, told to report its registration, waited for, and ended with the program.
// A stand-in for pkttyagent records its arguments, "registers" by closing the descriptor and
// waits to be ended.
TEST(TextAuthAgent, RunsForThisProcessWhileATerminalCanAnswer) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("rm-agent-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path agent_program = dir / "agent", args = dir / "args";
  std::ofstream(agent_program) << "#!/bin/bash\necho \"$@\" > " << args.string()
                               << "\neval \"exec $4>&-\"\nexec sleep 60\n";
  fs::permissions(agent_program, fs::perms::owner_all);

  // Standard input not a terminal: nobody could answer, no agent.
  const int saved_stdin = ::dup(STDIN_FILENO);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(::dup2(null_fd, STDIN_FILENO), 0);
  EXPECT_EQ(TextAuthAgent::Start(agent_program.string()), nullptr);
  EXPECT_FALSE(fs::exists(args));

  // On a terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(::dup2(terminal, STDIN_FILENO), 0);
  pid_t agent_pid = 0;
  {
    auto agent = TextAuthAgent::Start(agent_program.string());
    ASSERT_NE(agent, nullptr);
    agent_pid = agent->pid();
    EXPECT_EQ(::kill(agent_pid, 0), 0);  // still running once registered
    std::ifstream in(args);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line.rfind("--process " + std::to_string(::getpid()) + " --notify-fd ", 0), 0u)
        << line;
    EXPECT_NE(line.find(" --fallback"), std::string::npos) << line;
  }
  EXPECT_NE(::kill(agent_pid, 0), 0);  // ended and reaped with its holder
  // An agent that cannot register (here: ends at once) gives none.
  EXPECT_EQ(TextAuthAgent::Start("/bin/false"), nullptr);

  ::dup2(saved_stdin, STDIN_FILENO);
  for (int fd : {saved_stdin, null_fd, terminal, master}) ::close(fd);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace rm::disk
