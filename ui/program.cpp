#include "ui/program.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "disk/disk_access.h"
#include "results/history.h"

namespace rm::ui {

forms::Tfm& Program::Created(forms::Tfm& fm) {
  // The window's creation event fills the drive list from the finished drive table.
  fm.FormCreate();
  return fm;
}

Program::Program(disk::DiskAccess& disk, platform::Clock& clock, engine::IdleCounter& idle,
                 std::string log_path)
    : fm(disk, host),
      fm_view(Created(fm)),
      fg_view(fg),
      engine(fm, fg, clock, idle, std::move(log_path)),
      extras(fg_view, fm, fg, engine) {
  engine.Attach();
  const auto sync = [this] {
    extras.Sync();
    fg_view.Sync();
    fm_view.Sync();
  };
  host.SetSync(sync);
  fm_view.AfterHandler = sync;
  fg_view.AfterHandler = sync;
  fm_view.OnRunOutcome = [this](forms::RunOutcome outcome) {
    if (outcome != forms::RunOutcome::NotStarted) extras.RunEnded();
    if (outcome != forms::RunOutcome::EndProgram) return;
    // The error box has been closed: the program ends in order.
    fm.Visible = false;
    fg.Visible = false;
    host.Sync();
    QCoreApplication::exit(1);
  };
}

void Program::Show() {
  fm.Visible = true;
  host.Sync();
}

namespace {

#ifdef ROTAMARK_WITH_AUTOPILOT
// Test and documentation aid, built only with -DROTAMARK_AUTOPILOT=ON and off unless the
// environment variable ROTAMARK_AUTOPILOT names a drive ("loop3"): once the windows are up it
// selects that drive, presses Run Test, optionally saves both windows as pictures into
// ROTAMARK_AUTOPILOT_SHOTS, presses "&Ok" and closes the main window. It only ever reads: it never
// touches "Enable write test", which starts unchecked and is unchecked again by the change of
// drive, so no run it starts can write. With ROTAMARK_AUTOPILOT_COMPARE set, the last earlier run
// of the drive is drawn beside the new one before the pictures are taken.
void StartAutopilot(Program& p) {
  const char* drive = std::getenv("ROTAMARK_AUTOPILOT");
  if (drive == nullptr || *drive == '\0') return;
  const std::string prefix = std::string(drive) + ' ';
  const char* shots = std::getenv("ROTAMARK_AUTOPILOT_SHOTS");
  QTimer::singleShot(0, [&p, prefix, shots = std::string(shots != nullptr ? shots : "")] {
    int index = -1;
    for (int32_t k = 1; k <= p.fm.Disk().DriveCount; ++k) {
      if (p.fm.Disk().DriveTable[static_cast<size_t>(k)].DisplayName.rfind(prefix, 0) == 0)
        index = k - 1;
    }
    if (index < 0) {
      std::fprintf(stderr, "rotamark: autopilot: no drive %s\n", prefix.c_str());
      QCoreApplication::exit(2);
      return;
    }
    p.fm_view.cbdrive->setCurrentIndex(index);
    emit p.fm_view.cbdrive->activated(index);
    p.fm_view.Button2->click();  // returns when the run is over
    if (!p.fg.Visible) return;   // the run ended the program
    if (std::getenv("ROTAMARK_AUTOPILOT_COMPARE") != nullptr) {
      // The last earlier run of the drive, drawn beside this one.
      QString why;
      if (!p.extras.CompareWithLast(&why))
        std::fprintf(stderr, "rotamark: autopilot: %s\n", why.toStdString().c_str());
    }
    if (!shots.empty()) {
      QCoreApplication::processEvents();
      p.fg_view.grab().save(QDir(QString::fromStdString(shots)).filePath("results-window.png"));
    }
    p.fg_view.Button1->click();
    if (!shots.empty()) {
      QCoreApplication::processEvents();
      p.fm_view.grab().save(QDir(QString::fromStdString(shots)).filePath("main-window.png"));
    }
    p.fm_view.close();
  });
}
#else
void StartAutopilot(Program&) {}
#endif

}  // namespace

int RunProgram(std::unique_ptr<disk::DiskPlatform> platform) {
  // The window platform is already initialised (the QApplication); the disk layer comes next.
  disk::DiskAccess disk(std::move(platform));
  disk.InitDiskAccess();
  if (!disk.EnumerateDrives(true, "02A")) {
    std::string reason = disk::NoDriveReason(disk);
    if (reason.empty()) {
      reason = "Rotamark found no drive to benchmark.\n\nConnect a drive and start Rotamark again.";
    }
    ShowStartupBox(QString::fromStdString(reason));
    disk.CloseDrives();
    return 1;
  }
  // The application's own name, which desktops show for its task-bar entry. Not the display
  // name: Qt appends that to every window title on X11, and the captions are exact texts.
  QCoreApplication::setApplicationName(QStringLiteral("Rotamark"));
  int code = 0;
  {
    auto idle = engine::MakeIdleCounter();
    Program program(disk, platform::SystemClock(), *idle);
    std::string why;
    program.extras.history_folder = results::HistoryFolder(results::SystemHistoryEnv(), &why);
    program.Show();
    StartAutopilot(program);
    code = QApplication::exec();
  }
  disk.CloseDrives();
  return code;
}

}  // namespace rm::ui
