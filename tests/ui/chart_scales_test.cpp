// The results window's scales as a user reads them: tick labels that follow zoom and pan, bars and
// their marks inside their frames whatever the figure, and texts that fit at any system font size
// (this suite runs a second time with text of 144 dots per inch in windows of the same pixel size).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontMetrics>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QLabel>
#include <QLocale>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QtCharts/QChart>
#include <QtCharts/QValueAxis>
#include <cmath>
#include <memory>

#include "forms/forms.h"
#include "tests/ui/ui_test_util.h"
#include "ui/chart_binding.h"
#include "ui/chart_view.h"
#include "ui/main_window.h"
#include "ui/qt_host.h"
#include "ui/results_window.h"

namespace rm::ui {
namespace {

using test::BottomRange;
using test::Drag;

// The results window with English number separators, shown.
class Scales : public ::testing::Test {
 protected:
  Scales() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    view_ = std::make_unique<ResultsWindow>(fg_);
  }
  ~Scales() override { QLocale::setDefault(QLocale::system()); }

  void Show() {
    fg_.Visible = true;
    view_->Sync();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    QTest::qWait(20);
  }

  forms::Tfg fg_;
  std::unique_ptr<ResultsWindow> view_;
};

QRectF SceneRect(const QGraphicsItem* item) {
  return item->mapRectToScene(item->boundingRect());
}

// Checks that the bottom labels of a chart are numbers in the range in view, each centred on the
// place of its own value, all different, apart from each other and inside the chart; returns them.
std::vector<double> CheckBottomScale(ChartBinding& chart) {
  const auto [min, max] = BottomRange(chart);
  const QRectF plot = chart.Chart()->plotArea();
  const QRectF frame(QPointF(0, 0), chart.Chart()->size());
  std::vector<double> values;
  double last_right = -1e9;
  for (const QGraphicsSimpleTextItem* item : chart.BottomLabelItems()) {
    bool ok = false;
    const double v = QLocale().toDouble(item->text(), &ok);
    EXPECT_TRUE(ok) << item->text().toStdString();
    EXPECT_GE(v, min - (max - min) * 1e-9);
    EXPECT_LE(v, max + (max - min) * 1e-9);
    const QRectF r = SceneRect(item);
    const double at = plot.left() + (v - min) / (max - min) * plot.width();
    EXPECT_NEAR(r.center().x(), at, 1.5) << item->text().toStdString() << " not at its value";
    EXPECT_GT(r.left(), last_right) << item->text().toStdString() << " overlaps its neighbour";
    EXPECT_TRUE(frame.contains(r)) << item->text().toStdString() << " outside the chart " << r.top()
                                   << ".." << r.bottom() << " in " << frame.bottom() << "x"
                                   << frame.right() << " l/r " << r.left() << ".." << r.right();
    if (!values.empty()) {
      EXPECT_GT(v, values.back()) << "two labels read alike";
    }
    last_right = r.right();
    values.push_back(v);
  }
  EXPECT_GE(values.size(), 2u) << "a scale needs at least two labels";
  // The labels cover the range in view: the first and last lie less than a step from its ends.
  if (values.size() >= 2) {
    const double step = values[1] - values[0];
    EXPECT_LT(values.front() - min, step);
    EXPECT_LT(max - values.back(), step);
  }
  // The grid lines lie on the labels' steps.
  const auto* axis = qobject_cast<QValueAxis*>(chart.Chart()->axes(Qt::Horizontal).front());
  if (values.size() >= 2) {
    EXPECT_NEAR(axis->tickInterval(), values[1] - values[0], (max - min) * 1e-9);
    EXPECT_NEAR(std::fmod(values[0], axis->tickInterval()), 0, axis->tickInterval() * 1e-6);
  }
  return values;
}

TEST_F(Scales, TickLabelsFollowZoomAndPan) {
  fg_.Series2.Add(12.34, 12.34, "");
  fg_.Series3.Add(65.0, 1.0, "65.0 MB/s");
  fg_.Chart3.BottomAxis.Maximum = 200;
  Show();
  for (ChartBinding* chart : {view_->Chart2, view_->Chart3}) {
    SCOPED_TRACE(chart->Chart()->title().toStdString());
    const auto designed = CheckBottomScale(*chart);
    EXPECT_EQ(designed.front(), 0);
    // Zoom into the second quarter: the labels show that quarter, finer.
    Drag(*chart->View(), Qt::LeftButton, {0.25, 0.0}, {0.5, 1.0});
    const double lo = BottomRange(*chart).first;
    const auto zoomed = CheckBottomScale(*chart);
    EXPECT_GT(zoomed.front(), designed.front());
    EXPECT_LT(zoomed[1] - zoomed[0], designed[1] - designed[0]);
    // Pan: the labels move with the contents.
    Drag(*chart->View(), Qt::RightButton, {0.5, 0.5}, {0.8, 0.5});
    ASSERT_LT(BottomRange(*chart).first, lo);
    const auto panned = CheckBottomScale(*chart);
    EXPECT_LT(panned.front(), zoomed.front());
    // Undo: the designed scale again.
    Drag(*chart->View(), Qt::LeftButton, {0.6, 0.8}, {0.3, 0.2});
    EXPECT_EQ(CheckBottomScale(*chart), designed);
  }
}

// Where a bar of a bar chart ends, in chart coordinates.
QPointF BarEnd(ChartBinding& chart, double value) {
  return chart.Chart()->mapToPosition(QPointF(value, 0), chart.Chart()->series().front());
}

const QGraphicsSimpleTextItem* Mark(ChartBinding& chart) {
  for (QGraphicsItem* item : chart.Chart()->childItems())
    if (dynamic_cast<QGraphicsRectItem*>(item) != nullptr)
      for (QGraphicsItem* child : item->childItems())
        if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(child)) return text;
  return nullptr;
}

