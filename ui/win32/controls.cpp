// Fonts, colours, regional separators and the label (and link label) control of the Win32 views.
#include "ui/win32/win32_views.h"

#include <shellapi.h>

#include <algorithm>

namespace rm::ui::win32 {

namespace {

// Class names passed to RegisterClasses; LabelView creates its windows by kLabelClass.
constexpr const char* kLabelClass = "RotamarkLabel";
constexpr const char* kChartClass = "RotamarkChart";

}  // namespace

// Every font made through Get is deleted here, so handles from SharedFonts stay valid until that
// static object is destroyed at program exit.
Fonts::~Fonts() {
  for (auto& [key, font] : made_) DeleteObject(font);
}

// Fonts are cached by name, height, underline and charset only; colour is set on the device
// context when drawing, so labels differing only in colour share one HFONT.
HFONT Fonts::Get(const forms::Font& f) {
  const auto key = std::make_tuple(f.Name, f.Height, f.Underline, f.AnsiCharset);
  auto it = made_.find(key);
  if (it != made_.end()) return it->second;
  const HFONT font = CreateFontA(f.Height, 0, 0, 0, FW_NORMAL, FALSE, f.Underline ? TRUE : FALSE,
                                 FALSE, f.AnsiCharset ? ANSI_CHARSET : DEFAULT_CHARSET,
                                 OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                 DEFAULT_PITCH | FF_DONTCARE, f.Name.c_str());
  made_.emplace(key, font);
  return font;
}

Fonts& SharedFonts() {
  static Fonts fonts;
  return fonts;
}

// Colours other than the two system ones are read as 0xRRGGBB: 0xFF8000 gives red 255, green 128,
// blue 0.
COLORREF GdiColor(forms::Color c) {
  if (c == forms::clWindowText) return GetSysColor(COLOR_WINDOWTEXT);
  if (c == forms::clBtnFace) return GetSysColor(COLOR_BTNFACE);
  return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

// GetLocaleInfoA counts the terminating null, so 0 means failure and 1 an empty value. The decimal
// point keeps "." when failed or empty; the thousands separator keeps "," only on failure and
// becomes empty when the locale has none.
Separators UserSeparators() {
  Separators s;
  char buffer[8];
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, sizeof buffer) > 1)
    s.Point = buffer;
  const int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, buffer, sizeof buffer);
  if (n > 0) s.Group = n > 1 ? buffer : "";
  return s;
}

// The object's address is the creation parameter so Proc binds hwnd_ during WM_NCCREATE; a zero or
// negative designed size is created as 1, and without WS_VISIBLE the label stays hidden until Sync
// shows it.
LabelView::LabelView(HWND parent, const forms::Rect& bounds) : bounds_(bounds) {
  hwnd_ = CreateWindowExA(
      0, kLabelClass, "", WS_CHILD, bounds.Left, bounds.Top, bounds.Width > 0 ? bounds.Width : 1,
      bounds.Height > 0 ? bounds.Height : 1, parent, nullptr, GetModuleHandleA(nullptr), this);
}

LabelView::~LabelView() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

