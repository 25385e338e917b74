#pragma once
// The window model: the main window Tfm (fm) and the results window Tfg (fg) as plain objects
// that hold every component's state, plus the handlers that need no toolkit.
//
// How a view and a host use it:
//  - The program body creates a DiskAccess, fills the drive table, then builds one Tfm and one
//    Tfg (in that order) and calls fm.FormCreate(). The static make-up of both windows (captions,
//    places, fonts, chart titles, axes, series colours and value formats) is already in the
//    objects after construction: a view draws what it finds here and keeps no settings of its own.
//  - A view renders the model whenever the host pumps (Host::Pump) and after each handler call.
//    Nothing in this layer draws or waits; a view may compare with what it drew last time.
//  - User actions go to the handlers: a selection change of the drive list sets
//    fm.cbdrive.ItemIndex then calls fm.cbdriveChange(); a click on a check box toggles its
//    Checked state then calls its ...Click handler; Run Test calls fm.Button2Click(); the results
//    window's button calls fg.Button1Click().
//  - Message boxes go through Host::MessageBox, which a view answers with a real dialog, a
//    console front end with a prompt or a default, and a test with scripted answers.
//  - Run Test calls the function the host installed in fm.RunHandler (the engine's
//    BenchmarkRun, bound to its drive table, windows, host and clock). Button2Click hands its
//    RunOutcome back; RunOutcome::EndProgram means the program must end in order now (the
//    desktop program closes its windows and returns from main, the console front end returns a
//    failure status). Nothing here calls exit().
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/disk_access.h"

namespace rm::forms {

// Colours as 0xRRGGBB. The system colours are named so a view can use the platform's own.
using Color = uint32_t;
inline constexpr Color clRed = 0xFF0000;
inline constexpr Color clGreen = 0x008000;
inline constexpr Color clBlue = 0x0000FF;
inline constexpr Color clWhite = 0xFFFFFF;
inline constexpr Color clBlack = 0x000000;
// Placeholders for the system's window-text and button-face colours.
inline constexpr Color clWindowText = 0xFF000008;
inline constexpr Color clBtnFace = 0xFF00000F;

struct Rect {
  int Left = 0;
  int Top = 0;
  int Width = 0;   // 0: sized to the contents (labels)
  int Height = 0;  // 0: sized to the contents (labels)
};

struct Font {
  std::string Name = "MS Sans Serif";
  int Height = -11;  // negative: character height in pixels, as the window library gives it
  Color FontColor = clWindowText;
  bool Underline = false;
  bool AnsiCharset = false;
};

enum class Cursor { Default, HandPoint };

struct Label {
  Rect Bounds;
  std::string Caption;
  bool Visible = true;
  Font LabelFont;
};

// A label that opens a web page when clicked and reacts to the pointer.
struct LinkLabel {
  Rect Bounds;
  std::string Caption;
  std::string Url;
  bool Visible = true;
  Font LabelFont;
  Cursor MouseCursor = Cursor::Default;
};

struct Button {
  Rect Bounds;
  std::string Caption;  // "&" marks the access letter
  bool Enabled = true;
  bool Visible = true;
  bool Default = false;  // Enter presses it
};

struct CheckBox {
  Rect Bounds;
  std::string Caption;
  bool Checked = false;
  bool Enabled = true;
  bool Visible = true;
};

// A drop-down list that only selects (no typing).
struct ComboBox {
  Rect Bounds;
  std::vector<std::string> Items;
  int ItemIndex = -1;
  bool Enabled = true;
};

struct ChartPoint {
  double X = 0;
  double Y = 0;
  std::string Label;  // shown as the point's mark when not empty
  Color PointColor = clRed;
};

enum class SeriesKind { FastLine, HorizBar };

struct Series {
  std::string Title;
  SeriesKind Kind = SeriesKind::FastLine;
  Color SeriesColor = clRed;
  int LineWidth = 1;
  bool MarksVisible = false;
  int MarksArrowLength = 0;
  // Format of a mark that has no label: "#,##0.#" plus a unit; groups and decimal point follow
  // the user's regional settings.
  std::string ValueFormat;
  std::vector<ChartPoint> Points;

