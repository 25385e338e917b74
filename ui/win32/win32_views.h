#pragma once
// The desktop program's views on Win32 and GDI: the main window, the results window with its three
// charts, the link labels and the host (pump and message boxes). They draw what the window model
// (forms/) holds and hand what the user does to its handlers, as the Qt views do on Linux.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "forms/chart_axis.h"
#include "forms/forms.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The system's MessageBox macro would rename the model host's MessageBox.
#undef MessageBox

namespace rm::ui::win32 {

// GDI fonts of the model's fonts, made once each; "MS Sans Serif" and "Fixedsys" are the
// system's faces of those names.
class Fonts {
 public:
  ~Fonts();
  HFONT Get(const forms::Font& font);

 private:
  std::map<std::tuple<std::string, int, bool, bool>, HFONT> made_;
};
Fonts& SharedFonts();

// A model colour as a GDI colour; the system colours become the system's own.
COLORREF GdiColor(forms::Color color);

// The user's decimal point and thousands separator (regional settings).
struct Separators {
  std::string Point = ".";
  std::string Group = ",";
};
Separators UserSeparators();

// A text label on its parent, drawn in its own font and colour; with OnEnter/OnLeave set it is the
// link label (TMouseOverLabel): it tells its owner when the pointer moves onto it and off it,
// shows the model's cursor, and OnClick runs on a left click inside it.
class LabelView {
 public:
  LabelView(HWND parent, const forms::Rect& bounds);
  ~LabelView();
  LabelView(const LabelView&) = delete;
  LabelView& operator=(const LabelView&) = delete;

  void Sync(const std::string& caption, const forms::Font& font, bool visible,
            forms::Cursor cursor = forms::Cursor::Default);
  HWND Handle() const { return hwnd_; }

  std::function<void()> OnEnter;
  std::function<void()> OnLeave;
  std::function<void()> OnClick;

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 private:
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);

  HWND hwnd_ = nullptr;
  forms::Rect bounds_;
  std::string caption_;
  forms::Font font_;
  forms::Cursor cursor_ = forms::Cursor::Default;
  bool inside_ = false;
  bool pressed_ = false;
};

// A series the view draws beside the model's own: a thin dashed line with its legend entry
// (an earlier run of the drive, in the speed chart).
struct OverlaySeries {
  std::string Title;
  COLORREF Color = 0;
  std::vector<std::pair<double, double>> Points;
};

// One chart of the model drawn with GDI. Charts that allow it zoom with a left drag down and
// right, return to the model's ranges with a left drag up and left, and pan with a right drag.
class ChartView {
 public:
  ChartView(HWND parent, const forms::Chart& model);
  ~ChartView();
  ChartView(const ChartView&) = delete;
  ChartView& operator=(const ChartView&) = delete;

  // Repaints when the model changed since the last paint.
  void Sync();
  HWND Handle() const { return hwnd_; }

  // Replaces the overlay series (none: removes them) and repaints.
  void SetOverlays(std::vector<OverlaySeries> overlays);
  const std::vector<OverlaySeries>& Overlays() const { return overlays_; }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 private:
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  void ComputeRanges();
  void Paint(HDC dc);
  RECT PlotArea(HDC dc) const;

  HWND hwnd_ = nullptr;
  const forms::Chart& model_;
  std::vector<OverlaySeries> overlays_;
  Separators separators_;
  std::string drawn_;  // what the last paint showed, to skip unchanged syncs
  forms::AxisRange bottom_, left_;
  bool user_moved_ = false;
  forms::AxisRange user_bottom_, user_left_;
  forms::AxisRange model_bottom_, model_left_;  // the model's ranges the user view started from
  bool dragging_ = false, panning_ = false;
  POINT drag_from_{}, drag_to_{};
  RECT plot_{};
};

class Win32Host;

// The main window (Tfm).
class MainWindowView {
 public:
  MainWindowView(forms::Tfm& fm, Win32Host& host);
  ~MainWindowView();

  void Sync();
  HWND Handle() const { return hwnd_; }
  bool Running() const { return running_; }

  // Called with what Run Test ended with (EndProgram: the program must end now).
  std::function<void(forms::RunOutcome)> OnRunOutcome;

  HWND cbdrive = nullptr;
  HWND Button2 = nullptr;
  HWND cbwrite = nullptr;
  HWND cbSizeCheck = nullptr;
  HWND cbOsc = nullptr;

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 private:
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  void Command(int id, int code);
  void Centre();

  forms::Tfm& fm_;
  Win32Host& host_;
  HWND hwnd_ = nullptr;
  std::vector<std::unique_ptr<LabelView>> labels_;
  LabelView* Label2 = nullptr;
  LabelView* Label3 = nullptr;
  LabelView* Label1 = nullptr;
  LabelView* MouseOverLabel1 = nullptr;
  LabelView* MouseOverLabel2 = nullptr;
  std::vector<std::string> items_;
  HWND focus_ = nullptr;  // the control that had the keyboard focus when the window went inactive
  bool running_ = false;
  bool shown_once_ = false;
  int height_set_ = 0;
};

// The results window (Tfg).
class ResultsWindowView {
 public:
  ResultsWindowView(forms::Tfg& fg, Win32Host& host);
  ~ResultsWindowView();

  void Sync();
  HWND Handle() const { return hwnd_; }

  // The commands beyond the designed components, from the context menu and the shortcuts
  // (Ctrl+S, Ctrl+C, Ctrl+R, Ctrl+Shift+R); OnExtra carries them out.
  static constexpr int kSave = 120;
  static constexpr int kCopy = 121;
  static constexpr int kCompareLast = 122;
  static constexpr int kCompareFile = 123;
  static constexpr int kClearComparison = 124;
  std::function<void(int)> OnExtra;

  HWND Button1 = nullptr;
  std::unique_ptr<ChartView> Chart1, Chart2, Chart3;

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 private:
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);

  forms::Tfg& fg_;
  Win32Host& host_;
  HWND hwnd_ = nullptr;
  std::unique_ptr<LabelView> Label3, Label4, Label5, Label1, MouseOverLabel1;
};

// The model's host: Pump brings both views up to date and lets pending window messages through;
// message boxes are MessageBoxA.
class Win32Host final : public forms::Host {
 public:
  void Attach(MainWindowView* fm, ResultsWindowView* fg) {
    fm_ = fm;
    fg_ = fg;
  }
  void Sync();
  void Pump() override;
  forms::DialogResult MessageBox(std::string_view text, forms::DialogType type,
                                 forms::DialogButtons buttons) override;

  // Handles the keyboard of both windows for one message (Tab, access letters, Enter on the main
  // window); true when the message was used up.
  bool PreTranslate(MSG& msg);

 private:
  MainWindowView* fm_ = nullptr;
  ResultsWindowView* fg_ = nullptr;
};

// Opens a web page in the user's browser; the result is not checked.
void OpenPage(const std::string& url);

// The box shown when no drive was found at start-up: no owner, no icon, a single OK.
void ShowStartupBox();

// Registers the window classes; once, before any view is made. RegisterClasses does the labels
// and charts, RegisterWindowClasses those and the two windows.
void RegisterClasses(HINSTANCE instance);
void RegisterWindowClasses(HINSTANCE instance);

}  // namespace rm::ui::win32
