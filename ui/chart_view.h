#pragma once
// A chart view that zooms and pans with the mouse the way chart users expect when it is allowed:
// drag the left button down and right over an area to zoom into it, drag it up and left to undo
// every zoom, drag the right button to pan. With zooming off the view takes no mouse input.
#include <QtCharts/QChartView>

namespace rm::ui {

class ChartView : public QChartView {
  Q_OBJECT

 public:
  explicit ChartView(QChart* chart, QWidget* parent = nullptr);

  void SetZoomAndPan(bool allowed);
  bool ZoomAndPan() const { return allowed_; }
  // Whether the user has zoomed or panned since the last reset; the view then keeps the axes
  // where the user put them until the owner sets new ranges.
  bool UserMoved() const { return moved_; }
  void ClearUserMoved() { moved_ = false; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool allowed_ = false;
  bool moved_ = false;
  bool panning_ = false;
  QPointF zoom_origin_;
  QPointF pan_last_;
};

}  // namespace rm::ui
