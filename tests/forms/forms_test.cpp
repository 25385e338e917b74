/*
 * Tests the main window Tfm and the results window Tfg by calling their handlers directly and
 * checking the combo items, checkbox states, message boxes and claim counts that follow. Build
 * wires a DiskAccess over a fixed drive list, enumerates it, and only then constructs Tfm and runs
 * FormCreate, so the form sees the enumerated drives. ScriptHost stands in for the user: it
 * records each box and answers questions from a queue. ClaimingPlatform adds a write-claim script
 * and counts claims and releases, so the tests can see when the form asks the platform before a
 * write test.
 */
#include "forms/forms.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "disk/write_check.h"
#include "tests/fixtures/listed/listed_platform.h"

namespace rm::forms {
namespace {

// Offers the drives it was given; transfers are never made here.
using TablePlatform = fixtures::ListedPlatform;

// Records every box and answers questions from a script (No once the script runs out).
class ScriptHost final : public Host {
 public:
  void Pump() override { ++pumps; }
  DialogResult MessageBox(std::string_view text, DialogType type, DialogButtons buttons) override {
    boxes.emplace_back(text);
    types.push_back(type);
    // Ok-only boxes return without touching the script, so the queued answers line up with
    // questions alone.
    if (buttons == DialogButtons::Ok) return DialogResult::Ok;
    // An exhausted script answers No, so an unplanned question declines rather than consents.
    if (answers.empty()) return DialogResult::No;
    const DialogResult r = answers.front();
    answers.pop_front();
    return r;
  }
  int pumps = 0;
  std::vector<std::string> boxes;
  std::vector<DialogType> types;
  std::deque<DialogResult> answers;
};

// The default 1,000,000 sectors of 512 bytes count as a loaded medium;
// RunTestRefusesDrivesWithoutUsableMedium passes other sizes to get a refusal.
disk::DriveEntry Drive(std::string name, std::string info, bool removable,
                       int64_t sectors = 1'000'000, int32_t bps = 512, intptr_t handle = 0) {
  disk::DriveEntry e;
  e.DisplayName = std::move(name);
  e.PartitionInfo = std::move(info);
  e.Removable = removable;
  e.SectorCount = sectors;
  e.BytesPerSector = bps;
  e.DeviceHandle = handle;
  return e;
}

// These texts are compared exactly with host.boxes, so the form's wording must match them
// character for character.
const char* kRefusal = "Write test is only available on non-partitioned (blank) drives!";
const char* kRemovableQ =
    "This is a removable drive.  Write tests will destroy data written on this disk. Continue?";
const char* kBlankQ =
    "Write tests will only be performed on non-partitioned hard drives.  If you have a drive "
    "that is fully partitioned with NTFS, Unix, Linux, or any other non-DOS operating system the "
    "data will be destroyed.  Continue?";

struct MainWindow : ::testing::Test {
  // The order matters: the drives are enumerated before Tfm exists, and the test then reads
  // cbdrive as FormCreate filled it.
  void Build(std::vector<disk::DriveEntry> drives) {
    disk = std::make_unique<disk::DiskAccess>(std::make_unique<TablePlatform>(std::move(drives)));
    disk->EnumerateDrives(true, "02A");
    fm = std::make_unique<Tfm>(*disk, host);
    fm->FormCreate();
  }
  ScriptHost host;
  std::unique_ptr<disk::DiskAccess> disk;
  std::unique_ptr<Tfm> fm;
};

// Item index and SelectedDrive differ by one: item 0 gives SelectedDrive 1 and item 2 gives 3,
// while CurrentDevice takes that drive's handle (11, then 13).
TEST_F(MainWindow, ListsDrivesInTableOrderAndSelectsTheFirst) {
  Build({Drive("PhysicalDrive0 80.0gb", "Partitioned", false, 1, 512, 11),
         Drive("PhysicalDrive1 0.5gb", "", false, 1, 512, 12),
         Drive("E: 0.1gb", "E", true, 1, 512, 13), Drive("CD 0.1gb", "CD", false, 1, 512, 14)});
  EXPECT_EQ(fm->cbdrive.Items,
            (std::vector<std::string>{"(Read Only) Partitioned: PhysicalDrive0 80.0gb",
                                      "(Read/Write) PhysicalDrive1 0.5gb", "(Read/Write) E: 0.1gb",
                                      "(Read Only) CD: CD 0.1gb"}));
  EXPECT_EQ(fm->cbdrive.ItemIndex, 0);
  EXPECT_EQ(disk->SelectedDrive, 1);
  EXPECT_EQ(disk->CurrentDevice, 11);

  fm->cbdrive.ItemIndex = 2;
  fm->cbdriveChange();
  EXPECT_EQ(disk->SelectedDrive, 3);
  EXPECT_EQ(disk->CurrentDevice, 13);
}

TEST_F(MainWindow, WriteTestAsksOrRefusesByDrive) {
  struct Case {
    disk::DriveEntry drive;
    std::deque<DialogResult> answers;
    const char* box;
    bool checked_after;
  } cases[] = {
      {Drive("d", "Partitioned", false), {}, kRefusal, false},
      {Drive("d", "E", true), {DialogResult::Yes}, kRemovableQ, true},
      {Drive("d", "E", true), {DialogResult::No}, kRemovableQ, false},
      {Drive("d", "", false), {DialogResult::Yes}, kBlankQ, true},
      {Drive("d", "", false), {DialogResult::No}, kBlankQ, false},
  };
  for (const auto& c : cases) {
    // Resetting the host makes boxes[0] this case's only box; Build also replaces disk and fm, so
    // no state carries over between cases.
    host = ScriptHost{};
    Build({c.drive});
    host.answers = c.answers;
    // The box is ticked before the click handler runs, the order in which a real click arrives.
    fm->cbwrite.Checked = true;
    fm->cbwriteClick();
    ASSERT_EQ(host.boxes.size(), 1u) << c.box;
    EXPECT_EQ(host.boxes[0], c.box);
    EXPECT_EQ(host.types[0], DialogType::Information);
    EXPECT_EQ(fm->cbwrite.Checked, c.checked_after) << c.box;
  }
}

TEST_F(MainWindow, ChangingDriveUnchecksWriteTestSilently) {
  Build({Drive("a", "", false), Drive("b", "", false)});
  host.answers = {DialogResult::Yes};
  fm->cbwrite.Checked = true;
  fm->cbwriteClick();
  ASSERT_TRUE(fm->cbwrite.Checked);
  fm->cbdrive.ItemIndex = 1;
  fm->cbdriveChange();
  EXPECT_FALSE(fm->cbwrite.Checked);
  // Still one box, the blank-drive question from the tick, so the uncheck on a drive change shows
  // nothing.
  EXPECT_EQ(host.boxes.size(), 1u);
}

// A platform that checks the drive through its write descriptor: each claim answers from a
// script (empty: may be written), and releases are counted.
class ClaimingPlatform final : public fixtures::ListedPlatform, public disk::WriteClaim {
 public:
  using ListedPlatform::ListedPlatform;
  // Returning this makes DiskAccess send its write claims to this platform, where they are
  // scripted and counted.
  disk::WriteClaim* Claims() override { return this; }
  std::string ClaimForWrite(disk::DiskAccess&, int32_t) override {
    ++claims;
    // An empty reason grants the claim.
    if (refusals.empty()) return {};
    std::string why = refusals.front();
    refusals.pop_front();
    return why;
  }
  void ReleaseWrite(disk::DiskAccess&) override { ++releases; }
  std::deque<std::string> refusals;
  int claims = 0;
  int releases = 0;
};

// The desktop program checks the drive again when the write test is ticked and at Run Test; a
// drive that changed is refused with the reason and the box is unchecked. A drive the system
// will not let us write is listed with the reason and never asked about.
TEST_F(MainWindow, WriteTestIsCheckedAgainWhenTickedAndAtRunTest) {
  // The second drive carries a WriteRefusal, so it is listed read-only with that reason in its
  // label.
  auto owned = std::make_unique<ClaimingPlatform>(
      std::vector<disk::DriveEntry>{Drive("a", "", false), [] {
                                      auto e = Drive("b", "", true);
                                      e.WriteRefusal = "write-protected";
                                      return e;
                                    }()});
  ClaimingPlatform& platform = *owned;
  disk = std::make_unique<disk::DiskAccess>(std::move(owned));
  disk->EnumerateDrives(true, "02A");
  fm = std::make_unique<Tfm>(*disk, host);
  fm->FormCreate();
  EXPECT_EQ(fm->cbdrive.Items[1], "(Read Only) write-protected: b");
  bool ran = false;
  fm->RunHandler = [&ran] {
    ran = true;
    return RunOutcome::Completed;
  };

  // Ticked: asked, then claimed; the claim refuses.
  platform.refusals = {"the drive now holds ext4 (it was blank when it was listed)"};
  host.answers = {DialogResult::Yes};
  fm->cbwrite.Checked = true;
  fm->cbwriteClick();
  EXPECT_FALSE(fm->cbwrite.Checked);
  EXPECT_EQ(host.boxes.back(),
            "Write test refused: the drive now holds ext4 (it was blank when it was listed). "
            "Nothing was written.");

  // Ticked again and accepted; at Run Test the drive has changed: no run.
  host.answers = {DialogResult::Yes};
  fm->cbwrite.Checked = true;
  fm->cbwriteClick();
  ASSERT_TRUE(fm->cbwrite.Checked);
  platform.refusals = {"the drive is in use (mounted or held)"};
  EXPECT_EQ(fm->Button2Click(), RunOutcome::NotStarted);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(fm->cbwrite.Checked);
  EXPECT_EQ(host.boxes.back(),
            "Write test refused: the drive is in use (mounted or held). Nothing was written.");
  // Three claims: the refused first tick, the granted second tick, and the refused one at
  // Button2Click.
  EXPECT_EQ(platform.claims, 3);

  // Unchanged drive: the run starts after one more claim; unticking lets the drive go.
  host.answers = {DialogResult::Yes};
  fm->cbwrite.Checked = true;
  fm->cbwriteClick();
  EXPECT_EQ(fm->Button2Click(), RunOutcome::Completed);
  EXPECT_TRUE(ran);
  // Two more claims, one when ticked and one at Button2Click, give 5.
  EXPECT_EQ(platform.claims, 5);
  // Counted relative to this point, since the test does not pin how many releases the earlier
  // refusals caused.
  const int releases = platform.releases;
  fm->cbwrite.Checked = false;
  fm->cbwriteClick();
  EXPECT_EQ(platform.releases, releases + 1);

  // The write-protected drive: refused with its reason, no question, no claim.
  fm->cbdrive.ItemIndex = 1;
  fm->cbdriveChange();
  const size_t boxes = host.boxes.size();
  fm->cbwrite.Checked = true;
  fm->cbwriteClick();
  EXPECT_FALSE(fm->cbwrite.Checked);
  ASSERT_EQ(host.boxes.size(), boxes + 1);
  EXPECT_EQ(host.boxes.back(), "Write test is not available on this drive: it is write-protected.");
  // Still 5 claims: a drive with a listed refusal is turned away before ClaimForWrite is reached.
  EXPECT_EQ(platform.claims, 5);
}

TEST_F(MainWindow, RunTestRefusesDrivesWithoutUsableMedium) {
  // Zero sectors, zero bytes per sector and 700 bytes per sector are each refused with the same
  // box before RunHandler runs.
  for (auto [sectors, bps] : {std::pair<int64_t, int32_t>{0, 512}, {1000, 0}, {1000, 700}}) {
    host = ScriptHost{};
    Build({Drive("a", "", true, sectors, bps)});
    int runs = 0;
    fm->RunHandler = [&] {
      ++runs;
      return RunOutcome::Completed;
    };
    EXPECT_EQ(fm->Button2Click(), RunOutcome::NotStarted);
    EXPECT_EQ(runs, 0);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0], "No media in drive, load media, quit Rotamark, and start again.");
  }
}