TEST_F(Scales, FastBurstAndShortAccessTimeStayInsideTheirFrames) {
  fg_.Series2.Add(0.05, 0.05, "");
  fg_.Series3.Add(1400.0, 1.0, "1400.0 MB/s");
  fg_.Chart3.BottomAxis.Maximum = 200;  // as the run sets it
  Show();

  // The burst axis grows to the next round step and reads up to it.
  ChartBinding& burst = *view_->Chart3;
  EXPECT_EQ(BottomRange(burst), std::make_pair(0.0, 1500.0));
  CheckBottomScale(burst);
  EXPECT_TRUE(burst.BottomLabels().contains("1,000"));
  const QRectF plot = burst.Chart()->plotArea();
  EXPECT_LT(BarEnd(burst, 1400).x(), plot.right());
  EXPECT_GT(BarEnd(burst, 1400).x(), plot.left() + plot.width() * 0.9);
  const auto* mark = Mark(burst);
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->text(), "1400.0 MB/s");
  EXPECT_TRUE(QRectF(QPointF(0, 0), burst.Chart()->size()).contains(SceneRect(mark)));

  // The access chart keeps its designed 0 to 25 ms; zoomed onto the short bar, the scale reads
  // in hundredths and the bar ends at its value.
  ChartBinding& access = *view_->Chart2;
  EXPECT_EQ(BottomRange(access), std::make_pair(0.0, 25.0));
  CheckBottomScale(access);
  EXPECT_EQ(Mark(access)->text(), "0.1ms");
  const QRectF aplot = access.Chart()->plotArea();
  EXPECT_GT(BarEnd(access, 0.05).x(), aplot.left());
  Drag(*access.View(), Qt::LeftButton, {0.0, 0.0}, {0.004, 1.0});
  const auto [lo, hi] = BottomRange(access);
  ASSERT_LT(hi, 0.2);
  const auto fine = CheckBottomScale(access);
  EXPECT_LT(fine[1] - fine[0], 0.05);
  for (const QString& text : access.BottomLabels())
    EXPECT_TRUE(text.contains('.')) << text.toStdString();
  const double end = BarEnd(access, 0.05).x();
  EXPECT_NEAR(end, aplot.left() + (0.05 - lo) / (hi - lo) * aplot.width(), 1);
}