void LabelView::Sync(const std::string& caption, const forms::Font& font, bool visible,
                     forms::Cursor cursor) {
  // Cursor and visibility are left out: WM_SETCURSOR reads cursor_ when needed and visibility is
  // handled below, so neither calls for measuring or repainting.
  const bool changed = caption != caption_ || font.Name != font_.Name ||
                       font.Height != font_.Height || font.Underline != font_.Underline ||
                       font.FontColor != font_.FontColor || font.AnsiCharset != font_.AnsiCharset;
  caption_ = caption;
  font_ = font;
  cursor_ = cursor;
  if (changed) {
    // A label is as large as its text in its font, and never smaller than its designed size.
    HDC dc = GetDC(hwnd_);
    HGDIOBJ old = SelectObject(dc, SharedFonts().Get(font_));
    SIZE size{};
    GetTextExtentPoint32A(dc, caption_.c_str(), static_cast<int>(caption_.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    // Example: text measuring 120 by 16 in a label designed 100 by 13 makes the window 120 by 16,
    // at the designed position.
    const int w = std::max<int>(size.cx, bounds_.Width);
    const int h = std::max<int>(size.cy, bounds_.Height);
    SetWindowPos(hwnd_, nullptr, bounds_.Left, bounds_.Top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
  if ((IsWindowVisible(hwnd_) != FALSE) != visible)
    ShowWindow(hwnd_, visible ? SW_SHOWNA : SW_HIDE);
}

// Messages before WM_NCCREATE find no object and go to DefWindowProcA. On WM_NCDESTROY the link is
// cut both ways, so the destructor does not destroy the window again.
LRESULT CALLBACK LabelView::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<LabelView*>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<LabelView*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (self == nullptr || msg == WM_NCDESTROY) {
    if (self != nullptr) {
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
      self->hwnd_ = nullptr;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
  }
  return self->Handle(msg, wp, lp);
}

LRESULT LabelView::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // The background is filled in WM_PAINT, so no separate erase is done.
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      RECT r;
      GetClientRect(hwnd_, &r);
      // Drawn on the parent's button-face background, as a label without a window of its own.
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      HGDIOBJ old = SelectObject(dc, SharedFonts().Get(font_));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GdiColor(font_.FontColor));
      TextOutA(dc, 0, 0, caption_.c_str(), static_cast<int>(caption_.size()));
      SelectObject(dc, old);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_MOUSEMOVE:
      // TrackMouseEvent asks for a single WM_MOUSELEAVE, so it is requested once per entry;
      // inside_ keeps OnEnter to one call until that leave.
      if (!inside_) {
        inside_ = true;
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd_, 0};
        TrackMouseEvent(&track);
        if (OnEnter) OnEnter();
      }
      return 0;
    case WM_MOUSELEAVE:
      inside_ = false;
      if (OnLeave) OnLeave();
      return 0;
    case WM_SETCURSOR:
      // Returning TRUE stops DefWindowProcA from setting another cursor; the class has none of its
      // own.
      SetCursor(LoadCursor(nullptr, cursor_ == forms::Cursor::HandPoint ? IDC_HAND : IDC_ARROW));
      return TRUE;
    case WM_LBUTTONDOWN:
      pressed_ = true;
      SetCapture(hwnd_);
      return 0;
    case WM_LBUTTONUP: {
      const bool was = pressed_;
      pressed_ = false;
      ReleaseCapture();
      RECT r;
      GetClientRect(hwnd_, &r);
      // Under capture the release may lie left of or above the label, so coordinates are read as
      // signed; a click needs the press here and the release inside.
      const POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      if (was && PtInRect(&r, p) && OnClick) OnClick();
      return 0;
    }
    default:
      return DefWindowProcA(hwnd_, msg, wp, lp);
  }
}

void OpenPage(const std::string& url) {
  ShellExecuteA(nullptr, "open", url.c_str(), "", "", SW_SHOWNORMAL);
}

void ShowStartupBox() {
  MessageBoxA(nullptr, "Error opening DRAVIK.VXD.", "QUENTA", MB_OK);
}

void RegisterClasses(HINSTANCE instance) {
  WNDCLASSA label{};
  label.lpfnWndProc = &LabelView::Proc;
  label.hInstance = instance;
  label.hCursor = nullptr;  // the label sets its own
  label.lpszClassName = kLabelClass;
  RegisterClassA(&label);
  WNDCLASSA chart{};
  chart.style = CS_HREDRAW | CS_VREDRAW;
  chart.lpfnWndProc = &ChartView::Proc;
  chart.hInstance = instance;
  chart.hCursor = LoadCursor(nullptr, IDC_ARROW);
  chart.lpszClassName = kChartClass;
  RegisterClassA(&chart);
}

}  // namespace rm::ui::win32
