#include "ui/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QUrl>

#include "ui/mouse_over_label.h"
#include "ui/style.h"

namespace rm::ui {

namespace {

void SyncCheck(QCheckBox& w, const forms::CheckBox& m) {
  const QSignalBlocker block(&w);
  if (w.text() != Q(m.Caption)) w.setText(Q(m.Caption));
  Place(w, m.Bounds);  // wider than designed when the system's font needs it for the text
  w.setChecked(m.Checked);
  w.setEnabled(m.Enabled);
  w.setVisible(m.Visible);
}

}  // namespace

MainWindow::MainWindow(forms::Tfm& fm) : QWidget(nullptr), fm_(fm) {
  // A fixed frame with a system menu and a close button, but no minimise or maximise button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, QtColor(fm.BackColor));
  setPalette(p);
  setFont(QtFont(fm.FormFont));

  cbdrive = new QComboBox(this);
  Button2 = new QPushButton(this);
  cbwrite = new QCheckBox(this);
  cbSizeCheck = new QCheckBox(this);
  cbOsc = new QCheckBox(this);
  Label2 = new QLabel(this);
  Label3 = new QLabel(this);
  Label1 = new QLabel(this);
  MouseOverLabel1 = new TMouseOverLabel(this);
  MouseOverLabel2 = new TMouseOverLabel(this);
  cbdrive->setObjectName("cbdrive");
  Button2->setObjectName("Button2");
  cbwrite->setObjectName("cbwrite");
  cbSizeCheck->setObjectName("cbSizeCheck");
  cbOsc->setObjectName("cbOsc");

  // Places of the focusable components never change; labels follow their texts in Sync.
  Place(*cbdrive, fm.cbdrive.Bounds);
  Place(*Button2, fm.Button2.Bounds);
  Place(*cbwrite, fm.cbwrite.Bounds);
  Place(*cbSizeCheck, fm.cbSizeCheck.Bounds);
  Place(*cbOsc, fm.cbOsc.Bounds);
  setTabOrder(cbdrive, Button2);
  setTabOrder(Button2, cbwrite);
  setTabOrder(cbwrite, cbSizeCheck);
  setTabOrder(cbSizeCheck, cbOsc);
  Button2->setAutoDefault(false);

  connect(cbdrive, &QComboBox::activated, this, [this](int index) {
    if (index == fm_.cbdrive.ItemIndex) return;
    fm_.cbdrive.ItemIndex = index;
    fm_.cbdriveChange();
    Handled();
  });
  connect(Button2, &QPushButton::clicked, this, [this] { RunTest(); });
  connect(cbwrite, &QCheckBox::clicked, this, [this](bool checked) {
    fm_.cbwrite.Checked = checked;
    fm_.cbwriteClick();
    Handled();
  });
  connect(cbSizeCheck, &QCheckBox::clicked, this, [this](bool checked) {
    fm_.cbSizeCheck.Checked = checked;
    fm_.cbSizeCheckClick();
    Handled();
  });
  connect(cbOsc, &QCheckBox::clicked, this, [this](bool checked) {
    fm_.cbOsc.Checked = checked;
    fm_.cbOscClick();
    Handled();
  });

  for (auto [w, m] : {std::pair{MouseOverLabel1, &fm.MouseOverLabel1},
                      std::pair{MouseOverLabel2, &fm.MouseOverLabel2}}) {
    forms::LinkLabel* model = m;
    w->OnEnter = [this, model](QObject*) {
      fm_.MouseOverLabel1Enter(*model);
      Handled();
    };
    w->OnLeave = [this, model](QObject*) {
      fm_.MouseOverLabel1Leave(*model);
      Handled();
    };
    connect(w, &TMouseOverLabel::clicked, this,
            [model] { QDesktopServices::openUrl(QUrl(Q(model->Url))); });
  }
  Sync();
}

void MainWindow::Handled() {
  if (AfterHandler) {
    AfterHandler();
  } else {
    Sync();
  }
}

void MainWindow::RunTest() {
  if (running_ || !fm_.Button2.Enabled) return;
  running_ = true;
  const forms::RunOutcome outcome = fm_.Button2Click();
  running_ = false;
  Handled();
  if (OnRunOutcome) OnRunOutcome(outcome);
}

void MainWindow::Sync() {
  setWindowTitle(Q(fm_.Caption));
  // The designed client size; once the program sets an outer height, the client area is that
  // height less the frame (title bar and borders).
  int client_height = fm_.ClientHeight;
  if (fm_.Height > 0) {
    const int frame = frameGeometry().height() - geometry().height();
    client_height = fm_.Height - (frame > 0 ? frame : 0);
  }
  if (size() != QSize(fm_.ClientWidth, client_height)) setFixedSize(fm_.ClientWidth, client_height);

  {
    const QSignalBlocker block(cbdrive);
    QStringList items;
    for (const auto& item : fm_.cbdrive.Items) items << Q(item);
    QStringList shown;
    for (int i = 0; i < cbdrive->count(); ++i) shown << cbdrive->itemText(i);
    if (shown != items) {
      cbdrive->clear();
      cbdrive->addItems(items);
    }
    cbdrive->setCurrentIndex(fm_.cbdrive.ItemIndex);
    cbdrive->setEnabled(fm_.cbdrive.Enabled);
  }
  Button2->setText(Q(fm_.Button2.Caption));
  Button2->setEnabled(fm_.Button2.Enabled);
  Button2->setDefault(fm_.Button2.Default);
  Button2->setVisible(fm_.Button2.Visible);
  SyncCheck(*cbwrite, fm_.cbwrite);
  SyncCheck(*cbSizeCheck, fm_.cbSizeCheck);
  SyncCheck(*cbOsc, fm_.cbOsc);
  SyncLabel(*Label2, fm_.Label2);
  SyncLabel(*Label3, fm_.Label3);
  SyncLabel(*Label1, fm_.Label1);
  SyncLink(*MouseOverLabel1, fm_.MouseOverLabel1);
  SyncLink(*MouseOverLabel2, fm_.MouseOverLabel2);

  if (fm_.Visible && !isVisible()) {
    const bool first = !shown_once_;
    shown_once_ = true;
    if (first) CentreOnScreen();
    show();
    // Centred on the screen the first time it is shown, frame included: the frame's size is
    // known only once the window is on the screen.
    if (first) CentreOnScreen();
  } else if (!fm_.Visible && isVisible()) {
    hide();
  }
}

void MainWindow::CentreOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect r = frameGeometry();
  r.moveCenter(screen->availableGeometry().center());
  if (r.topLeft() != frameGeometry().topLeft()) move(r.topLeft());
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Run Test is the window's default button: Enter presses it wherever the focus is.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && Button2->isEnabled() &&
      fm_.Button2.Default) {
    event->accept();
    Button2->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // A run in progress holds the drive and the test buffer; the window closes once it is over.
  if (running_) {
    event->ignore();
    return;
  }
  fm_.Visible = false;
  QWidget::closeEvent(event);
}

}  // namespace rm::ui
