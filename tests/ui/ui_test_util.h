#pragma once
// Helpers for the window tests: a drive table from a fixed list, and a way to meet the modal
// message boxes the windows open (see what they show, answer them as a user would).
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QtCharts/QChart>
#include <QtCharts/QValueAxis>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "tests/fixtures/listed/listed_platform.h"
#include "ui/chart_binding.h"
#include "ui/chart_view.h"

namespace rm::ui::test {

// A platform path that lists the given entries and counts how often its handles are closed; its
// transfers succeed unless FailTransfers is set.
using ListPlatform = fixtures::ListedPlatform;

inline disk::DriveEntry Drive(std::string name, int64_t sectors, std::string partition_info = {},
                              bool removable = false, int32_t bytes_per_sector = 512) {
  disk::DriveEntry e;
  e.DisplayName = std::move(name);
  e.SectorCount = sectors;
  e.BytesPerSector = sectors > 0 ? bytes_per_sector : 0;
  e.PartitionInfo = std::move(partition_info);
  e.Removable = removable;
  e.DeviceHandle = 100;
  return e;
}

// What a message box showed.
struct Box {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QString default_button;
  QString escape_button;
};

inline Box Describe(QMessageBox& box) {
  Box b;
  b.title = box.windowTitle();
  b.text = box.text();
  b.icon = box.icon();
  for (QAbstractButton* button : box.buttons()) b.buttons << button->text();
  b.buttons.sort();
  if (box.defaultButton() != nullptr) b.default_button = box.defaultButton()->text();
  if (box.escapeButton() != nullptr) b.escape_button = box.escapeButton()->text();
  return b;
}

// Watches for modal message boxes while it lives: each one is recorded in `seen` and answered
// with the next of `answers` (a key pressed on the box, or a button clicked by its text).
class BoxAnswerer {
 public:
  struct Answer {
    int key = 0;         // Qt::Key_Return, Qt::Key_Escape, ...
    QString click_text;  // or: the text of the button to click
  };
  explicit BoxAnswerer(std::initializer_list<Answer> answers) : answers_(answers) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(5);
  }
  std::vector<Box> seen;

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box == last_ || !box->isVisible()) return;
    last_ = box;
    seen.push_back(Describe(*box));
    const Answer a = next_ < answers_.size() ? answers_[next_] : Answer{Qt::Key_Escape, {}};
    ++next_;
    if (!a.click_text.isEmpty()) {
      for (QAbstractButton* b : box->buttons())
        if (b->text() == a.click_text) b->click();
    } else {
      QTest::keyClick(box, static_cast<Qt::Key>(a.key));
    }
  }
  std::vector<Answer> answers_;
  size_t next_ = 0;
  QMessageBox* last_ = nullptr;
  QTimer timer_;
};

inline BoxAnswerer::Answer Key(Qt::Key key) {
  return {key, {}};
}
inline BoxAnswerer::Answer Click(const char* text) {
  return {0, QString::fromUtf8(text)};
}

// Lets events through until `done` holds or `ms` milliseconds have passed.
inline bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
  for (int waited = 0; !done(); waited += 10) {
    if (waited >= ms) return false;
    QTest::qWait(10);
  }
  return true;
}

// A drag with the given button across the view, from and to points given as fractions of the
// plot area.
inline void Drag(ChartView& view, Qt::MouseButton button, QPointF from, QPointF to) {
  const QRectF plot = view.chart()->plotArea();
  const auto at = [&](QPointF f) {
    return QPointF(plot.left() + f.x() * plot.width(), plot.top() + f.y() * plot.height());
  };
  const auto send = [&](QEvent::Type type, QPointF pos, Qt::MouseButtons held) {
    QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &event);
  };
  send(QEvent::MouseButtonPress, at(from), button);
  for (int step = 1; step <= 4; ++step)
    send(QEvent::MouseMove, at(from + (to - from) * step / 4.0), button);
  send(QEvent::MouseButtonRelease, at(to), Qt::NoButton);
}

inline std::pair<double, double> BottomRange(ChartBinding& chart) {
  const auto* axis = qobject_cast<QValueAxis*>(chart.Chart()->axes(Qt::Horizontal).front());
  return {axis->min(), axis->max()};
}

}  // namespace rm::ui::test
