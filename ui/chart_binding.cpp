#include "ui/chart_binding.h"

#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsLayout>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QPen>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QHorizontalBarSeries>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>

#include "forms/chart_axis.h"
#include "ui/chart_view.h"
#include "ui/style.h"
#include "ui/value_format.h"

namespace rm::ui {

namespace {

// Room between the plot area and the legend beside it.
constexpr int kLegendGap = 6;

bool SameAxis(const forms::Axis& a, const forms::Axis& b) {
  return a.Automatic == b.Automatic && a.Minimum == b.Minimum && a.Maximum == b.Maximum &&
         a.Increment == b.Increment && a.LabelsVisible == b.LabelsVisible && a.Title == b.Title &&
         a.MinimumLabelSeparation == b.MinimumLabelSeparation && a.GrowToFit == b.GrowToFit;
}

bool SamePoints(const std::vector<forms::ChartPoint>& a, const std::vector<forms::ChartPoint>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const forms::ChartPoint& p, const forms::ChartPoint& q) {
                      return p.X == q.X && p.Y == q.Y && p.Label == q.Label &&
                             p.PointColor == q.PointColor;
                    });
}

// The chart's text font: the window's, or a smaller size of it when the system's font is too tall
// for the chart's height to hold its title, a row of axis labels, an axis title where it has one
// and a plot area of a useful height (the short bar charts under a large system font).
QFont FittingFont(const QFont& font, const forms::Chart& model) {
  constexpr int kMinPlot = 12;  // pixels of plot area at the least
  constexpr int kRowRoom = 6;   // what Qt Charts keeps around each text row
  constexpr int kSmallest = 8;  // pixels: smaller text helps nobody
  const int rows =
      1 + (model.BottomAxis.LabelsVisible ? 1 : 0) + (model.BottomAxis.Title.empty() ? 0 : 1);
  QFont f = font;
  int pixels = QFontInfo(f).pixelSize();
  while (pixels > kSmallest &&
         rows * (QFontMetrics(f).height() + kRowRoom) + kMinPlot > model.Bounds.Height) {
    f.setPixelSize(--pixels);
  }
  return f;
}

}  // namespace