TEST_F(MainWindow, RunTestLocksTheWindowDuringTheRunAndPassesTheOutcome) {
  Build({Drive("a", "", false)});
  // RunHandler runs inside Button2Click, so these checks see the window while it is locked.
  fm->RunHandler = [&] {
    EXPECT_FALSE(fm->Button2.Enabled);
    EXPECT_FALSE(fm->cbdrive.Enabled);
    EXPECT_FALSE(fm->cbwrite.Enabled);
    EXPECT_FALSE(fm->cbOsc.Enabled);
    EXPECT_FALSE(fm->cbSizeCheck.Enabled);
    return RunOutcome::EndProgram;
  };
  EXPECT_EQ(fm->Button2Click(), RunOutcome::EndProgram);
  EXPECT_TRUE(fm->Button2.Enabled);
  EXPECT_TRUE(fm->cbdrive.Enabled);
  EXPECT_TRUE(fm->cbwrite.Enabled);
  EXPECT_TRUE(host.boxes.empty());
}

// Height starts at 0; the first option click sets 272, and unticking or ticking another option
// leaves it there.
TEST_F(MainWindow, OptionClicksGrowTheWindowOnceAndForAll) {
  Build({Drive("a", "", false)});
  EXPECT_EQ(fm->Height, 0);
  fm->cbOsc.Checked = true;
  fm->cbOscClick();
  EXPECT_EQ(fm->Height, 272);
  fm->cbOsc.Checked = false;
  fm->cbOscClick();
  fm->cbSizeCheck.Checked = true;
  fm->cbSizeCheckClick();
  EXPECT_EQ(fm->Height, 272);
}

