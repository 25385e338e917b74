/*
 * A chart view that takes mouse input only while zoom and pan are allowed, and otherwise ignores
 * it so it passes on. A left drag zooms to a rubber-band rectangle, a right drag scrolls the
 * chart, and a left drag up and to the left resets the zoom. moved_ records whether the user has
 * changed the ranges, and a reset clears it.
 */
#include "ui/chart_view.h"

#include <QMouseEvent>

namespace rm::ui {

ChartView::ChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
  setRenderHint(QPainter::Antialiasing, false);
  setFrameShape(QFrame::NoFrame);
  // Zoom and pan start off until the owner allows them.
  SetZoomAndPan(false);
}

void ChartView::SetZoomAndPan(bool allowed) {
  allowed_ = allowed;
  setRubberBand(allowed ? QChartView::RectangleRubberBand : QChartView::NoRubberBand);
}

void ChartView::mousePressEvent(QMouseEvent* event) {
  if (!allowed_) return event->ignore();
  if (event->button() == Qt::RightButton) {
    panning_ = true;
    pan_last_ = event->position();
    return event->accept();
  }
  if (event->button() == Qt::LeftButton) zoom_origin_ = event->position();
  QChartView::mousePressEvent(event);
}

void ChartView::mouseMoveEvent(QMouseEvent* event) {
  if (!allowed_) return event->ignore();
  if (panning_) {
    const QPointF delta = event->position() - pan_last_;
    pan_last_ = event->position();
    // Moving the pointer right drags the contents right, so the visible range moves left.
    chart()->scroll(-delta.x(), delta.y());
    moved_ = true;
    return event->accept();
  }
  QChartView::mouseMoveEvent(event);
}

void ChartView::mouseReleaseEvent(QMouseEvent* event) {
  if (!allowed_) return event->ignore();
  if (event->button() == Qt::RightButton && panning_) {
    panning_ = false;
    return event->accept();
  }
  if (event->button() == Qt::LeftButton) {
    const QPointF end = event->position();
    // Both coordinates must decrease: a drag only up or only left still zooms.
    if (end.x() < zoom_origin_.x() && end.y() < zoom_origin_.y()) {
      // Up and left: back to the ranges the owner set.
      setRubberBand(QChartView::NoRubberBand);
      QChartView::mouseReleaseEvent(event);
      setRubberBand(QChartView::RectangleRubberBand);
      chart()->zoomReset();
      moved_ = false;
      return event->accept();
    }
    // A click that did not move leaves the flag as it was.
    moved_ = moved_ || end != zoom_origin_;
  }
  QChartView::mouseReleaseEvent(event);
}

}  // namespace rm::ui
