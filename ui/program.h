#pragma once
// The program body of rotamark: the drive table first, then the main window (its list filled
// while it is created), the hidden results window, the event loop, and the drive handles closed
// at the end.
#include <memory>
#include <string>

#include "disk/disk_access.h"
#include "engine/engine.h"
#include "forms/forms.h"
#include "platform/clock.h"
#include "ui/main_window.h"
#include "ui/qt_host.h"
#include "ui/results_extras.h"
#include "ui/results_window.h"

namespace rm::ui {

// Both windows, their views, the host and the engine bound to them.
class Program {
 public:
  Program(disk::DiskAccess& disk, platform::Clock& clock, engine::IdleCounter& idle,
          std::string log_path = "rotamark.log");

  // Makes the main window visible.
  void Show();

  QtHost host;
  forms::Tfm fm;
  MainWindow fm_view;
  forms::Tfg fg;
  ResultsWindow fg_view;
  engine::Engine engine;
  // Saving, copying and comparing from the results window; the oscilloscope band.
  ResultsExtras extras;

 private:
  static forms::Tfm& Created(forms::Tfm& fm);
};

// Start-up to exit on this machine's drives. Returns the process's exit code: 0 after a normal
// end, 1 after the start-up box (no drive) and when a run ended the program after an error box.
int RunProgram(std::unique_ptr<disk::DiskPlatform> platform);

}  // namespace rm::ui