// fm is built over an empty drive list without FormCreate; only its Visible flag matters here as
// the ReturnForm.
TEST(ResultsWindow, ButtonCancelsFirstThenReturns) {
  ScriptHost host;
  disk::DiskAccess disk(std::make_unique<TablePlatform>(std::vector<disk::DriveEntry>{}));
  Tfm fm(disk, host);
  Tfg fg;
  fg.Visible = true;
  fm.Visible = false;
  fg.ReturnForm = &fm;
  fg.Button1Click();
  fg.Button1Click();
  // With the default caption, both clicks only set CancelRequested and leave fg shown and fm
  // hidden.
  EXPECT_TRUE(fg.CancelRequested);
  EXPECT_TRUE(fg.Visible);
  EXPECT_FALSE(fm.Visible);

  // Once the caption reads "&Ok", the button hides fg and shows its ReturnForm.
  fg.Button1.Caption = "&Ok";
  fg.Button1Click();
  EXPECT_FALSE(fg.Visible);
  EXPECT_TRUE(fm.Visible);
}

// After point 0 is deleted, the remaining point moves to index 0 with its label, Y value and
// Series4's colour, clGreen.
TEST(ResultsWindow, SeriesPointsTakeTheSeriesColour) {
  Tfg fg;
  fg.Series4.Add(0, 1.5, "0.0MB");
  fg.Series4.Add(32, 2.5, "33.6MB");
  fg.Series4.Delete(0);
  ASSERT_EQ(fg.Series4.Count(), 1u);
  EXPECT_EQ(fg.Series4.Points[0].PointColor, clGreen);
  EXPECT_EQ(fg.Series4.Points[0].Label, "33.6MB");
  EXPECT_DOUBLE_EQ(fg.Series4.Y(0), 2.5);
}

}  // namespace
}  // namespace rm::forms
