// rotamark.exe: the desktop program on Windows. The drive table first, then the main window (its
// list filled while it is created), the hidden results window and the message loop; the drive
// handles are closed at the end.
#include "disk/disk_access.h"
#include "engine/engine.h"
#include "platform/clock.h"
#include "results/history.h"
#include "ui/win32/results_extras.h"
#include "ui/win32/win32_views.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  using namespace rm;
  disk::DiskAccess disk(disk::MakeSystemDiskPlatform());
  disk.InitDiskAccess();
  if (!disk.EnumerateDrives(true, "02A")) {
    ui::win32::ShowStartupBox();
    disk.CloseDrives();
    return 0;
  }
  ui::win32::RegisterWindowClasses(instance);
  int code = 0;
  {
    ui::win32::Win32Host host;
    forms::Tfm fm(disk, host);
    fm.FormCreate();  // the window's creation event fills the drive list
    ui::win32::MainWindowView fm_view(fm, host);
    forms::Tfg fg;
    ui::win32::ResultsWindowView fg_view(fg, host);
    host.Attach(&fm_view, &fg_view);
    auto idle = engine::MakeIdleCounter();
    engine::Engine engine(fm, fg, platform::SystemClock(), *idle);
    engine.Attach();
    ui::win32::ResultsExtras extras(fg_view, fm, fg, engine);
    extras.history_folder =
        results::HistoryFolder(results::SystemHistoryEnv(), &extras.history_problem);
    extras.Running = [&fm_view] { return fm_view.Running(); };
    fm_view.OnRunOutcome = [&](forms::RunOutcome outcome) {
      // Every run that ended, completed, cancelled or failed, is kept in the history.
      if (outcome != forms::RunOutcome::NotStarted) extras.RunEnded();
      if (outcome != forms::RunOutcome::EndProgram) return;
      // The error box has been closed: the program ends in order.
      fm.Visible = false;
      fg.Visible = false;
      host.Sync();
      code = 1;
      PostQuitMessage(1);
    };
    fm.Visible = true;
    host.Sync();

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      if (host.PreTranslate(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  disk.CloseDrives();
  return code;
}
