#pragma once
// One chart of the window model drawn with Qt Charts: its title, margins, legend, axes and
// series come from the model; Sync() brings the drawing up to date and changes only what the
// model changed since the last time, so a range the user zoomed to stays until the run sets one.
#include <QFont>
#include <QLocale>
#include <QObject>
#include <QPointF>
#include <QString>
#include <vector>

#include "forms/chart_axis.h"
#include "forms/forms.h"

class QWidget;
class QGraphicsLineItem;
class QGraphicsSimpleTextItem;
class QGraphicsRectItem;

class QChart;
class QAbstractAxis;
class QAbstractSeries;
class QValueAxis;
class QBarCategoryAxis;
class QLineSeries;
class QHorizontalBarSeries;
class QBarSet;

namespace rm::ui {

class ChartView;

class ChartBinding final : public QObject {
  Q_OBJECT

 public:
  ChartBinding(const forms::Chart& model, const QFont& font, QWidget* parent);
  ~ChartBinding() override;

  void Sync();

  ChartView* View() const { return view_; }
  QChart* Chart() const;
  // The text of each shown mark, in series then point order (what the user reads on the bars).
  QStringList MarkTexts() const;
  // The labels the bottom and left axes show now, in order from the axis' start.
  QStringList BottomLabels() const;
  QStringList LeftLabels() const;
  const std::vector<QGraphicsSimpleTextItem*>& BottomLabelItems() const { return bottom_labels_; }
  const std::vector<QGraphicsSimpleTextItem*>& LeftLabelItems() const { return left_labels_; }

  // Series of the program's own beside the model's, on the same axes: an overlay is drawn over
  // the model's series and listed in the legend after them; a backdrop is drawn behind every
  // series and left out of the legend. The chart takes them over.
  void AddOverlay(QAbstractSeries* series);
  void AddBackdrop(QAbstractSeries* series);

 private:
  struct Mark {
    QGraphicsRectItem* box;
    QGraphicsSimpleTextItem* text;
    QGraphicsLineItem* arrow;
  };
  struct SeriesBinding {
    const forms::Series* model = nullptr;
    QLineSeries* line = nullptr;
    QHorizontalBarSeries* bars = nullptr;
    QBarSet* set = nullptr;
    std::vector<forms::ChartPoint> drawn;
    std::vector<Mark> marks;
  };

  bool SyncSeries(SeriesBinding& s);
  bool SyncAxes();
  void Relayout();
  void PlaceLegend();
  void PlaceMarks();
  QString MarkText(const forms::Series& series, const forms::ChartPoint& point) const;
  QString TickLabel(double value, int decimals) const;
  static void SetTicks(QAbstractAxis* axis, const forms::AxisTicks& ticks);
  void ShowLabels(std::vector<QGraphicsSimpleTextItem*>& items, const QStringList& texts,
                  const std::vector<QPointF>& places);

  const forms::Chart& model_;
  QFont font_;
  QLocale locale_;
  ChartView* view_ = nullptr;
  bool bars_ = false;
  QAbstractAxis* bottom_ = nullptr;  // QValueAxis
  QAbstractAxis* left_ = nullptr;    // QValueAxis (lines) or QBarCategoryAxis (bars)
  std::vector<SeriesBinding> series_;
  std::vector<QGraphicsSimpleTextItem*> bottom_labels_;
  std::vector<QGraphicsSimpleTextItem*> left_labels_;
  forms::Axis drawn_bottom_{};
  forms::Axis drawn_left_{};
  bool axes_drawn_ = false;
  double bottom_min_ = 0, bottom_max_ = 1, left_min_ = 0, left_max_ = 1;
  bool in_relayout_ = false;
  QStringList legend_entries_;  // the entries the legend box was last measured for
};

}  // namespace rm::ui
