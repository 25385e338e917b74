#pragma once
// TMouseOverLabel: a text label that tells its owner when the mouse pointer moves onto it and off
// it again. It draws exactly like a plain label and holds no link of its own; the owning window's
// handlers decide what entering, leaving and clicking mean.
#include <QLabel>

#include <functional>

namespace rm::ui {

// A handler bound to its owner, called with the label as sender.
using OnEnterLeaveProc = std::function<void(QObject* sender)>;

class TMouseOverLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TMouseOverLabel(QWidget* parent = nullptr);

  // Both empty by default: then the label behaves as a plain label.
  OnEnterLeaveProc OnEnter;
  OnEnterLeaveProc OnLeave;

 signals:
  // A left-button press and release both inside the label (the label's ordinary click).
  void clicked();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool pressed_ = false;
};

}  // namespace rm::ui
