/*
 * Builds the main window and the results window as plain data and carries out their handlers
 * against the disk layer and the host. FormCreate fills the drive list, where list entry i stands
 * for drive i + 1. Checking the write box asks the user and claims the drive, and changing the
 * drive unchecks the box. Run Test checks the drive again, prepares it and calls RunHandler while
 * the controls are locked. Tfg holds three charts over four series, and its button first cancels a
 * run and then returns to ReturnForm.
 */
#include "forms/forms.h"

#include <utility>

#include "disk/write_check.h"

namespace rm::forms {

void Series::Delete(size_t index) {
  // An index past the end is ignored, while SetY and Y go through at() and throw on one.
  if (index < Points.size()) Points.erase(Points.begin() + static_cast<std::ptrdiff_t>(index));
}

size_t Series::Add(double x, double y, std::string label) {
  // The point takes the series' colour as it is now, so a later change of SeriesColor leaves
  // points already added in the old colour.
  Points.push_back(ChartPoint{x, y, std::move(label), SeriesColor});
  return Points.size() - 1;
}

namespace {

Font LinkFont() {
  Font f;
  f.FontColor = clBlue;
  return f;
}

Font ResultFont() {
  Font f;
  f.Height = -13;
  f.FontColor = clRed;
  return f;
}

}  // namespace

Tfm::Tfm(disk::DiskAccess& disk, Host& host) : disk_(disk), host_(host) {
  Caption = kProgramCaption;
  ClientWidth = 365;
  ClientHeight = 191;

  // Only the bounds are set here; FormCreate fills the items once the drive table is complete.
  cbdrive.Bounds = {8, 23, 264, 21};
  Button2 = {{285, 20, 75, 25}, "Run Test", true, true, true};
  cbwrite = {{8, 51, 260, 17}, "Enable write test"};
  // Both option boxes sit at Top 215, below the designed client height of 191, so they stay out of
  // view until GrowForOptions makes the window taller.
  cbSizeCheck = {{140, 215, 125, 17}, "&Advanced size check"};
  cbOsc = {{8, 215, 125, 17}, "&Oscilloscope"};
  Label2 = {{10, 5, 0, 0}, "Select Drive", true, {}};
  Label3.Bounds = {10, 73, 0, 0};
  Label3.Visible = false;
  Label3.LabelFont = Font{"Fixedsys", -16, clRed, false, true};
  Label1 = {{89, 114, 0, 0}, kNotice, true, {}};
  MouseOverLabel1 = {{109, 141, 146, 13}, "www.rotamark.example", kHomePage, true, LinkFont()};
  MouseOverLabel2 = {{91, 157, 182, 13},
                     "Click here to sign up for our mailing list!",
                     kMailListPage,
                     true,
                     LinkFont()};
}

std::string Tfm::DriveItemText(int32_t k) const {
  // k is used as the table index as it stands: FormCreate passes 1 through DriveCount, so list
  // entry 0 shows table entry 1.
  const auto& e = disk_.DriveTable[static_cast<size_t>(k)];
  std::string text;
  if (disk_.MayWrite(k)) {
    text = "(Read/Write) ";
    text += e.DisplayName;
  } else {
    text = "(Read Only) ";
    // A read-only entry shows its partition information, or the refusal reason when there is none,
    // as "(Read Only) <reason>: <name>".
    text += e.PartitionInfo.empty() ? e.WriteRefusal : e.PartitionInfo;
    text += ": ";
    text += e.DisplayName;
  }
  return text;
}

void Tfm::FormCreate() {
  cbdrive.Items.clear();
  for (int32_t k = 1; k <= disk_.DriveCount; ++k) cbdrive.Items.push_back(DriveItemText(k));
  // The list shows its first entry and the disk layer selects drive 1 to match.
  cbdrive.ItemIndex = 0;
  disk_.SelectDrive(1);
  cbwrite.Checked = false;
}

void Tfm::cbdriveChange() {
  disk_.SelectDrive(cbdrive.ItemIndex + 1);
  // A write test confirmed for one drive never carries over to another.
  cbwrite.Checked = false;
  // The box is now unchecked, so cbwriteClick only releases any write claim held on the previous
  // drive.
  cbwriteClick();
}

RunOutcome Tfm::Button2Click() {
  const int32_t d = disk_.SelectedDrive;
  // d < 1 means no drive is selected, and HasMedium is asked only about a real drive.
  if (d < 1 || !disk_.HasMedium(d)) {
    host_.MessageBox("No media in drive, load media, quit Rotamark, and start again.",
                     DialogType::Information, DialogButtons::Ok);
    return RunOutcome::NotStarted;
  }
  if (!RunHandler) return RunOutcome::NotStarted;
  // The drive may have changed since the write test was confirmed: it is checked again.
  // (A drive that may not be written is not written by the run either: nothing to check.)
  if (cbwrite.Checked && disk_.MayWrite(d) && !ClaimWrite()) return RunOutcome::NotStarted;
  // A drive reached only with the user's authorisation is opened now; a refusal says why.
  std::string why;
  if (!disk_.PrepareRun(cbwrite.Checked, &why)) {
    host_.MessageBox(why, DialogType::Error, DialogButtons::Ok);
    return RunOutcome::NotStarted;
  }
  // The drive list and the options stay locked while the run lets messages through, so the
  // selection and the options it started with hold until it returns.
  Button2.Enabled = false;
  cbdrive.Enabled = false;
  cbwrite.Enabled = false;
  cbSizeCheck.Enabled = false;
  cbOsc.Enabled = false;
  const RunOutcome outcome = RunHandler();
  // The controls are re-enabled whatever the outcome, so even EndProgram leaves them usable until
  // the host ends.
  Button2.Enabled = true;
  cbdrive.Enabled = true;
  cbwrite.Enabled = true;
  cbSizeCheck.Enabled = true;
  cbOsc.Enabled = true;
  return outcome;
}

bool Tfm::ClaimWrite(std::string* reason) {
  // ClaimForWrite returns an empty string when the drive was taken; any other text is the refusal
  // reason, which is copied to *reason before the box is shown.
  const std::string why = disk::ClaimForWrite(disk_, disk_.SelectedDrive);
  if (reason) *reason = why;
  if (why.empty()) return true;
  std::string text("Write test refused: ");
  text += why;
  text += ". Nothing was written.";
  host_.MessageBox(text, DialogType::Information, DialogButtons::Ok);
  cbwrite.Checked = false;
  return false;
}

void Tfm::cbwriteClick() {
  // An unchecked box, whether cleared by the user or by cbdriveChange, gives the write claim back.
  if (!cbwrite.Checked) {
    disk::ReleaseWrite(disk_);
    return;
  }
  const int32_t d = disk_.SelectedDrive;
  if (d < 1) {
    cbwrite.Checked = false;
    return;
  }
  // The checks run in order: a stated refusal reason, then MayWrite, then the user's confirmation.
  // Each failure unchecks the box.
  const auto& e = disk_.DriveTable[static_cast<size_t>(d)];
  if (!e.WriteRefusal.empty()) {
    std::string text("Write test is not available on this drive: it is ");
    text += e.WriteRefusal;
    text += '.';
    host_.MessageBox(text, DialogType::Information, DialogButtons::Ok);
    cbwrite.Checked = false;
    return;
  }
  if (!disk_.MayWrite(d)) {
    host_.MessageBox("Write test is only available on non-partitioned (blank) drives!",
                     DialogType::Information, DialogButtons::Ok);
    cbwrite.Checked = false;
    return;
  }
  // A removable drive gets a shorter warning. Other drives get a warning that data on non-DOS
  // partitions would be lost.
  const char* question =
      e.Removable
          ? "This is a removable drive.  Write tests will destroy data written on this disk. "
            "Continue?"
          : "Write tests will only be performed on non-partitioned hard drives.  If you have a "
            "drive that is fully partitioned with NTFS, Unix, Linux, or any other non-DOS "
            "operating system the data will be destroyed.  Continue?";
  if (host_.MessageBox(question, DialogType::Information, DialogButtons::YesNo) !=
      DialogResult::Yes) {
    cbwrite.Checked = false;
    return;
  }
  // Confirmed: the drive is taken for writing now, and checked through that descriptor.
  ClaimWrite();
}

void Tfm::GrowForOptions(const CheckBox& clicked) {
  // Both option boxes have Top 215 and cbOsc's height is 17, so either click gives Height = 215 +
  // 17 + 40 = 272.
  Height = clicked.Bounds.Top + cbOsc.Bounds.Height + 40;
}

void Tfm::cbOscClick() {
  GrowForOptions(cbOsc);
}

void Tfm::cbSizeCheckClick() {
  GrowForOptions(cbSizeCheck);
}

void Tfm::MouseOverLabel1Enter(LinkLabel& sender) {
  sender.MouseCursor = Cursor::HandPoint;
  sender.LabelFont.Underline = true;
}

void Tfm::MouseOverLabel1Leave(LinkLabel& sender) {
  sender.LabelFont.Underline = false;
  sender.MouseCursor = Cursor::Default;
}

Tfg::Tfg() {
  Caption = kProgramCaption;
  ClientWidth = 632;
  ClientHeight = 362;
  Visible = false;

  // Read is drawn 3 pixels wide in red and write 1 pixel wide in green.
  Series1.Title = "Read";
  Series1.SeriesColor = clRed;
  Series1.LineWidth = 3;
  Series4.Title = "Write";
  Series4.SeriesColor = clGreen;
  Series4.LineWidth = 1;

  Chart1.Bounds = {1, 1, 631, 175};
  Chart1.Title = "Sequential Speed (megabytes per second, higher is better)";
  Chart1.MarginsPercent = {1, 1, 1, 1};
  Chart1.AllowZoom = false;
  Chart1.AllowPan = false;
  Chart1.BottomAxis.Title = "Drive Position";
  // The left axis is fixed at 0 to 50 in steps of 5. Unlike Chart2 and Chart3 it has no GrowToFit,
  // so its range never changes.
  Chart1.BottomAxis.Increment = 32;
  Chart1.LeftAxis.Automatic = false;
  Chart1.LeftAxis.Minimum = 0;
  Chart1.LeftAxis.Maximum = 50;
  Chart1.LeftAxis.Increment = 5;
  Chart1.LeftAxis.MinimumLabelSeparation = 2;
  Chart1.ChartLegend = {true, 5, 1, 8};
  Chart1.SeriesList = {&Series1, &Series4};

  Series2.Kind = SeriesKind::HorizBar;
  Series2.SeriesColor = clRed;
  Series2.MarksVisible = true;
  Series2.MarksArrowLength = 20;
  Series2.ValueFormat = "#,##0.#ms";
  Chart2.Bounds = {1, 178, 630, 53};
  Chart2.Title = "Random Access Time (milliseconds, lower is better)";
  Chart2.MarginsPercent = {0, 0, 2, 0};
  Chart2.BottomAxis.Automatic = false;
  Chart2.BottomAxis.Minimum = 0;
  // The axis runs from 0 to 25, and GrowToFit lets the shown maximum grow when a bar passes 25.
  Chart2.BottomAxis.Maximum = 25;
  Chart2.BottomAxis.GrowToFit = true;
  Chart2.LeftAxis.LabelsVisible = false;
  Chart2.LeftAxis.Increment = 5;
  Chart2.SeriesList = {&Series2};

  Series3.Kind = SeriesKind::HorizBar;
  Series3.SeriesColor = clRed;
  Series3.MarksVisible = true;
  Series3.MarksArrowLength = 20;
  Series3.ValueFormat = "#,##0.#mbps";
  Chart3.Bounds = {1, 233, 630, 58};
  Chart3.Title = "Read Burst Speed (megabytes per second, higher is better)";
  Chart3.MarginsPercent = {0, 0, 2, 0};
  Chart3.BottomAxis.Automatic = false;
  Chart3.BottomAxis.Minimum = 0;
  Chart3.BottomAxis.Maximum = 33;
  Chart3.BottomAxis.GrowToFit = true;
  Chart3.LeftAxis.LabelsVisible = false;
  Chart3.SeriesList = {&Series3};

  Label3 = {{10, 299, 0, 0}, "Average read speed:", false, ResultFont()};
  Label4 = {{10, 318, 0, 0}, "Average write speed:", false, ResultFont()};
  Label5 = {{206, 337, 0, 0}, "CPU utilization:", false, ResultFont()};
  Button1 = {{538, 305, 75, 25}, "Cancel", true, true, false};
  Label1 = {{408, 341, 0, 0}, kNotice, true, {}};
  MouseOverLabel1 = {{14, 341, 146, 13}, "www.rotamark.example", kSiteAddress, true, Font{}};
}

void Tfg::Button1Click() {
  // The caption decides the role: exactly "Cancel" requests a stop, and any other caption, such as
  // "&Ok" after a run, leaves the window.
  if (Button1.Caption == "Cancel") {
    CancelRequested = true;
    return;
  }
  // A null ReturnForm means this window is only hidden.
  if (ReturnForm != nullptr) ReturnForm->Visible = true;
  Visible = false;
}

void Tfg::MouseOverLabel1Enter(LinkLabel& sender) {
  sender.LabelFont.FontColor = clBlue;
  sender.LabelFont.Underline = true;
}

void Tfg::MouseOverLabel1Leave(LinkLabel& sender) {
  sender.LabelFont.FontColor = clWindowText;
  sender.LabelFont.Underline = false;
}

}  // namespace rm::forms
