#pragma once
// The window model's host on Qt: a pump that brings the views up to date with the model and lets
// pending events through, and the message boxes as Qt dialogs.
#include <QString>
#include <functional>

#include "forms/forms.h"

class QWidget;

namespace rm::ui {

class QtHost final : public forms::Host {
 public:
  // Brings every view up to date with the model; set once the views exist.
  void SetSync(std::function<void()> sync) { sync_ = std::move(sync); }
  void Sync() {
    if (sync_) sync_();
  }

  // Views catch up first, so what the run wrote is drawn while events are handled.
  void Pump() override;
  // Information boxes: title "Information", the information icon, OK or "&Yes"/"&No" with Yes
  // the default and Esc (or closing the box) answering No. Error boxes: title "Error", the
  // error icon, OK. Owned by the active window of the program.
  forms::DialogResult MessageBox(std::string_view text, forms::DialogType type,
                                 forms::DialogButtons buttons) override;

 private:
  std::function<void()> sync_;
};

// The box shown when no drive was found at start-up: no owner, the program's name as caption,
// why no drive could be listed and what to do, a single OK. (The Windows program names its
// driver there; on Linux that driver does not exist, so the box says what really happened.)
void ShowStartupBox(const QString& reason);

}  // namespace rm::ui