  void Clear() { Points.clear(); }
  void Delete(size_t index);
  // Adds a point in the series' own colour; returns its index.
  size_t Add(double x, double y, std::string label);
  void SetY(size_t index, double y) { Points.at(index).Y = y; }
  double Y(size_t index) const { return Points.at(index).Y; }
  size_t Count() const { return Points.size(); }
};

struct Axis {
  bool Automatic = true;
  double Minimum = 0;
  double Maximum = 0;
  double Increment = 0;  // 0: chosen by the chart
  bool LabelsVisible = true;
  std::string Title;
  int MinimumLabelSeparation = 10;  // percent
  // A manual range whose data passes its maximum shows a grown maximum instead (see ShownRange in
  // forms/chart_axis.h), so nothing is drawn past the axis' end.
  bool GrowToFit = false;
};

struct Legend {
  bool Visible = false;
  int HorizMargin = 0;
  int ShadowSize = 0;
  int TopPositionPercent = 0;
};

struct Chart {
  Rect Bounds;
  std::string Title;
  std::array<int, 4> MarginsPercent{};  // left, top, right, bottom
  bool View3D = false;
  bool BackWallFilled = false;
  Color BackWallColor = clWhite;
  bool AllowZoom = true;
  bool AllowPan = true;
  Axis BottomAxis;
  Axis LeftAxis;
  Legend ChartLegend;
  std::vector<Series*> SeriesList;  // series drawn on this chart, in legend order
};

// Something with a caption that can be shown and hidden: what ReturnForm refers to.
struct Form {
  std::string Caption;
  bool Visible = false;
  int ClientWidth = 0;
  int ClientHeight = 0;
  int Height = 0;  // outer height set by the program; 0 while the designed client size holds
  Color BackColor = clBtnFace;
  Font FormFont;
};

enum class DialogType { Information, Error };
enum class DialogButtons { Ok, YesNo };
enum class DialogResult { Ok, Yes, No };

// What a run or a handler ended with, for the host to act on.
enum class RunOutcome {
  NotStarted,      // Run Test refused (no medium) or no run function installed
  Completed,       // the run finished; the results window reads "&Ok"
  Cancelled,       // the user cancelled; the results window reads "&Ok"
  LogWriteFailed,  // finished, but writing rotamark.log failed (already reported in a box)
  EndProgram,      // a failure box was shown; the program must end in order now
};

// What the model needs from the program around it.
class Host {
 public:
  virtual ~Host() = default;
  // Lets pending window messages through: views catch up with the model, and user actions
  // (Cancel, other handlers) run now. Never called inside a timed interval.
  virtual void Pump() = 0;
  // Shows a modal message box and returns the button pressed. Information boxes carry the title
  // "Information" (Yes is the default, Esc answers No); error boxes have a single OK button.
  virtual DialogResult MessageBox(std::string_view text, DialogType type,
                                  DialogButtons buttons) = 0;
};

// The project's one version comes from the build (CMake's project version), so the caption, the
// log, the web page queries, --version and the JSON all say the same.
#ifndef ROTAMARK_VERSION
#error "ROTAMARK_VERSION is set by the build"
#endif
inline constexpr const char* kProgramCaption = "Rotamark version " ROTAMARK_VERSION;
// The two web pages are build settings (CMake cache variables ROTAMARK_HOME_PAGE and
// ROTAMARK_MAILLIST_PAGE); the query names the page, the program and its version.
#ifndef ROTAMARK_HOME_PAGE
#define ROTAMARK_HOME_PAGE "http://www.rotamark.example/"
#endif
#ifndef ROTAMARK_MAILLIST_PAGE
#define ROTAMARK_MAILLIST_PAGE "http://www.rotamark.example/"
#endif
inline constexpr const char* kHomePage =
    ROTAMARK_HOME_PAGE "?request=home&src=rotamark&ver=" ROTAMARK_VERSION;
inline constexpr const char* kMailListPage =
    ROTAMARK_MAILLIST_PAGE "?request=MailListSubscribe&src=rotamark&ver=" ROTAMARK_VERSION;
inline constexpr const char* kSiteAddress = ROTAMARK_HOME_PAGE;
inline constexpr const char* kNotice = "Rotamark is free software. No warranty.";

// The main window.
class Tfm : public Form {
 public:
  Tfm(disk::DiskAccess& disk, Host& host);

  // Fills the drive list from the finished drive table and selects its first entry.
  void FormCreate();
  void cbdriveChange();
  // Run Test: refuses a drive without a usable medium, else runs RunHandler with Button2, the
  // drive list and the option boxes locked, and returns what the run ended with.
  RunOutcome Button2Click();
  void cbwriteClick();
  void cbOscClick();
  void cbSizeCheckClick();
  // Pointer onto / off either link label (the sender): hand cursor and underline, then plain.
  void MouseOverLabel1Enter(LinkLabel& sender);
  void MouseOverLabel1Leave(LinkLabel& sender);

  // Takes the selected drive for the write test and checks it again (disk::ClaimForWrite); on a
  // refusal says why in a box, unchecks the write test and answers false (the reason in *why).
  bool ClaimWrite(std::string* why = nullptr);

  // The drive list's text for entry k of the drive table.
  std::string DriveItemText(int32_t k) const;

  // Installed by the host: starts BenchmarkRun on this window's selection and options.
  std::function<RunOutcome()> RunHandler;

  disk::DiskAccess& Disk() { return disk_; }
  Host& HostWindow() { return host_; }

  ComboBox cbdrive;
  Button Button2;
  CheckBox cbwrite;
  CheckBox cbSizeCheck;
  CheckBox cbOsc;
  Label Label2;
  Label Label3;  // status line of a run
  Label Label1;
  LinkLabel MouseOverLabel1;
  LinkLabel MouseOverLabel2;

 private:
  void GrowForOptions(const CheckBox& clicked);

  disk::DiskAccess& disk_;
  Host& host_;
};

// The results window.
class Tfg : public Form {
 public:
  Tfg();
  Tfg(const Tfg&) = delete;
  Tfg& operator=(const Tfg&) = delete;

  // While the button reads "Cancel" it asks the run to stop; afterwards it returns to
  // ReturnForm and hides this window.
  void Button1Click();
  // Pointer onto / off the link label: blue and underlined, then the window's text colour and
  // plain; the cursor stays as it is.
  void MouseOverLabel1Enter(LinkLabel& sender);
  void MouseOverLabel1Leave(LinkLabel& sender);

  Chart Chart1;  // sequential speed: Series1 (read), Series4 (write)
  Chart Chart2;  // random access time: Series2
  Chart Chart3;  // read burst speed: Series3
  Series Series1;
  Series Series2;
  Series Series3;
  Series Series4;
  Label Label3;  // read summary
  Label Label4;  // write summary
  Label Label5;  // processor countdown and utilization
  Button Button1;
  Label Label1;
  LinkLabel MouseOverLabel1;

  bool CancelRequested = false;
  Form* ReturnForm = nullptr;
};

}  // namespace rm::forms
