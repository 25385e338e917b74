#include "ui/mouse_over_label.h"

#include <QMouseEvent>

namespace rm::ui {

TMouseOverLabel::TMouseOverLabel(QWidget* parent) : QLabel(parent) {}

// Qt sends the leave of the widget the pointer comes from before the enter of the one it moves
// onto, so forwarding each event as it arrives keeps that order.
void TMouseOverLabel::enterEvent(QEnterEvent* event) {
  QLabel::enterEvent(event);
  if (OnEnter) OnEnter(this);
}

void TMouseOverLabel::leaveEvent(QEvent* event) {
  QLabel::leaveEvent(event);
  if (OnLeave) OnLeave(this);
}

void TMouseOverLabel::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  QLabel::mousePressEvent(event);
}

void TMouseOverLabel::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  QLabel::mouseReleaseEvent(event);
  if (click) emit clicked();
}

}  // namespace rm::ui