ChartBinding::ChartBinding(const forms::Chart& model, const QFont& font, QWidget* parent)
    : QObject(parent), model_(model), font_(FittingFont(font, model)) {
  auto* chart = new QChart();
  view_ = new ChartView(chart, parent);
  view_->setFocusPolicy(Qt::NoFocus);
  view_->setGeometry(model.Bounds.Left, model.Bounds.Top, model.Bounds.Width, model.Bounds.Height);
  view_->SetZoomAndPan(model.AllowZoom || model.AllowPan);

  chart->layout()->setContentsMargins(0, 0, 0, 0);
  chart->setBackgroundRoundness(0);
  // Axis numbers follow the user's regional settings.
  chart->setLocalizeNumbers(true);
  chart->setTitle(Q(model.Title));
  chart->setTitleFont(font_);
  const int w = model.Bounds.Width, h = model.Bounds.Height;
  chart->setMargins(QMargins(w * model.MarginsPercent[0] / 100, h * model.MarginsPercent[1] / 100,
                             w * model.MarginsPercent[2] / 100, h * model.MarginsPercent[3] / 100));
  // The back wall: filled or left clear, in its colour.
  chart->setPlotAreaBackgroundVisible(model.BackWallFilled);
  chart->setPlotAreaBackgroundBrush(QtColor(model.BackWallColor));

  chart->legend()->setVisible(model.ChartLegend.Visible);
  if (model.ChartLegend.Visible) {
    // A framed white box with its shadow beside the plot area, placed by PlaceLegend: detached,
    // a left-aligned legend lists its entries in one column from the top while its box is high
    // enough to hold them (a top-aligned one puts them side by side while its box is wide
    // enough, so a long entry joins a row and runs past the box).
    QLegend* legend = chart->legend();
    legend->setAlignment(Qt::AlignLeft);
    legend->setFont(font_);
    legend->setContentsMargins(model.ChartLegend.HorizMargin, 0, model.ChartLegend.HorizMargin, 0);
    legend->setBackgroundVisible(true);
    legend->setBrush(Qt::white);
    legend->setPen(QPen(Qt::black));
    if (model.ChartLegend.ShadowSize > 0) {
      auto* shadow = new QGraphicsDropShadowEffect();
      shadow->setOffset(model.ChartLegend.ShadowSize, model.ChartLegend.ShadowSize);
      shadow->setBlurRadius(0);
      shadow->setColor(Qt::black);
      legend->setGraphicsEffect(shadow);
    }
    legend->detachFromChart();
    const QSizeF hint = legend->effectiveSizeHint(Qt::PreferredSize);
    legend->setGeometry(QRectF(QPointF(0, 0), hint));
  }

  bars_ =
      !model.SeriesList.empty() && model.SeriesList.front()->Kind == forms::SeriesKind::HorizBar;
  if (bars_) {
    auto* value_axis = new QValueAxis();
    value_axis->setLabelsBrush(Qt::transparent);
    auto* category_axis = new QBarCategoryAxis();
    bottom_ = value_axis;
    left_ = category_axis;
  } else {
    // The bottom axis keeps its room for labels but draws none itself: the labels are the
    // points' own (the drive positions), placed under their points.
    auto* value_axis = new QValueAxis();
    value_axis->setLabelsBrush(Qt::transparent);
    bottom_ = value_axis;
    auto* left_values = new QValueAxis();
    left_values->setLabelsBrush(Qt::transparent);
    left_ = left_values;
  }
  for (QAbstractAxis* axis : {bottom_, left_}) axis->setLabelsFont(font_);
  chart->addAxis(bottom_, Qt::AlignBottom);
  chart->addAxis(left_, Qt::AlignLeft);

  for (const forms::Series* s : model.SeriesList) {
    SeriesBinding b;
    b.model = s;
    const QColor colour = QtColor(s->SeriesColor);
    if (s->Kind == forms::SeriesKind::HorizBar) {
      b.bars = new QHorizontalBarSeries();
      b.set = new QBarSet(Q(s->Title));
      b.set->setColor(colour);
      b.bars->append(b.set);
      b.bars->setName(Q(s->Title));
      chart->addSeries(b.bars);
      b.bars->attachAxis(bottom_);
      b.bars->attachAxis(left_);
    } else {
      b.line = new QLineSeries();
      b.line->setName(Q(s->Title));
      QPen pen(colour);
      pen.setWidth(s->LineWidth);
      b.line->setPen(pen);
      b.line->setPointsVisible(false);
      chart->addSeries(b.line);
      b.line->attachAxis(bottom_);
      b.line->attachAxis(left_);
    }
    series_.push_back(std::move(b));
  }
  connect(chart, &QChart::plotAreaChanged, this, [this] { Relayout(); });
  // A zoom or pan moves the axes' ranges: the scales follow.
  for (QAbstractAxis* axis : {bottom_, left_})
    if (auto* values = qobject_cast<QValueAxis*>(axis))
      connect(values, &QValueAxis::rangeChanged, this, [this] { Relayout(); });
  Sync();
}

ChartBinding::~ChartBinding() = default;

QChart* ChartBinding::Chart() const {
  return view_->chart();
}

QString ChartBinding::MarkText(const forms::Series& series, const forms::ChartPoint& point) const {
  if (!point.Label.empty()) return Q(point.Label);
  const double value = series.Kind == forms::SeriesKind::HorizBar ? point.X : point.Y;
  return FormatValue(series.ValueFormat, value, locale_);
}

bool ChartBinding::SyncSeries(SeriesBinding& s) {
  const forms::Series& m = *s.model;
  if (SamePoints(s.drawn, m.Points) && s.marks.size() == (m.MarksVisible ? m.Points.size() : 0))
    return false;
  s.drawn = m.Points;
  if (s.line != nullptr) {
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(m.Points.size()));
    for (const auto& p : m.Points) points.append(QPointF(p.X, p.Y));
    s.line->replace(points);
  } else {
    // A horizontal bar's length is its x value; bars stack from the bottom in point order.
    QList<qreal> values;
    QStringList categories;
    for (size_t i = 0; i < m.Points.size(); ++i) {
      values.append(m.Points[i].X);
      categories << QString::number(i + 1);
    }
    if (s.set->count() > 0) s.set->remove(0, s.set->count());
    s.set->append(values);
    auto* axis = static_cast<QBarCategoryAxis*>(left_);
    if (axis->categories() != categories) {
      axis->clear();
      if (!categories.isEmpty()) axis->append(categories);
    }
  }
  for (auto& mark : s.marks) delete mark.box;  // the text and arrow are the box's children
  s.marks.clear();
  if (m.MarksVisible) {
    for (const auto& p : m.Points) {
      Mark mark{};
      mark.box = new QGraphicsRectItem(Chart());
      mark.box->setBrush(QColor(255, 255, 225));
      mark.box->setPen(QPen(Qt::black));
      mark.box->setZValue(20);
      mark.text = new QGraphicsSimpleTextItem(MarkText(m, p), mark.box);
      mark.text->setFont(font_);
      mark.arrow = new QGraphicsLineItem(mark.box);
      mark.arrow->setPen(QPen(Qt::black));
      s.marks.push_back(mark);
    }
  }
  return true;
}