// Every label and check box of both windows is at least as large as its text needs; the speed
// chart shows its whole scale from 0 to the top; the chart titles fit their charts.
TEST_F(Scales, TextsFitAtAnySystemFontSize) {
  disk::DiskAccess disk(std::make_unique<test::ListPlatform>(
      std::vector<disk::DriveEntry>{test::Drive("loop0 0.1gb", 200'000)}));
  disk.EnumerateDrives(true, "02A");
  QtHost host;
  forms::Tfm fm(disk, host);
  fm.FormCreate();
  fm.Visible = true;
  fm.Height = 272;  // both options in view
  MainWindow main(fm);
  main.Sync();
  fg_.Label3.Visible = fg_.Label4.Visible = fg_.Label5.Visible = true;
  fg_.Label5.Caption = "CPU utilization: 12.3%  (Pentium 4, 3000 MHz)";
  Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  // The large-font run says which size it expects, so it cannot pass at the normal size unseen.
  if (qEnvironmentVariableIsSet("ROTAMARK_EXPECT_FONT_PIXELS")) {
    ASSERT_EQ(QFontInfo(main.font()).pixelSize(),
              qEnvironmentVariableIntValue("ROTAMARK_EXPECT_FONT_PIXELS"));
  }

  for (QWidget* window : std::initializer_list<QWidget*>{&main, view_.get()}) {
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (qobject_cast<QLabel*>(w) == nullptr && qobject_cast<QCheckBox*>(w) == nullptr) continue;
      if (!w->isVisible()) continue;
      const QString text = qobject_cast<QLabel*>(w) ? static_cast<QLabel*>(w)->text()
                                                    : static_cast<QCheckBox*>(w)->text();
      SCOPED_TRACE(text.toStdString());
      if (auto* box = qobject_cast<QCheckBox*>(w)) {
        // The whole text lies in the room the style gives it beside the indicator.
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const QRect room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        const QSize need = box->fontMetrics().size(Qt::TextShowMnemonic, box->text());
        EXPECT_GE(room.width(), need.width());
        EXPECT_GE(room.height(), need.height());
      } else {
        EXPECT_GE(w->width(), w->sizeHint().width());
        EXPECT_GE(w->height(), w->sizeHint().height());
      }
      EXPECT_LE(w->geometry().right(), window->width()) << "runs past the window";
    }
  }

  for (ChartBinding* chart : {view_->Chart1, view_->Chart2, view_->Chart3}) {
    SCOPED_TRACE(chart->Chart()->title().toStdString());
    EXPECT_LE(QFontMetrics(chart->Chart()->titleFont()).horizontalAdvance(chart->Chart()->title()),
              chart->Chart()->size().width());
    EXPECT_GT(chart->Chart()->plotArea().height(), 0);
  }
  // The speed scale: 0 at the bottom to its top, each label inside the chart, beside the plot area
  // and clear of its neighbours; the designed 50, and 1,205 as a run sets it for a 1,204.7 MB/s
  // peak (no round step reaches it).
  ChartBinding& speed = *view_->Chart1;
  for (const auto& [top, text] : {std::pair{50.0, "50"}, std::pair{1205.0, "1,205"}}) {
    SCOPED_TRACE(text);
    fg_.Chart1.LeftAxis.Maximum = top;
    view_->Sync();
    QTest::qWait(20);
    const QStringList left = speed.LeftLabels();
    ASSERT_GE(left.size(), 3);
    EXPECT_EQ(left.front(), "0");
    EXPECT_EQ(left.back(), text);
    const QRectF frame(QPointF(0, 0), speed.Chart()->size());
    const QRectF plot = speed.Chart()->plotArea();
    double above = 1e9;
    for (const QGraphicsSimpleTextItem* item : speed.LeftLabelItems()) {
      const QRectF r = SceneRect(item);
      EXPECT_TRUE(frame.contains(r)) << item->text().toStdString();
      EXPECT_LE(r.right(), plot.left());
      EXPECT_LE(r.bottom(), above + 0.5) << item->text().toStdString() << " overlaps the one above";
      above = r.top();
    }
  }
}

}  // namespace
}  // namespace rm::ui
