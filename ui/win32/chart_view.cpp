// One chart of the window model drawn with GDI: title, plot area with its frame and grid, the two
// axes with their tick labels (forms/chart_axis.h decides ranges, steps and texts), the legend,
// fast line series, horizontal bars with their marks, and zooming and panning by mouse.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "forms/value_format.h"
#include "ui/win32/win32_views.h"

namespace rm::ui::win32 {

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kGrid = RGB(192, 192, 192);
constexpr COLORREF kMarkFill = RGB(255, 255, 225);
// Room between the plot area and the legend beside it, and around texts.
constexpr int kLegendGap = 6;
constexpr int kPad = 3;

// Measures in whatever font is selected into `dc`, so layout is only right after Paint has
// selected the chart font.
SIZE TextSize(HDC dc, const std::string& text) {
  SIZE s{};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &s);
  return s;
}

void Text(HDC dc, int x, int y, const std::string& text) {
  TextOutA(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

void Line(HDC dc, int x0, int y0, int x1, int y1) {
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
}

// Only the first series decides: a chart whose first series is HorizBar is laid out as bars,
// whatever the other series are.
bool IsBars(const forms::Chart& c) {
  return !c.SeriesList.empty() && c.SeriesList.front()->Kind == forms::SeriesKind::HorizBar;
}

}  // namespace

// `this` goes as the creation parameter; Proc stores it in the window's user data at WM_NCCREATE
// so later messages reach Handle.
ChartView::ChartView(HWND parent, const forms::Chart& model)
    : model_(model), separators_(UserSeparators()) {
  const forms::Rect& b = model.Bounds;
  hwnd_ = CreateWindowExA(0, "RotamarkChart", "", WS_CHILD | WS_VISIBLE, b.Left, b.Top, b.Width,
                          b.Height, parent, nullptr, GetModuleHandleA(nullptr), this);
}

// Proc sets hwnd_ to null at WM_NCDESTROY, so a window already destroyed is not destroyed again
// here.
ChartView::~ChartView() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

// Collects the smallest and largest X and Y over every point of every series; with no points `any`
// stays false and ShownRange decides the ranges alone.
void ChartView::ComputeRanges() {
  const bool bars = IsBars(model_);
  bool any = false;
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  for (const forms::Series* s : model_.SeriesList) {
    for (const auto& p : s->Points) {
      if (!any) {
        min_x = max_x = p.X;
        min_y = max_y = p.Y;
        any = true;
      }
      min_x = std::min(min_x, p.X);
      max_x = std::max(max_x, p.X);
      min_y = std::min(min_y, p.Y);
      max_y = std::max(max_y, p.Y);
    }
  }
  // Bars grow from zero, so the value range always includes it: bar values 3 to 9 give a bottom
  // range starting at 0.
  if (bars && any) min_x = std::min(min_x, 0.0);
  const forms::AxisRange bottom = forms::ShownRange(model_.BottomAxis, any, min_x, max_x);
  forms::AxisRange left = forms::ShownRange(model_.LeftAxis, any, min_y, max_y);
  if (bars) {
    // One band per bar, the first at the bottom.
    size_t n = 0;
    for (const forms::Series* s : model_.SeriesList) n = std::max(n, s->Points.size());
    // Bars are counted on the left axis: with n = 3 the range is -0.5 to 2.5 and bars sit at 0, 1
    // and 2; with no points it is -0.5 to 0.5.
    left = {-0.5, std::max<double>(static_cast<double>(n), 1.0) - 0.5};
  }
  // The user's zoom or pan holds until the model sets other ranges.
  if (user_moved_ &&
      (bottom.Minimum != model_bottom_.Minimum || bottom.Maximum != model_bottom_.Maximum ||
       left.Minimum != model_left_.Minimum || left.Maximum != model_left_.Maximum))
    user_moved_ = false;
  // The model's ranges are remembered so the next call can tell whether the model itself changed
  // them.
  model_bottom_ = bottom;
  model_left_ = left;
  // While user_moved_ holds, the zoomed or panned ranges replace the model's for drawing and for
  // mouse conversions.
  bottom_ = user_moved_ ? user_bottom_ : bottom;
  left_ = user_moved_ ? user_left_ : left;
}

void ChartView::Sync() {
  // What the chart would show: repainted only when that changed.
  std::ostringstream state;
  // Seventeen significant digits write every double exactly, so any change of an axis setting or
  // point changes the text.
  state.precision(17);
  for (const forms::Axis* a : {&model_.BottomAxis, &model_.LeftAxis})
    state << a->Automatic << ' ' << a->Minimum << ' ' << a->Maximum << ' ' << a->Increment << ' '
          << a->LabelsVisible << a->Title << '|';
  for (const forms::Series* s : model_.SeriesList)
    for (const auto& p : s->Points) state << p.X << ' ' << p.Y << ' ' << p.Label << ';';
  if (state.str() == drawn_) return;
  drawn_ = state.str();
  // FALSE: nothing is erased first; Paint fills the whole client area itself.
  InvalidateRect(hwnd_, nullptr, FALSE);
}

// Overlays are not part of Sync's state text, so setting them invalidates at once.
void ChartView::SetOverlays(std::vector<OverlaySeries> overlays) {
  overlays_ = std::move(overlays);
  InvalidateRect(hwnd_, nullptr, FALSE);
}

// Starts from the client area less the model's margin percentages (width 400 with a left margin of
// 3 gives left 12), then takes off room for title, tick labels, axis titles and legend.
RECT ChartView::PlotArea(HDC dc) const {
  RECT client;
  GetClientRect(hwnd_, &client);
  const int w = client.right, h = client.bottom;
  const auto& m = model_.MarginsPercent;
  const int text_h = TextSize(dc, "0").cy;
  RECT r{w * m[0] / 100, h * m[1] / 100, w - w * m[2] / 100, h - h * m[3] / 100};
  if (!model_.Title.empty()) r.top += text_h + kPad;
  r.top += kPad + text_h / 2;  // room for the top tick label
  // Left: the widest tick label of the value axis, or a small gap.
  if (model_.LeftAxis.LabelsVisible && !IsBars(model_)) {
    // The widest left label is estimated from the top of the range written with no decimals.
    const std::string widest =
        forms::TickText(left_.Maximum, 0, separators_.Point, separators_.Group);
    r.left += TextSize(dc, widest).cx + kPad * 3;
  } else {
    r.left += kPad * 2;
  }
  if (!model_.LeftAxis.Title.empty()) r.left += text_h + kPad;
  r.bottom -= kPad;
  if (model_.BottomAxis.LabelsVisible) r.bottom -= text_h + kPad * 2;
  if (!model_.BottomAxis.Title.empty()) r.bottom -= text_h + kPad;
  if (model_.ChartLegend.Visible) {
    int widest = 0;
    for (const forms::Series* s : model_.SeriesList)
      widest = std::max<int>(widest, TextSize(dc, s->Title).cx);
    for (const OverlaySeries& o : overlays_)
      widest = std::max<int>(widest, TextSize(dc, o.Title).cx);
    // The same width formula as the legend in Paint, plus kLegendGap, so the plot ends just left
    // of the legend.
    r.right -= widest + 24 + 2 * model_.ChartLegend.HorizMargin + kLegendGap;
  } else {
    r.right -= kPad * 2;
  }
  // At least two pixels each way, keeping the pixel-per-unit divisions in Paint and the mouse
  // handlers away from zero.
  if (r.right <= r.left + 1) r.right = r.left + 2;
  if (r.bottom <= r.top + 1) r.bottom = r.top + 2;
  return r;
}

// Ranges are computed first because PlotArea and every coordinate conversion below read bottom_
// and left_.
void ChartView::Paint(HDC dc) {
  ComputeRanges();
  RECT client;
  GetClientRect(hwnd_, &client);
  // The whole client area is filled because WM_ERASEBKGND is suppressed and the drawing goes to an
  // off-screen bitmap.
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  // The font must be selected before PlotArea, since every text measurement uses it.
  SelectObject(dc, SharedFonts().Get(forms::Font{}));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GdiColor(forms::clWindowText));
  const int text_h = TextSize(dc, "0").cy;
  const bool bars = IsBars(model_);

  // Title, centred at the top.
  const int top_margin = client.bottom * model_.MarginsPercent[1] / 100;
  if (!model_.Title.empty()) {
    const SIZE s = TextSize(dc, model_.Title);
    Text(dc, (client.right - s.cx) / 2, top_margin + 1, model_.Title);
  }

  const RECT plot = PlotArea(dc);
  // Kept for the mouse handlers, which convert pointer pixels back to axis values.
  plot_ = plot;
  const double pw = plot.right - plot.left, ph = plot.bottom - plot.top;
  // Linear mapping: with bottom_ 0 to 100, plot.left 50 and pw 300, value 25 lands at 50 + 75 =
  // 125.
  const auto to_x = [&](double x) {
    return plot.left + static_cast<int>(std::lround((x - bottom_.Minimum) * pw /
                                                    (bottom_.Maximum - bottom_.Minimum)));
  };
  const auto to_y = [&](double y) {
    return plot.bottom - static_cast<int>(std::lround((y - left_.Minimum) * ph /
                                                      (left_.Maximum - left_.Minimum)));
  };
  // Gives ChooseTicks the pixel length of a label along its axis (widths for the bottom axis,
  // heights for the left) so it can space ticks.
  const auto length_along = [&](bool horizontal) {
    return [&, horizontal](double v, int decimals) {
      const SIZE s =
          TextSize(dc, forms::TickText(v, decimals, separators_.Point, separators_.Group));
      return static_cast<double>(horizontal ? s.cx : s.cy);
    };
  };

  // Both pens live for the whole paint and are deleted at the end after old_pen is restored.
  HPEN grid = CreatePen(PS_DOT, 1, kGrid);
  HPEN black = CreatePen(PS_SOLID, 1, kBlack);
  HGDIOBJ old_pen = SelectObject(dc, grid);

  // Left (value) axis: grid lines and labels at its ticks.
  if (!bars) {
    // Bar charts skip the value ticks because their left axis counts bars, not values.
    const forms::AxisTicks ticks =
        forms::ChooseTicks(left_.Minimum, left_.Maximum, ph, model_.LeftAxis.MinimumLabelSeparation,
                           model_.LeftAxis.Increment, length_along(false));
    for (double v : ticks.Values) {
      const int y = to_y(v);
      SelectObject(dc, grid);
      Line(dc, plot.left, y, plot.right, y);
      SelectObject(dc, black);
      Line(dc, plot.left - 4, y, plot.left, y);
      if (model_.LeftAxis.LabelsVisible) {
        const std::string t =
            forms::TickText(v, ticks.Decimals, separators_.Point, separators_.Group);
        const SIZE s = TextSize(dc, t);
        // Labels end 6 pixels left of the frame, centred on their tick.
        Text(dc, plot.left - 6 - s.cx, y - s.cy / 2, t);
      }
    }
  }

  // Bottom axis: the points' own labels where a line series has them (drive positions), else
  // values at its ticks; labels that would crowd their neighbours are left out.
  {
    // Pairs of axis position and text; filled from point labels or from ticks, then drawn in one
    // pass.
    std::vector<std::pair<double, std::string>> wanted;
    if (!bars) {
      for (const forms::Series* s : model_.SeriesList) {
        for (const auto& p : s->Points)
          if (!p.Label.empty()) wanted.emplace_back(p.X, p.Label);
        // The first series with any labelled point supplies all labels; later series are not
        // consulted.
        if (!wanted.empty()) break;
      }
    }
    if (wanted.empty()) {
      const forms::AxisTicks ticks = forms::ChooseTicks(
          bottom_.Minimum, bottom_.Maximum, pw, model_.BottomAxis.MinimumLabelSeparation,
          model_.BottomAxis.Increment, length_along(true));
      for (double v : ticks.Values) {
        wanted.emplace_back(
            v, forms::TickText(v, ticks.Decimals, separators_.Point, separators_.Group));
        const int x = to_x(v);
        SelectObject(dc, grid);
        // Vertical grid lines only in line charts; bars get tick marks and labels only.
        if (!bars) Line(dc, x, plot.top, x, plot.bottom);
      }
    }
    // MinimumLabelSeparation widens each label's half-width: 10 gives 1.1, so a 40-pixel label at
    // x 100 claims 78 to 122, and a 40-pixel label centred at 130 (starting at 108) is skipped.
    const double gap = 1.0 + model_.BottomAxis.MinimumLabelSeparation / 100.0;
    int last_right = -1000000;
    SelectObject(dc, black);
    for (const auto& [x, text] : wanted) {
      // Positions outside the current, possibly zoomed, range get neither tick nor label.
      if (x < bottom_.Minimum || x > bottom_.Maximum) continue;
      const int cx = to_x(x);
      Line(dc, cx, plot.bottom, cx, plot.bottom + 4);
      if (!model_.BottomAxis.LabelsVisible) continue;
      const SIZE s = TextSize(dc, text);
      if (cx - s.cx / 2.0 * gap < last_right) continue;
      Text(dc, cx - s.cx / 2, plot.bottom + 5, text);
      last_right = cx + static_cast<int>(s.cx / 2.0 * gap);
    }
    if (!model_.BottomAxis.Title.empty()) {
      const SIZE s = TextSize(dc, model_.BottomAxis.Title);
      Text(dc, (plot.left + plot.right - s.cx) / 2, plot.bottom + 5 + text_h + kPad,
           model_.BottomAxis.Title);
    }
  }

  // The back wall is not filled: only its frame, and the axes over it.
  SelectObject(dc, black);
  // NULL_BRUSH makes Rectangle draw only the frame; the +1 includes the right and bottom edges,
  // which Rectangle leaves out.
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, plot.left, plot.top, plot.right + 1, plot.bottom + 1);

  // Series, clipped to the plot area.
  const int saved = SaveDC(dc);
  // Clipping keeps zoomed or panned lines inside the frame; RestoreDC below lifts it.
  IntersectClipRect(dc, plot.left, plot.top, plot.right + 1, plot.bottom + 1);
  struct MarkToDraw {
    int x, y;
    std::string text;
    int arrow;
  };
  // Marks are collected here and drawn after the clip is lifted, so their boxes may extend past
  // the plot area.
  std::vector<MarkToDraw> marks;
  for (const forms::Series* s : model_.SeriesList) {
    const COLORREF colour = GdiColor(s->SeriesColor);
    if (s->Kind == forms::SeriesKind::FastLine) {
      if (s->Points.size() >= 2) {
        std::vector<POINT> points;
        for (const auto& p : s->Points) points.push_back({to_x(p.X), to_y(p.Y)});
        HPEN pen = CreatePen(PS_SOLID, s->LineWidth, colour);
        HGDIOBJ old = SelectObject(dc, pen);
        Polyline(dc, points.data(), static_cast<int>(points.size()));
        SelectObject(dc, old);
        DeleteObject(pen);
      } else if (s->Points.size() == 1) {
        const auto& p = s->Points.front();
        const RECT dot{to_x(p.X) - 1, to_y(p.Y) - 1, to_x(p.X) + 2, to_y(p.Y) + 2};
        HBRUSH b = CreateSolidBrush(colour);
        FillRect(dc, &dot, b);
        DeleteObject(b);
      }
    } else {
      HBRUSH brush = CreateSolidBrush(colour);
      HGDIOBJ old_brush = SelectObject(dc, brush);
      for (size_t i = 0; i < s->Points.size(); ++i) {
        const auto& p = s->Points[i];
        // Pixels per bar unit; each bar takes 70 percent of it, at least 1 pixel each side of its
        // centre: ph 200 over -0.5 to 2.5 gives 66.7 and half 23.
        const double band = ph / (left_.Maximum - left_.Minimum);
        // Bar i is centred at value i, matching the -0.5 offset of the left range.
        const int centre = to_y(static_cast<double>(i));
        const int half = std::max(1, static_cast<int>(band * 0.35));
        // From value 0 to the point's X; min and max let a negative value extend to the left.
        const int x0 = to_x(0), x1 = to_x(p.X);
        Rectangle(dc, std::min(x0, x1), centre - half, std::max(x0, x1) + 1, centre + half);
        if (s->MarksVisible) {
          // A point's own label wins; otherwise its value is written through the series' value
          // format.
          const std::string text =
              !p.Label.empty()
                  ? p.Label
                  : forms::FormatPicture(s->ValueFormat, p.X, separators_.Point, separators_.Group);
          marks.push_back({x1, centre, text, s->MarksArrowLength});
        }
      }
      SelectObject(dc, old_brush);
      DeleteObject(brush);
    }
  }
  // Overlays: thin dashed lines over the model's series.
  for (const OverlaySeries& o : overlays_) {
    // A dashed line needs at least two points; shorter overlays are not drawn.
    if (o.Points.size() < 2) continue;
    std::vector<POINT> points;
    for (const auto& [x, y] : o.Points) points.push_back({to_x(x), to_y(y)});
    HPEN pen = CreatePen(PS_DASH, 1, o.Color);
    HGDIOBJ old = SelectObject(dc, pen);
    SetBkMode(dc, TRANSPARENT);  // the gaps of the dashes show what lies below
    Polyline(dc, points.data(), static_cast<int>(points.size()));
    SelectObject(dc, old);
    DeleteObject(pen);
  }
  RestoreDC(dc, saved);

  // Marks: a framed box right of the bar's end with an arrow to it, kept inside the chart.
  SelectObject(dc, black);
  for (const auto& m : marks) {
    const SIZE s = TextSize(dc, m.text);
    int left = m.x + m.arrow;
    // Keeps the box's right edge 4 pixels inside the client area; a long text may pull the box
    // back over the bar.
    const int right_limit = client.right - s.cx - 8;
    if (left > right_limit) left = right_limit;
    const RECT box{left, m.y - s.cy / 2 - 1, left + s.cx + 4, m.y + s.cy / 2 + 2};
    // An arrow only where the box is right of the bar's end: pulled back over the bar, it would
    // strike through the text.
    if (left > m.x) Line(dc, m.x, m.y, left, m.y);
    HBRUSH fill = CreateSolidBrush(kMarkFill);
    HGDIOBJ old = SelectObject(dc, fill);
    Rectangle(dc, box.left, box.top, box.right, box.bottom);
    SelectObject(dc, old);
    DeleteObject(fill);
    Text(dc, box.left + 2, box.top + 1, m.text);
  }

  // Legend: a white framed box with a shadow, one entry per series, at the right margin.
  if (model_.ChartLegend.Visible) {
    int widest = 0;
    for (const forms::Series* s : model_.SeriesList)
      widest = std::max<int>(widest, TextSize(dc, s->Title).cx);
    for (const OverlaySeries& o : overlays_)
      widest = std::max<int>(widest, TextSize(dc, o.Title).cx);
    const int hm = model_.ChartLegend.HorizMargin;
    // Same width as reserved in PlotArea: 24 pixels hold the 16-pixel line sample and the gap
    // before the text.
    const int width = widest + 24 + 2 * hm;
    const int entries = static_cast<int>(model_.SeriesList.size() + overlays_.size());
    // Model series first, then overlays, each one text line plus 2 pixels high.
    const int height = entries * (text_h + 2) + 4;
    const int right = client.right - client.right * model_.MarginsPercent[2] / 100;
    // The legend's right edge sits at the right margin and its top at TopPositionPercent of the
    // client height.
    const int top = client.bottom * model_.ChartLegend.TopPositionPercent / 100;
    const RECT box{right - width, top, right, top + height};
    const int sh = model_.ChartLegend.ShadowSize;
    // The shadow is drawn before the box so the box covers all but its lower right offset.
    if (sh > 0) {
      const RECT shadow{box.left + sh, box.top + sh, box.right + sh, box.bottom + sh};
      FillRect(dc, &shadow, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    SelectObject(dc, black);
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    Rectangle(dc, box.left, box.top, box.right, box.bottom);
    int y = box.top + 2;
    for (const forms::Series* s : model_.SeriesList) {
      HPEN pen = CreatePen(PS_SOLID, std::max(1, s->LineWidth), GdiColor(s->SeriesColor));
      HGDIOBJ old = SelectObject(dc, pen);
      Line(dc, box.left + hm, y + text_h / 2, box.left + hm + 16, y + text_h / 2);
      SelectObject(dc, old);
      DeleteObject(pen);
      Text(dc, box.left + hm + 20, y, s->Title);
      y += text_h + 2;
    }
    for (const OverlaySeries& o : overlays_) {
      HPEN pen = CreatePen(PS_DASH, 1, o.Color);
      HGDIOBJ old = SelectObject(dc, pen);
      Line(dc, box.left + hm, y + text_h / 2, box.left + hm + 16, y + text_h / 2);
      SelectObject(dc, old);
      DeleteObject(pen);
      Text(dc, box.left + hm + 20, y, o.Title);
      y += text_h + 2;
    }
  }

  if (dragging_) {
    // DrawFocusRect inverts pixels, showing the zoom rectangle over whatever was drawn.
    const RECT band{std::min(drag_from_.x, drag_to_.x), std::min(drag_from_.y, drag_to_.y),
                    std::max(drag_from_.x, drag_to_.x), std::max(drag_from_.y, drag_to_.y)};
    DrawFocusRect(dc, &band);
  }
  SelectObject(dc, old_pen);
  DeleteObject(grid);
  DeleteObject(black);
}

// Messages before WM_NCCREATE find no pointer and go to the default procedure, as does
// WM_NCDESTROY after the pointer and hwnd_ are cleared.
LRESULT CALLBACK ChartView::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<ChartView*>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<ChartView*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (self == nullptr || msg == WM_NCDESTROY) {
    if (self != nullptr) {
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
      self->hwnd_ = nullptr;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
  }
  return self->Handle(msg, wp, lp);
}

LRESULT ChartView::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  // Coordinates are read as signed shorts so a captured pointer left of or above the window gives
  // negative values.
  const POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  const bool allowed = model_.AllowZoom || model_.AllowPan;
  switch (msg) {
    // Returning 1 claims the background as erased; Paint covers it, and a real erase would
    // flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      // Drawn off screen first, so a chart that repaints every zone does not flicker.
      RECT r;
      GetClientRect(hwnd_, &r);
      HDC mem = CreateCompatibleDC(dc);
      HBITMAP bitmap = CreateCompatibleBitmap(dc, r.right, r.bottom);
      HGDIOBJ old = SelectObject(mem, bitmap);
      Paint(mem);
      BitBlt(dc, 0, 0, r.right, r.bottom, mem, 0, 0, SRCCOPY);
      SelectObject(mem, old);
      DeleteObject(bitmap);
      DeleteDC(mem);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      // Charts allowing neither zoom nor pan ignore the buttons; with one allowed, the other
      // button only captures.
      if (!allowed) return 0;
      // Capture keeps moves and the release arriving when the pointer leaves the chart.
      SetCapture(hwnd_);
      drag_from_ = drag_to_ = at;
      dragging_ = msg == WM_LBUTTONDOWN && model_.AllowZoom;
      panning_ = msg == WM_RBUTTONDOWN && model_.AllowPan;
      return 0;
    case WM_MOUSEMOVE:
      if (panning_) {
        const double pw = std::max<LONG>(1, plot_.right - plot_.left);
        const double ph = std::max<LONG>(1, plot_.bottom - plot_.top);
        // Pixels times units per pixel: range 0 to 100 over 200 pixels, a 20-pixel drag right
        // gives dx 10 and the view becomes -10 to 90.
        const double dx = (at.x - drag_to_.x) * (bottom_.Maximum - bottom_.Minimum) / pw;
        const double dy = (at.y - drag_to_.y) * (left_.Maximum - left_.Minimum) / ph;
        // The contents follow the pointer: the range in view moves the other way.
        user_bottom_ = {bottom_.Minimum - dx, bottom_.Maximum - dx};
        // Pixel y grows downward, so the vertical shift has the opposite sign to the horizontal
        // one.
        user_left_ = {left_.Minimum + dy, left_.Maximum + dy};
        user_moved_ = true;
        // The next move measures from here, so each step pans only by its own distance.
        drag_to_ = at;
        InvalidateRect(hwnd_, nullptr, FALSE);
      } else if (dragging_) {
        drag_to_ = at;
        InvalidateRect(hwnd_, nullptr, FALSE);
      }
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
      ReleaseCapture();
      if (dragging_) {
        dragging_ = false;
        // Releasing up and to the left of the press drops the user's ranges; other directions or
        // drags of 2 pixels or less only clear the rectangle.
        if (at.x < drag_from_.x && at.y < drag_from_.y) {
          user_moved_ = false;  // up and left: back to the model's ranges
        } else if (at.x > drag_from_.x + 2 && at.y > drag_from_.y + 2) {
          const double pw = std::max<LONG>(1, plot_.right - plot_.left);
          const double ph = std::max<LONG>(1, plot_.bottom - plot_.top);
          const auto x_of = [&](int px) {
            return bottom_.Minimum + (px - plot_.left) * (bottom_.Maximum - bottom_.Minimum) / pw;
          };
          const auto y_of = [&](int py) {
            return left_.Minimum + (plot_.bottom - py) * (left_.Maximum - left_.Minimum) / ph;
          };
          user_bottom_ = {x_of(drag_from_.x), x_of(at.x)};
          // The lower screen point gives the smaller value, so the release's y is the new minimum.
          user_left_ = {y_of(at.y), y_of(drag_from_.y)};
          user_moved_ = true;
        }
        InvalidateRect(hwnd_, nullptr, FALSE);
      }
      // Cleared on either button so a pan ends whichever button is released.
      panning_ = false;
      return 0;
    }
    default:
      return DefWindowProcA(hwnd_, msg, wp, lp);
  }
}

}  // namespace rm::ui::win32