bool ChartBinding::SyncAxes() {
  const forms::Axis& b = model_.BottomAxis;
  const forms::Axis& l = model_.LeftAxis;
  const bool changed = !axes_drawn_ || !SameAxis(b, drawn_bottom_) || !SameAxis(l, drawn_left_);
  // Automatic axes follow the data on every sync.
  double data_min_x = 0, data_max_x = 0, data_min_y = 0, data_max_y = 0;
  bool any = false;
  for (const auto& s : series_) {
    for (const auto& p : s.model->Points) {
      const double x = p.X, y = bars_ ? 0 : p.Y;
      if (!any) {
        data_min_x = data_max_x = x;
        data_min_y = data_max_y = y;
        any = true;
      }
      data_min_x = std::min(data_min_x, x);
      data_max_x = std::max(data_max_x, x);
      data_min_y = std::min(data_min_y, y);
      data_max_y = std::max(data_max_y, y);
    }
  }
  if (bars_) data_min_x = std::min(data_min_x, 0.0);
  const forms::AxisRange br = forms::ShownRange(b, any, data_min_x, data_max_x);
  const forms::AxisRange lr = forms::ShownRange(l, any, data_min_y, data_max_y);
  const double bmin = br.Minimum, bmax = br.Maximum, lmin = lr.Minimum, lmax = lr.Maximum;
  const bool moved =
      bmin != bottom_min_ || bmax != bottom_max_ || lmin != left_min_ || lmax != left_max_;
  if (!changed && !moved) return false;
  if (view_->UserMoved() && !changed) return false;  // keep the user's zoom while data grows
  axes_drawn_ = true;
  drawn_bottom_ = b;
  drawn_left_ = l;
  bottom_min_ = bmin;
  bottom_max_ = bmax;
  left_min_ = lmin;
  left_max_ = lmax;
  view_->ClearUserMoved();
  bottom_->setTitleText(Q(b.Title));
  bottom_->setTitleFont(font_);
  bottom_->setLabelsVisible(b.LabelsVisible);
  left_->setTitleText(Q(l.Title));
  left_->setLabelsVisible(l.LabelsVisible);
  bottom_->setRange(bmin, bmax);
  if (!bars_) left_->setRange(lmin, lmax);
  Relayout();
  return true;
}

void ChartBinding::PlaceLegend() {
  QLegend* legend = Chart()->legend();
  const int w = model_.Bounds.Width, h = model_.Bounds.Height;
  const int right = w * model_.MarginsPercent[2] / 100;
  const double top = h * model_.ChartLegend.TopPositionPercent / 100.0;
  // When the entries change (an earlier run drawn beside this one adds one), they are first laid
  // out in a box with room to spare, so that each shows its whole text in one column; the box
  // is then fitted to them.
  QStringList names;
  for (const QLegendMarker* marker : legend->markers())
    if (marker->isVisible()) names << marker->label();
  if (names != legend_entries_) {
    legend_entries_ = names;
    legend->setGeometry(QRectF(0, top, std::max(w / 2.0, 1.0), std::max(h - top, 1.0)));
  }
  // The box holds its entries with the room the legend keeps above and left of them below them as
  // well (Qt's own size hint is short of a detached column's height). Only the entries shown
  // count: the group that holds them also spans hidden ones, wherever they were last laid out.
  QRectF entries;
  for (const QGraphicsItem* group : legend->childItems()) {
    for (const QGraphicsItem* item : group->childItems())
      if (item->isVisible()) entries |= item->mapRectToItem(legend, item->boundingRect());
  }
  if (entries.isEmpty()) return;
  // The width of its widest entry (which the entries themselves only show once they have it).
  const double width = std::max(legend->effectiveSizeHint(Qt::PreferredSize).width(),
                                entries.right() + entries.left());
  const QSizeF size(std::ceil(width), std::ceil(entries.bottom() + entries.top()));
  // Its top lies the legend's vertical position below the chart's top, its right edge at the
  // right margin; the plot area keeps clear of it.
  const QRectF box(w - right - size.width(), top, size.width(), size.height());
  if (legend->geometry() != box) legend->setGeometry(box);
  QMargins margins = Chart()->margins();
  margins.setRight(right + static_cast<int>(size.width()) + kLegendGap);
  if (Chart()->margins() != margins) Chart()->setMargins(margins);
}

