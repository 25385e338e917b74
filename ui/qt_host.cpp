/*
 * Connects the window model's host calls to Qt. Pump first runs the views' sync and then processes
 * pending events. MessageBox also syncs first, then runs a modal QMessageBox whose clicked button
 * maps to the model's dialog result. ShowStartupBox shows an ownerless error box before any window
 * of the program exists.
 */
#include "ui/qt_host.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace rm::ui {

void QtHost::Pump() {
  Sync();
  // Syncing before processing events means any repaint handled here draws the model's latest
  // state.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

forms::DialogResult QtHost::MessageBox(std::string_view text, forms::DialogType type,
                                       forms::DialogButtons buttons) {
  Sync();
  const bool information = type == forms::DialogType::Information;
  QMessageBox box(information ? QMessageBox::Information : QMessageBox::Critical,
                  information ? QStringLiteral("Information") : QStringLiteral("Error"),
                  QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                  QMessageBox::NoButton, QApplication::activeWindow());
  if (buttons == forms::DialogButtons::YesNo) {
    QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    // No is the escape button, so Esc or closing the box by its frame answers No; only a click on
    // yes gives Yes.
    return box.clickedButton() == yes ? forms::DialogResult::Yes : forms::DialogResult::No;
  }
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
  // With a single OK button, every way of closing the box gives Ok.
  return forms::DialogResult::Ok;
}

void ShowStartupBox(const QString& reason) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Rotamark"), reason, QMessageBox::NoButton,
                  nullptr);
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
}

}  // namespace rm::ui
