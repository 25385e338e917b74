// The Windows NT family drive list, on a simulated NT machine.
#include <string>
#include <vector>

#include "tests/disk_nt/nt_machine_fixture.h"

namespace rm::disk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const w::DWORD kReadWrite = w::GENERIC_READ | w::GENERIC_WRITE;
const w::DWORD kShareReadWrite = w::FILE_SHARE_READ | w::FILE_SHARE_WRITE;

// Drive numbers 0 and 2 exist and 1 does not, yet the list holds them as entries 1 and 2. The
// names show decimal gigabytes to one place: 16,514,064 sectors × 512 = 8,455,200,768 bytes, which
// shows as 8.5gb.
TEST_F(NtMachineTest, MissingDriveNumbersLeaveNoGap) {
  machine_.AddPhysicalDrive(0, ChsDrive(16383, 16, 63));  // 8,455,200,768 bytes
  machine_.AddPhysicalDrive(2, ChsDrive(77545, 16, 63));  // 40,020,664,320 bytes

  ASSERT_TRUE(Start());
  EXPECT_THAT(Names(), ElementsAre("PhysicalDrive0 8.5gb", "PhysicalDrive2 40.0gb"));
  EXPECT_EQ(Entry(1).SectorCount, 16'514'064);
  EXPECT_EQ(Entry(2).SectorCount, 78'165'360);
  for (int k = 1; k <= 2; ++k) {
    EXPECT_EQ(Entry(k).BytesPerSector, 512);
    EXPECT_FALSE(Entry(k).Removable);
    EXPECT_THAT(Entry(k).PartitionInfo, IsEmpty());
  }
  // The list opens physical drives under the upper-case PHYSICALDRIVE name, so a lookup under any
  // other spelling would find nothing.
  EXPECT_EQ(w::HANDLE{Entry(2).DeviceHandle}, HandleOpenedFor("\\\\.\\PHYSICALDRIVE2"));
  // Starting the layer leaves the machine's error mode at SEM_FAILCRITICALERRORS.
  EXPECT_EQ(machine_.ErrorMode(), w::SEM_FAILCRITICALERRORS);

  // Every physical number is tried, read-write and shared, as an existing device.
  int physical_tries = 0;
  for (const auto& call : machine_.Opens()) {
    // rfind from position 0 works as a prefix test, so drive letters and other paths are skipped.
    if (call.path.rfind("\\\\.\\PHYSICALDRIVE", 0) != 0) continue;
    ++physical_tries;
    EXPECT_EQ(call.access, kReadWrite);
    EXPECT_EQ(call.share, kShareReadWrite);
    EXPECT_EQ(call.creation, w::OPEN_EXISTING);
    EXPECT_EQ(call.flags, 0u);
  }
  // Every number from 0 to 63 is tried, including those with no drive behind them.
  EXPECT_EQ(physical_tries, 64);
}