QString ChartBinding::TickLabel(double value, int decimals) const {
  return Q(forms::TickText(value, decimals, locale_.decimalPoint().toStdString(),
                           locale_.groupSeparator().toStdString()));
}

void ChartBinding::SetTicks(QAbstractAxis* axis, const forms::AxisTicks& ticks) {
  auto* values = static_cast<QValueAxis*>(axis);
  values->setTickType(QValueAxis::TicksDynamic);
  // Ticks at whole multiples of the step, wherever the range in view begins.
  if (values->tickAnchor() != 0) values->setTickAnchor(0);
  if (values->tickInterval() != ticks.Step) values->setTickInterval(ticks.Step);
  // The axis draws no labels of its own (ours are placed below), but keeps room for labels of
  // this width.
  const QString format = QStringLiteral("%.%1f").arg(ticks.Decimals);
  if (values->labelFormat() != format) values->setLabelFormat(format);
}

void ChartBinding::ShowLabels(std::vector<QGraphicsSimpleTextItem*>& items,
                              const QStringList& texts, const std::vector<QPointF>& places) {
  while (items.size() > static_cast<size_t>(texts.size())) {
    delete items.back();
    items.pop_back();
  }
  for (qsizetype i = 0; i < texts.size(); ++i) {
    const size_t k = static_cast<size_t>(i);
    if (k == items.size()) {
      items.push_back(new QGraphicsSimpleTextItem(Chart()));
      items.back()->setFont(font_);
    }
    if (items[k]->text() != texts[i]) items[k]->setText(texts[i]);
    items[k]->setPos(places[k]);
  }
}

void ChartBinding::Relayout() {
  if (in_relayout_) return;
  in_relayout_ = true;
  if (model_.ChartLegend.Visible) PlaceLegend();
  const QRectF plot = Chart()->plotArea();
  const QFontMetrics metrics(font_);
  // The scales follow the range in view, which the user may have zoomed or panned.
  const auto* bottom = static_cast<QValueAxis*>(bottom_);
  const double bmin = bottom->min(), bmax = bottom->max();
  const forms::AxisTicks bottom_ticks =
      forms::ChooseTicks(bmin, bmax, plot.width(), model_.BottomAxis.MinimumLabelSeparation,
                         model_.BottomAxis.Increment, [&](double v, int d) {
                           return static_cast<double>(metrics.horizontalAdvance(TickLabel(v, d)));
                         });
  SetTicks(bottom_, bottom_ticks);
  {
    // Point labels where the points have them (the first series with labels), else the ticks'
    // values; labels that would crowd their neighbours are left out.
    std::vector<std::pair<double, QString>> wanted;
    for (const auto& s : series_) {
      if (bars_) break;  // a bar's label is its mark
      for (const auto& p : s.model->Points)
        if (!p.Label.empty()) wanted.emplace_back(p.X, Q(p.Label));
      if (!wanted.empty()) break;
    }
    if (wanted.empty())
      for (double v : bottom_ticks.Values)
        wanted.emplace_back(v, TickLabel(v, bottom_ticks.Decimals));
    const double scale = plot.width() / std::max(bmax - bmin, 1e-12);
    const double gap = 1.0 + model_.BottomAxis.MinimumLabelSeparation / 100.0;
    QStringList texts;
    std::vector<QPointF> places;
    double last_right = -1e300;
    const double slack = (bmax - bmin) * 1e-9;
    // Just under the plot area, but never cut by the chart's bottom edge.
    const double top =
        std::min(plot.bottom() + (bars_ ? 1 : 5), Chart()->size().height() - metrics.height() - 1);
    for (const auto& [x, text] : wanted) {
      if (x < bmin - slack || x > bmax + slack || !model_.BottomAxis.LabelsVisible) continue;
      const double half = metrics.horizontalAdvance(text) / 2.0;
      const double centre = plot.left() + (x - bmin) * scale;
      if (centre - half * gap < last_right) continue;
      texts << text;
      places.emplace_back(centre - half, top);
      last_right = centre + half * gap;
    }
    ShowLabels(bottom_labels_, texts, places);
  }
  QStringList left_texts;
  std::vector<QPointF> left_places;
  if (auto* left = qobject_cast<QValueAxis*>(left_)) {
    const double lmin = left->min(), lmax = left->max();
    const double height = metrics.height();
    const forms::AxisTicks ticks =
        forms::ChooseTicks(lmin, lmax, plot.height(), model_.LeftAxis.MinimumLabelSeparation,
                           model_.LeftAxis.Increment, [&](double, int) { return height; });
    SetTicks(left_, ticks);
    // Each label right-aligned beside the plot area and centred on its tick; the top and bottom
    // ones are kept inside the chart when the font is too tall for the room at the plot's ends.
    const double scale = plot.height() / std::max(lmax - lmin, 1e-12);
    const double lowest = Chart()->size().height() - height;
    // The speed scale always shows its top, where the run puts the axis' end.
    const std::vector<double> values =
        model_.LeftAxis.LabelsVisible ? forms::ValuesWithEnd(ticks, lmin, lmax, plot.height(),
                                                             model_.LeftAxis.MinimumLabelSeparation,
                                                             [&](double, int) { return height; })
                                      : std::vector<double>{};
    for (double v : values) {
      const QString text = TickLabel(v, ticks.Decimals);
      const double y = std::clamp(plot.bottom() - (v - lmin) * scale - height / 2, 0.0, lowest);
      left_texts << text;
      left_places.emplace_back(plot.left() - 4 - metrics.horizontalAdvance(text), y);
    }
  }
  ShowLabels(left_labels_, left_texts, left_places);
  PlaceMarks();
  in_relayout_ = false;
}

