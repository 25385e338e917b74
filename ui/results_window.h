#pragma once
// The results window (module ufg): a Qt view of the window model's Tfg with its three charts,
// three result lines, the Cancel / "&Ok" button and the link label.
#include <QWidget>
#include <functional>
#include <memory>

#include "forms/forms.h"

class QLabel;
class QPushButton;

namespace rm::ui {

class ChartBinding;
class TMouseOverLabel;

class ResultsWindow final : public QWidget {
  Q_OBJECT

 public:
  explicit ResultsWindow(forms::Tfg& fg);
  ~ResultsWindow() override;

  void Sync();

  std::function<void()> AfterHandler;

  forms::Tfg& Model() { return fg_; }

  ChartBinding* Chart1;
  ChartBinding* Chart2;
  ChartBinding* Chart3;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QPushButton* Button1;
  QLabel* Label1;
  TMouseOverLabel* MouseOverLabel1;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Handled();

  forms::Tfg& fg_;
};

}  // namespace rm::ui