// One drive of each kind: a partitioned disk, an empty floppy drive, a removable disk with a FAT
// partition behind E:, a CD-ROM behind F:, and letters of other types that are never opened.
class NtKindsTest : public NtMachineTest {
 protected:
  void SetUp() override {
    auto disk = ChsDrive(16383, 16, 63);
    // One typed partition entry is enough for the disk to be shown as Partitioned.
    disk->partition_types = {7};
    machine_.AddPhysicalDrive(0, disk);
    auto empty_floppy = std::make_shared<sim::SimDrive>();
    machine_.AddFloppy('A', empty_floppy);
    machine_.AddLetter('C', w::DRIVE_FIXED, disk);
    // A remote letter for the same disk; the test expects it never to be opened.
    machine_.AddLetter('D', w::DRIVE_REMOTE, disk);
    // 196,608 × 512 bytes is about 0.1 decimal gigabytes, hence "Removable 0.1gb".
    auto zip = sim::MakeDrive(196'608, 512, w::RemovableMedia);  // 100,663,296 bytes
    zip->partition_types = {6};
    machine_.AddLetter('E', w::DRIVE_REMOVABLE, zip);
    machine_.AddLetter('F', w::DRIVE_CDROM, sim::MakeDrive(333'000, 2048, w::RemovableMedia));
  }
};

TEST_F(NtKindsTest, ListsDiskFloppyAndRemovableButNotCdRom) {
  // The list is restricted to the kinds in "02A". The CD-ROM is not among them, so it drops out
  // after being opened.
  ASSERT_TRUE(Start(true, "02A"));
  EXPECT_THAT(Names(), ElementsAre("PhysicalDrive0 8.5gb", "Floppy Drive", "Removable 0.1gb"));

  EXPECT_EQ(Entry(1).PartitionInfo, "Partitioned");
  EXPECT_FALSE(Entry(1).Removable);
  // The partitioned disk is not writable.
  EXPECT_FALSE(disk_->MayWrite(1));

  EXPECT_EQ(Entry(2).SectorCount, 0);
  EXPECT_EQ(Entry(2).BytesPerSector, 0);
  EXPECT_TRUE(Entry(2).Removable);
  EXPECT_THAT(Entry(2).PartitionInfo, IsEmpty());
  // The empty floppy drive is still listed, but it has no size, no sector size and no medium.
  EXPECT_FALSE(disk_->HasMedium(2));

  EXPECT_EQ(Entry(3).PartitionInfo, "E");
  EXPECT_TRUE(Entry(3).Removable);
  EXPECT_EQ(Entry(3).SectorCount, 196'608);
  // Despite its FAT partition, the removable disk stays writable. Its PartitionInfo holds the
  // letter, not "Partitioned".
  EXPECT_TRUE(disk_->MayWrite(3));

  // The CD-ROM was opened, refused and closed at once.
  const w::HANDLE cd = HandleOpenedFor("\\\\.\\F:");
  ASSERT_NE(cd, w::INVALID_HANDLE_VALUE);
  EXPECT_EQ(machine_.CloseCount(cd), 1);
  // Three handles stay open, one for each listed entry; the refused CD-ROM's handle is not among
  // them.
  EXPECT_EQ(machine_.OpenHandleCount(), 3u);

  // Letters are opened read-only and shared for reading; other drive types not at all.
  for (const char* path : {"\\\\.\\E:", "\\\\.\\F:"}) {
    for (const auto& call : machine_.Opens()) {
      if (call.path != path) continue;
      EXPECT_EQ(call.access, w::GENERIC_READ) << path;
      EXPECT_EQ(call.share, w::FILE_SHARE_READ) << path;
    }
  }
  EXPECT_EQ(HandleOpenedFor("\\\\.\\C:"), w::INVALID_HANDLE_VALUE);
  EXPECT_EQ(HandleOpenedFor("\\\\.\\D:"), w::INVALID_HANDLE_VALUE);
  // HandleOpenedFor cannot tell a failed open from no open at all. This loop proves that C: was
  // never even tried.
  for (const auto& call : machine_.Opens()) EXPECT_NE(call.path, "\\\\.\\C:");
}

TEST_F(NtKindsTest, UnrestrictedListsCdRomUnderItsLetter) {
  // Unrestricted, with no kinds given, the CD-ROM is kept as a fourth entry: 333,000 × 2048 bytes
  // gives "0.7gb".
  ASSERT_TRUE(Start(false, ""));
  EXPECT_THAT(Names(), ElementsAre("PhysicalDrive0 8.5gb", "Floppy Drive", "Removable 0.1gb",
                                   "Drive 0.7gb"));
  EXPECT_EQ(Entry(4).PartitionInfo, "F");
  EXPECT_TRUE(Entry(4).Removable);
  EXPECT_EQ(Entry(4).BytesPerSector, 2048);
  EXPECT_EQ(machine_.OpenHandleCount(), 4u);
}

TEST_F(NtMachineTest, NothingListedGivesFalse) {
  auto guarded = ChsDrive(16383, 16, 63);
  guarded->deny_write_access = true;  // a user who may not open drives for writing
  machine_.AddPhysicalDrive(0, guarded);
  machine_.AddLetter('F', w::DRIVE_CDROM, sim::MakeDrive(1000, 2048));

  // The only physical drive refuses read-write opening, and the CD-ROM is outside the kinds. With
  // an empty table, EnumerateDrives returns false and keeps no handle.
  EXPECT_FALSE(Start(true, "02A"));
  EXPECT_EQ(disk_->DriveCount, 0);
  EXPECT_EQ(machine_.OpenHandleCount(), 0u);
}

// Each case is one drive. Its partition entries give the types, and layout_fails makes the layout
// query fail.
TEST_F(NtMachineTest, PartitionStateFromTheLayout) {
  std::vector<uint8_t> typed_after_fourteen(20, 0);
  typed_after_fourteen[17] = 0x0B;
  std::vector<uint8_t> beyond_any_buffer(5000, 0);

  struct Case {
    const char* what;
    std::vector<uint8_t> types;
    bool layout_fails;
    std::string expected;
  } cases[] = {
      {"typed fourth entry", {0, 0, 0, 7}, false, "Partitioned"},
      {"untyped entries", {0, 0, 0, 0}, false, ""},
      {"no entries", {}, false, ""},
      {"typed entry beyond 14", typed_after_fourteen, false, "Partitioned"},
      {"20 untyped entries read completely", std::vector<uint8_t>(20, 0), false, ""},
      {"more entries than any buffer", beyond_any_buffer, false, "Partitioned"},
      {"layout query fails", {}, true, "Partitioned"},
  };
  // Drives take physical numbers 0 to 6 in case order. Entry k therefore matches cases[k - 1],
  // because the list runs in number order.
  int n = 0;
  for (const auto& c : cases) {
    auto drive = ChsDrive(1024, 16, 63);
    drive->partition_types = c.types;
    drive->layout_fails = c.layout_fails;
    // A layout too large to read in full is shown as Partitioned, the same as a failed query, even
    // though all its entries are untyped.
    machine_.AddPhysicalDrive(n++, drive);
  }
  // A removable physical drive without its medium: no size, nothing to read, blank.
  auto empty = std::make_shared<sim::SimDrive>();
  machine_.AddPhysicalDrive(n, empty);

  ASSERT_TRUE(Start());
  ASSERT_EQ(disk_->DriveCount, n + 1);
  for (int k = 1; k <= n; ++k)
    EXPECT_EQ(Entry(k).PartitionInfo, cases[k - 1].expected) << cases[k - 1].what;
  EXPECT_THAT(Entry(n + 1).PartitionInfo, IsEmpty());
  EXPECT_EQ(Entry(n + 1).SectorCount, 0);
  // Without a medium the name has no size suffix.
  EXPECT_EQ(Entry(n + 1).DisplayName, "PhysicalDrive7");
}

// These sizes lie past 32-bit sector counts or byte sizes: 2,147,483,648 × 512 bytes shows as
// 1099.5gb, and 486,401 × 255 × 63 = 7,814,032,065 sectors. None of them may be cut short.
TEST_F(NtMachineTest, LargeDrivesKeepTheirSize) {
  struct Case {
    int64_t cylinders;
    uint32_t heads, sectors, bytes_per_sector;
    int64_t sector_count;
    std::string name;
  } cases[] = {
      {2'147'483'648, 1, 1, 512, 2'147'483'648, "PhysicalDrive0 1099.5gb"},
      {486'401, 255, 63, 512, 7'814'032'065, "PhysicalDrive1 4000.8gb"},
      {4'294'967'296, 1, 1, 512, 4'294'967'296, "PhysicalDrive2 2199.0gb"},
      {976'754'646, 1, 1, 4096, 976'754'646, "PhysicalDrive3 4000.8gb"},
  };
  int n = 0;
  for (const auto& c : cases)
    machine_.AddPhysicalDrive(n++, ChsDrive(c.cylinders, c.heads, c.sectors, c.bytes_per_sector));

  ASSERT_TRUE(Start());
  ASSERT_EQ(disk_->DriveCount, n);
  for (int k = 1; k <= n; ++k) {
    const auto& c = cases[k - 1];
    EXPECT_EQ(Entry(k).SectorCount, c.sector_count) << c.name;
    EXPECT_EQ(Entry(k).BytesPerSector, static_cast<int32_t>(c.bytes_per_sector)) << c.name;
    EXPECT_EQ(Entry(k).DisplayName, c.name);
    EXPECT_TRUE(disk_->HasMedium(k)) << c.name;
  }
}

// 64 physical drives fill the table before the floppy and removable letters come up. Each drive
// has 2048 sectors, 1 MiB, which shows as "0.0gb".
TEST_F(NtMachineTest, SixtyFifthCandidateIsNeverStored) {
  for (int n = 0; n < 64; ++n) machine_.AddPhysicalDrive(n, sim::MakeDrive(2048));
  machine_.AddFloppy('A', sim::MakeDrive(2880));
  machine_.AddLetter('E', w::DRIVE_REMOVABLE, sim::MakeDrive(2048));

  ASSERT_TRUE(Start());
  EXPECT_EQ(disk_->DriveCount, MaxDrives);
  // The 64 physical drives listed in number order fill all MaxDrives slots, so the last slot holds
  // PhysicalDrive63.
  EXPECT_EQ(Entry(MaxDrives).DisplayName, "PhysicalDrive63 0.0gb");
  // The candidates beyond the table were opened and closed at once.
  for (const char* path : {"\\\\.\\A:", "\\\\.\\E:"}) {
    const w::HANDLE h = HandleOpenedFor(path);
    ASSERT_NE(h, w::INVALID_HANDLE_VALUE) << path;
    EXPECT_EQ(machine_.CloseCount(h), 1) << path;
  }
  // Only the table's entries keep handles; the letters that found no room released theirs.
  EXPECT_EQ(machine_.OpenHandleCount(), 64u);

  disk_->CloseDrives();
  EXPECT_EQ(machine_.OpenHandleCount(), 0u);
  // BadCloses counts closes of handles that were not open. Zero means nothing was closed twice or
  // closed while invalid.
  EXPECT_EQ(machine_.BadCloses(), 0);
}

TEST_F(NtMachineTest, CloseDrivesClosesEveryHandleOnce) {
  machine_.AddPhysicalDrive(0, sim::MakeDrive(4096));
  machine_.AddPhysicalDrive(3, sim::MakeDrive(4096));
  machine_.AddFloppy('B', sim::MakeDrive(2880));
  machine_.AddLetter('G', w::DRIVE_REMOVABLE, sim::MakeDrive(4096));
  ASSERT_TRUE(Start());
  ASSERT_EQ(disk_->DriveCount, 4);
  std::vector<w::HANDLE> handles;
  for (int k = 1; k <= 4; ++k) handles.push_back(w::HANDLE{Entry(k).DeviceHandle});

  disk_->CloseDrives();
  // If the destructor closed the handles again, CloseCount would reach 2.
  disk_.reset();  // the destructor must not close them again
  for (w::HANDLE h : handles) EXPECT_EQ(machine_.CloseCount(h), 1);
  EXPECT_EQ(machine_.OpenHandleCount(), 0u);
  EXPECT_EQ(machine_.BadCloses(), 0);
}

// Stands in for the Windows 95/98 path: lists one drive and records the calls it receives.
class RecordingPath final : public DiskPlatform {
 public:
  // Keeps a reference to the caller's vector, which must outlive this object.
  explicit RecordingPath(std::vector<std::string>* calls) : calls_(*calls) {}
  bool InitDiskAccess(DiskAccess&) override {
    calls_.push_back("init");
    return true;
  }
  void EnumerateDrives(DiskAccess& disk) override {
    calls_.push_back("enumerate");
    DriveEntry e;
    e.DisplayName = "driver device 0";
    e.SectorCount = 100;
    e.BytesPerSector = 512;
    disk.AddDrive(e);
  }
  void CloseDrives(DiskAccess&) override { calls_.push_back("close"); }
  bool ReadSectors(const DiskAccess&, const SectorTransfer&, TransferFault&) override {
    calls_.push_back("read");
    return true;
  }
  bool WriteSectors(const DiskAccess&, const SectorTransfer&, TransferFault&) override {
    calls_.push_back("write");
    return true;
  }
  void MapDataBuffer(const DiskAccess&, void*, int32_t) override { calls_.push_back("map"); }
  void UnmapDataBuffer(const DiskAccess&) override { calls_.push_back("unmap"); }
  // The flags value and the -1 maximum below are returned unchanged, so the test can tell they
  // came from this path.
  uint32_t GetDriveFlags(const DiskAccess&) override {
    calls_.push_back("flags");
    return 4;
  }
  int32_t GetMaxTransfer(const DiskAccess&) override {
    calls_.push_back("max");
    return -1;
  }

 private:
  std::vector<std::string>& calls_;
};

TEST_F(NtMachineTest, PlatformIdDecidesTheFamily) {
  machine_.AddPhysicalDrive(0, sim::MakeDrive(4096));
  struct Case {
    w::DWORD platform_id;
    bool win9x;
  } cases[] = {{w::VER_PLATFORM_WIN32_NT, false},
               {w::VER_PLATFORM_WIN32_WINDOWS, true},
               {w::VER_PLATFORM_WIN32s, false}};
  // Each case builds a fresh layer; Start's result is not checked, because a Windows 95/98 start
  // without its path lists nothing.
  for (const auto& c : cases) {
    // Win32s counts as NT here, not as Windows 95/98.
    machine_.SetVersion(c.platform_id, 4, 10, 1998);
    Start();
    EXPECT_EQ(disk_->IsWin9x, c.win9x) << c.platform_id;
    disk_.reset();
  }
}

// On Windows 95/98 with no factory for its path, nothing is opened through the NT calls, and the
// list is empty.
TEST_F(NtMachineTest, Win9xWithoutItsPathListsNothing) {
  machine_.SetVersion(w::VER_PLATFORM_WIN32_WINDOWS, 4, 10, 1998);
  machine_.AddPhysicalDrive(0, sim::MakeDrive(4096));
  EXPECT_FALSE(Start());
  EXPECT_TRUE(disk_->IsWin9x);
  EXPECT_THAT(machine_.Opens(), IsEmpty());
}

TEST_F(NtMachineTest, Win9xPathTakesOverEveryOperation) {
  machine_.SetVersion(w::VER_PLATFORM_WIN32_WINDOWS, 4, 0, 950);
  machine_.AddPhysicalDrive(0, sim::MakeDrive(4096));
  std::vector<std::string> calls;
  w::Win32Api* given = nullptr;
  // The factory receives the machine's Win32 API and returns the path that replaces the NT one.
  ASSERT_TRUE(Start(true, "02A", [&](w::Win32Api& api) {
    given = &api;
    return std::make_unique<RecordingPath>(&calls);
  }));
  EXPECT_EQ(given, &machine_);
  EXPECT_THAT(machine_.Opens(), IsEmpty());
  EXPECT_THAT(Names(), ElementsAre("driver device 0"));
  // The call list below holds a single "init", which proves this second start was ignored.
  disk_->InitDiskAccess();  // a second start of the layer does nothing

  disk_->SelectDrive(1);
  uint8_t buffer[512];
  disk_->MapDataBuffer(buffer, sizeof buffer);
  EXPECT_EQ(disk_->GetDriveFlags(), 4u);
  EXPECT_EQ(disk_->GetMaxTransfer(), -1);
  EXPECT_TRUE(disk_->ReadSectors(0, 1, false));
  EXPECT_TRUE(disk_->WriteSectors(0, 1));
  disk_->UnmapDataBuffer();
  disk_->CloseDrives();
  EXPECT_THAT(calls, ElementsAre("init", "enumerate", "map", "flags", "max", "read", "write",
                                 "unmap", "close"));
  // Every read and write went to the recording path, so the machine saw no transfer.
  EXPECT_EQ(machine_.Transfers(), 0);
}

}  // namespace
}  // namespace rm::disk
