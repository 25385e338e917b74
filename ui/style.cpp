#include "ui/style.h"

#include <QLabel>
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

void Place(QWidget& w, const forms::Rect& r) {
  if (r.Width > 0 && r.Height > 0) {
    int width = r.Width;
    // A label is never narrower than its text in the font this system gives it.
    if (auto* label = qobject_cast<QLabel*>(&w)) width = std::max(width, label->sizeHint().width());
    if (w.geometry() != QRect(r.Left, r.Top, width, r.Height)) w.setGeometry(r.Left, r.Top, width, r.Height);
  } else {
    w.adjustSize();
    w.move(r.Left, r.Top);
  }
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
