/*
 * Shows the window model's Tfg as a fixed-size top-level Qt window: the constructor creates the
 * three chart bindings, labels, button and link label, then Sync copies the model's caption,
 * texts, places, enabled and visible states onto them. Each user action (button click, pointer
 * entering or leaving the link) first calls the model's own handler, then Handled, which runs
 * AfterHandler when one is set and otherwise Sync, so the handler's changes reach the screen.
 * Closing from the window frame is refused; only the model's handling of its button hides the
 * window, through fg_.Visible at the next Sync.
 */
#include "ui/results_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "ui/chart_binding.h"
#include "ui/mouse_over_label.h"
#include "ui/style.h"

namespace rm::ui {

ResultsWindow::ResultsWindow(forms::Tfg& fg) : QWidget(nullptr), fg_(fg) {
  // A title but no title-bar buttons at all: the window's own button is the only way out.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  // The size is fixed from the model's client size; placing components with Place assumes the
  // designed layout's coordinates.
  setFixedSize(fg.ClientWidth, fg.ClientHeight);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, QtColor(fg.BackColor));
  setPalette(p);
  const QFont font = QtFont(fg.FormFont);
  setFont(font);

  Chart1 = new ChartBinding(fg.Chart1, font, this);
  Chart2 = new ChartBinding(fg.Chart2, font, this);
  Chart3 = new ChartBinding(fg.Chart3, font, this);
  Label3 = new QLabel(this);
  Label4 = new QLabel(this);
  Label5 = new QLabel(this);
  Button1 = new QPushButton(this);
  Button1->setObjectName("Button1");
  Label1 = new QLabel(this);
  MouseOverLabel1 = new TMouseOverLabel(this);
  Place(*Button1, fg.Button1.Bounds);
  // Neither default nor cancel button: Enter and Esc never press it.
  Button1->setAutoDefault(false);
  Button1->setDefault(false);

  // The model handler runs before Handled so whatever it changed in fg_ is shown by the following
  // Sync.
  connect(Button1, &QPushButton::clicked, this, [this] {
    fg_.Button1Click();
    Handled();
  });
  MouseOverLabel1->OnEnter = [this](QObject*) {
    fg_.MouseOverLabel1Enter(fg_.MouseOverLabel1);
    Handled();
  };
  MouseOverLabel1->OnLeave = [this](QObject*) {
    fg_.MouseOverLabel1Leave(fg_.MouseOverLabel1);
    Handled();
  };
  // Opening the link needs no model handler or Sync; it only reads the model's current Url.
  connect(MouseOverLabel1, &TMouseOverLabel::clicked, this,
          [this] { QDesktopServices::openUrl(QUrl(Q(fg_.MouseOverLabel1.Url))); });
  Sync();
}

ResultsWindow::~ResultsWindow() = default;

// When AfterHandler is set it replaces Sync entirely, so it must bring the window up to date
// itself.
void ResultsWindow::Handled() {
  if (AfterHandler) {
    AfterHandler();
  } else {
    Sync();
  }
}

void ResultsWindow::Sync() {
  // Each property is compared before it is set, so repeated Syncs with an unchanged model touch no
  // widget.
  if (windowTitle() != Q(fg_.Caption)) setWindowTitle(Q(fg_.Caption));
  Chart1->Sync();
  Chart2->Sync();
  Chart3->Sync();
  SyncLabel(*Label3, fg_.Label3);
  SyncLabel(*Label4, fg_.Label4);
  SyncLabel(*Label5, fg_.Label5);
  SyncLabel(*Label1, fg_.Label1);
  SyncLink(*MouseOverLabel1, fg_.MouseOverLabel1);
  if (Button1->text() != Q(fg_.Button1.Caption)) Button1->setText(Q(fg_.Button1.Caption));
  Button1->setEnabled(fg_.Button1.Enabled);
  Button1->setVisible(fg_.Button1.Visible);
  // Visibility comes last, after the contents have been placed.
  if (fg_.Visible != isVisible()) setVisible(fg_.Visible);
}

void ResultsWindow::closeEvent(QCloseEvent* event) {
  // The window has no way to close itself; its button decides.
  event->ignore();
}

}  // namespace rm::ui
