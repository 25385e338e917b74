#include "ui/style.h"

#include <QCheckBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ui/mouse_over_label.h"

namespace rm::ui {

QFont QtFont(const forms::Font& font) {
  const int pixels = std::abs(font.Height);
  QFont f;
  if (font.Name == "Fixedsys") {
    f.setFamily(QStringLiteral("monospace"));
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setPixelSize(pixels);
  } else {
    f.setFamily(QStringLiteral("sans-serif"));
    f.setStyleHint(QFont::SansSerif);
    // The designed heights are pixels at 96 dots per inch.
    f.setPointSize(static_cast<int>(std::lround(pixels * 72.0 / 96.0)));
  }
  f.setUnderline(font.Underline);
  return f;
}

QColor QtColor(forms::Color color, const QPalette& palette) {
  if (color == forms::clWindowText) return palette.color(QPalette::WindowText);
  if (color == forms::clBtnFace) return palette.color(QPalette::Button);
  return QColor::fromRgb(static_cast<QRgb>(color & 0xFFFFFFu) | 0xFF000000u);
}

void ApplyFont(QWidget& widget, const forms::Font& font) {
  const QFont f = QtFont(font);
  if (widget.font() != f) widget.setFont(f);
  QPalette p = widget.palette();
  const QColor c = QtColor(font.FontColor, QPalette());
  if (p.color(QPalette::WindowText) != c) {
    p.setColor(QPalette::WindowText, c);
    widget.setPalette(p);
  }
}

namespace {

// Pixels a moved text keeps from the window's right edge.
constexpr int kEdgeRoom = 4;

// How much wider and taller a check box of `size` must be for its whole text to show beside its
// indicator (nothing when it fits).
QSize TextRoomNeeded(const QCheckBox& box, QSize size) {
  QStyleOptionButton option;
  option.initFrom(&box);
  option.rect = QRect(QPoint(0, 0), size);
  option.text = box.text();
  const QRect contents = box.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &box);
  const QSize text = box.fontMetrics().size(Qt::TextShowMnemonic, box.text());
  return {std::max(0, text.width() + 1 - contents.width()),
          std::max(0, text.height() - contents.height())};
}

}  // namespace

void Place(QWidget& w, const forms::Rect& r) {
  const bool label = qobject_cast<QLabel*>(&w) != nullptr;
  QRect place(r.Left, r.Top, r.Width, r.Height);
  if (r.Width > 0 && r.Height > 0) {
    // A label or check box is never smaller than its text in the font this system gives it
    // (a larger system font grows them to the right and down).
    if (label) place.setSize(place.size().expandedTo(w.sizeHint()));
    if (auto* box = qobject_cast<QCheckBox*>(&w))
      place.setSize(place.size() + TextRoomNeeded(*box, place.size()));
  } else {
    w.adjustSize();
    place.setSize(w.size());
  }
  // A label that would run past the window's right edge moves left just far enough to end
  // inside it.
  if (const QWidget* window = w.parentWidget(); label && window != nullptr && window->width() > 0)
    place.moveLeft(
        std::max(0, std::min(place.left(), window->width() - kEdgeRoom - place.width())));
  if (w.geometry() != place) w.setGeometry(place);
}

void SyncLabel(QLabel& w, const forms::Label& m) {
  ApplyFont(w, m.LabelFont);
  if (w.text() != Q(m.Caption)) w.setText(Q(m.Caption));
  Place(w, m.Bounds);
  w.setVisible(m.Visible);
}

void SyncLink(TMouseOverLabel& w, const forms::LinkLabel& m) {
  ApplyFont(w, m.LabelFont);
  if (w.text() != Q(m.Caption)) w.setText(Q(m.Caption));
  Place(w, m.Bounds);
  w.setVisible(m.Visible);
  if (m.MouseCursor == forms::Cursor::HandPoint) {
    w.setCursor(Qt::PointingHandCursor);
  } else {
    w.unsetCursor();
  }
}

}  // namespace rm::ui
