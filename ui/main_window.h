#pragma once
// The main window: a Qt view of the window model's Tfm. It draws what the model holds and hands
// what the user does to the model's handlers; the host's sync brings it up to date.
#include <QWidget>
#include <functional>

#include "forms/forms.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace rm::ui {

class TMouseOverLabel;

class MainWindow final : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindow(forms::Tfm& fm);

  // Model to widgets: texts, states, fonts, the window's height and visibility.
  void Sync();

  // Called after every handler, so both windows show what the handler changed.
  std::function<void()> AfterHandler;
  // Called with what Run Test ended with (EndProgram: the program must end now).
  std::function<void(forms::RunOutcome)> OnRunOutcome;

  forms::Tfm& Model() { return fm_; }

  QComboBox* cbdrive;
  QPushButton* Button2;
  QCheckBox* cbwrite;
  QCheckBox* cbSizeCheck;
  QCheckBox* cbOsc;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label1;
  TMouseOverLabel* MouseOverLabel1;
  TMouseOverLabel* MouseOverLabel2;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void RunTest();
  void Handled();
  void CentreOnScreen();

  forms::Tfm& fm_;
  bool running_ = false;
  bool shown_once_ = false;
};

}  // namespace rm::ui