void ChartBinding::PlaceMarks() {
  for (auto& s : series_) {
    const forms::Series& m = *s.model;
    for (size_t i = 0; i < s.marks.size() && i < m.Points.size(); ++i) {
      const forms::ChartPoint& p = m.Points[i];
      QAbstractSeries* series = s.bars != nullptr ? static_cast<QAbstractSeries*>(s.bars) : s.line;
      const QPointF end = s.bars != nullptr
                              ? Chart()->mapToPosition(QPointF(p.X, static_cast<double>(i)), series)
                              : Chart()->mapToPosition(QPointF(p.X, p.Y), series);
      const QRectF text = s.marks[i].text->boundingRect();
      const double arrow = m.MarksArrowLength;
      // Bars point their mark to the right of the bar's end, lines above the point.
      QPointF corner = s.bars != nullptr ? QPointF(end.x() + arrow, end.y() - text.height() / 2 - 1)
                                         : QPointF(end.x() - text.width() / 2 - 2,
                                                   end.y() - arrow - text.height() - 2);
      // A mark stays inside the chart even when its bar runs past the axis' end.
      const double right = Chart()->size().width() - text.width() - 6;
      if (corner.x() > right) corner.setX(right);
      s.marks[i].box->setRect(QRectF(0, 0, text.width() + 4, text.height() + 2));
      s.marks[i].box->setPos(corner);
      s.marks[i].text->setPos(2, 1);
      s.marks[i].arrow->setLine(QLineF(
          end - corner, s.bars != nullptr ? QPointF(0, text.height() / 2 + 1)
                                          : QPointF(text.width() / 2 + 2, text.height() + 2)));
      // A bar mark pulled back over its bar has no room for its arrow, which would strike
      // through the text.
      s.marks[i].arrow->setVisible(s.bars == nullptr || corner.x() >= end.x());
    }
  }
}

void ChartBinding::Sync() {
  bool points_changed = false;
  for (auto& s : series_) points_changed = SyncSeries(s) || points_changed;
  if (!SyncAxes() && points_changed) Relayout();
}

void ChartBinding::AddOverlay(QAbstractSeries* series) {
  Chart()->addSeries(series);
  series->attachAxis(bottom_);
  series->attachAxis(left_);
  Relayout();
}

void ChartBinding::AddBackdrop(QAbstractSeries* series) {
  // Series are drawn in the order they were added: the others are added again after it.
  QChart* chart = Chart();
  const QList<QAbstractSeries*> above = chart->series();
  for (QAbstractSeries* s : above) chart->removeSeries(s);
  for (QAbstractSeries* s : QList<QAbstractSeries*>{series} + above) {
    chart->addSeries(s);
    s->attachAxis(bottom_);
    s->attachAxis(left_);
  }
  for (QLegendMarker* marker : chart->legend()->markers(series)) marker->setVisible(false);
  Relayout();
}

QStringList ChartBinding::MarkTexts() const {
  QStringList texts;
  for (const auto& s : series_)
    for (const auto& mark : s.marks) texts << mark.text->text();
  return texts;
}

QStringList ChartBinding::BottomLabels() const {
  QStringList texts;
  for (const auto* label : bottom_labels_) texts << label->text();
  return texts;
}

QStringList ChartBinding::LeftLabels() const {
  QStringList texts;
  for (const auto* label : left_labels_) texts << label->text();
  return texts;
}

}  // namespace rm::ui
