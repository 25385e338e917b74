// Start-up to exit of the desktop program on simulated drives, a cancelled run on a simulated
// drive, and (as root) the real rotamark binary against a loop device.
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "tests/fixtures/loop/loop_device.h"
#include "tests/fixtures/simdrive/sim_drive.h"
#include "tests/fixtures/udisks/mock_udisks.h"
#include "tests/ui/ui_test_util.h"
#include "ui/program.h"

namespace rm::ui {
namespace {

using test::WaitFor;

TEST(Startup, WithoutAnyDriveOnlyThePlainBoxAppearsAndTheProgramEndsNormally) {
  int closes = 0;
  test::BoxAnswerer ok({test::Key(Qt::Key_Return)});
  QStringList windows_seen;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && qobject_cast<QMessageBox*>(w) == nullptr)
        windows_seen << w->windowTitle();
  });
  watch.start(1);
  // Only a CD-ROM drive: kind 5 is not listed, so nothing is found.
  class CdOnly final : public test::ListPlatform {
   public:
    explicit CdOnly(int* closes) : ListedPlatform({}, closes) {}
    void EnumerateDrives(disk::DiskAccess& d) override {
      if (d.KindAccepted(disk::KindCdRom)) d.AddDrive(test::Drive("sr0", 1000));
    }
  };
  // The box says what happened, under the program's name, and the program ends with a failure.
  EXPECT_EQ(RunProgram(std::make_unique<CdOnly>(&closes)), 1);
  ASSERT_EQ(ok.seen.size(), 1u);
  EXPECT_EQ(ok.seen[0].title, "Rotamark");
  EXPECT_TRUE(ok.seen[0].text.startsWith("Rotamark found no drive to benchmark."))
      << ok.seen[0].text.toStdString();
  EXPECT_EQ(ok.seen[0].icon, QMessageBox::Critical);
  EXPECT_EQ(ok.seen[0].buttons, QStringList{"OK"});
  EXPECT_TRUE(windows_seen.isEmpty()) << windows_seen.join(", ").toStdString();
  EXPECT_EQ(closes, 1);
}

// An ordinary user, outside group disk, on a system bus without udisks2: no drive may be opened,
// and the box says why and what to do, not the name of a Windows driver.
TEST(Startup, AsAnOrdinaryUserWithoutUdisksTheBoxSaysWhyAndWhatToDo) {
  ROTAMARK_REQUIRE_ROOT();
  std::string error;
  auto bus = fixtures::MockUdisks::StartBusOnly(&error);
  ASSERT_TRUE(bus) << error;
  test::BoxAnswerer ok({test::Key(Qt::Key_Return)});
  int code = 0;
  {
    std::vector<gid_t> groups(static_cast<size_t>(::getgroups(0, nullptr)));
    ::getgroups(static_cast<int>(groups.size()), groups.data());
    ASSERT_EQ(::setgroups(0, nullptr), 0);
    ASSERT_EQ(::setegid(65534), 0);
    ASSERT_EQ(::seteuid(65534), 0);
    code = RunProgram(disk::MakeSystemDiskPlatform());
    if (::seteuid(0) != 0 || ::setegid(0) != 0 || ::setgroups(groups.size(), groups.data()) != 0)
      std::abort();  // the other tests must not run as nobody
  }
  EXPECT_NE(code, 0);
  ASSERT_EQ(ok.seen.size(), 1u);
  const std::string text = ok.seen[0].text.toStdString();
  EXPECT_EQ(ok.seen[0].title, "Rotamark");
  for (const char* part :
       {"Rotamark may not open any drive: cannot open /dev/", "Permission denied",
        "not a member of group disk", "udisks2 is not available", "add yourself to group disk",
        "start the udisks2 service"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
  for (const char* word : {"DRAVIK", "QUENTA"})
    EXPECT_EQ(text.find(word), std::string::npos) << text;
}

TEST(Startup, MainWindowFirstThenTheHiddenResultsWindowAndClosingEnds) {
  int closes = 0;
  bool main_visible = false, results_hidden = false;
  QTimer::singleShot(50, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* m = qobject_cast<MainWindow*>(w)) {
        main_visible = m->isVisible();
        for (QWidget* r : QApplication::topLevelWidgets())
          if (qobject_cast<ResultsWindow*>(r) != nullptr) results_hidden = !r->isVisible();
        m->close();
      }
    }
  });
  QApplication::setQuitOnLastWindowClosed(true);
  const int code = RunProgram(std::make_unique<test::ListPlatform>(
      std::vector<disk::DriveEntry>{test::Drive("loop0 0.1gb", 200'000)}, &closes));
  QApplication::setQuitOnLastWindowClosed(false);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(main_visible);
  EXPECT_TRUE(results_hidden);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(QApplication::applicationName(), "Rotamark");
}

TEST(Run, AFailedTransferEndsTheProgramAfterItsErrorBox) {
  QTemporaryDir dir;
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));  // the run writes rotamark.log here
  int closes = 0;
  auto platform = std::make_unique<test::ListPlatform>(
      std::vector<disk::DriveEntry>{test::Drive("sda 0.1gb", 200'000)}, &closes);
  platform->FailTransfers = true;
  test::BoxAnswerer ok({test::Key(Qt::Key_Return)});
  bool main_visible_at_box = false;
  QStringList visible_after;
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* m = qobject_cast<MainWindow*>(w)) {
        QTimer::singleShot(0, [&, m] { main_visible_at_box = m->isVisible(); });
        QTest::mouseClick(m->Button2, Qt::LeftButton);  // returns once the box is closed
      }
    }
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) visible_after << w->metaObject()->className();
  });
  QTimer watchdog;  // a program that does not end fails here instead of hanging
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  watchdog.start(30'000);
  const int code = RunProgram(std::move(platform));
  QDir::setCurrent(previous);
  EXPECT_EQ(code, 1);
  ASSERT_EQ(ok.seen.size(), 1u);
  EXPECT_EQ(ok.seen[0].title, "Error");
  EXPECT_EQ(ok.seen[0].icon, QMessageBox::Critical);
  EXPECT_EQ(ok.seen[0].text, "Read or write error, test halted.");
  EXPECT_EQ(ok.seen[0].buttons, QStringList{"OK"});
  EXPECT_TRUE(main_visible_at_box);
  EXPECT_TRUE(visible_after.isEmpty()) << visible_after.join(", ").toStdString();
  EXPECT_EQ(closes, 1);
}

TEST(Run, CancelDuringTheSweepThenOkShowsTheMainWindow) {
  QTemporaryDir dir;
  platform::SimClock clock(1'000'000'000);
  auto owned = std::make_unique<fixtures::SimDrivePlatform>(clock);
  auto* drive = owned.get();
  drive->Drives = {fixtures::SimDrive("sim0", 16'406'250)};
  drive->Duration = [](const fixtures::SimTransfer& t) { return 20'000 * int64_t{t.count}; };
  disk::DiskAccess disk(std::move(owned));
  disk.EnumerateDrives(true, "02A");
  fixtures::SimIdleCounter idle(clock, *drive, 1.0);
  Program p(disk, clock, idle, dir.filePath("rotamark.log").toStdString());
  p.Show();

  // The zone labels are filled in before the sweep; a measured zone has its speed.
  const auto measured = [&p] {
    size_t n = 0;
    for (const auto& point : p.fg.Series1.Points) n += point.Y > 0 ? 1 : 0;
    return n;
  };
  // A user who presses Cancel once the chart shows three zones.
  size_t zones_at_cancel = 0;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (p.fg_view.isVisible() && measured() >= 3 && zones_at_cancel == 0) {
      zones_at_cancel = measured();
      QTest::mouseClick(p.fg_view.Button1, Qt::LeftButton);
    }
  });
  user.start(0);
  QTest::mouseClick(p.fm_view.Button2, Qt::LeftButton);  // returns when the run is over
  user.stop();

  ASSERT_GT(zones_at_cancel, 0u);
  // The sweep ended after the zone it was measuring.
  EXPECT_LE(measured(), zones_at_cancel + 1);
  EXPECT_EQ(p.fg_view.Button1->text(), "&Ok");
  EXPECT_TRUE(p.fg_view.isVisible());
  EXPECT_FALSE(p.fm_view.isVisible());
  std::ifstream log(dir.filePath("rotamark.log").toStdString());
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_EQ(text.str(), "User cancel.\r\n");

  QTest::mouseClick(p.fg_view.Button1, Qt::LeftButton);
  EXPECT_TRUE(p.fm_view.isVisible());
  EXPECT_FALSE(p.fg_view.isVisible());
  EXPECT_TRUE(p.fm_view.Button2->isEnabled());
}

// The real program, started as a user would, selecting a loop device and running a full read
// test; the autopilot presses the buttons.
TEST(EndToEnd, FullReadTestOnALoopDevice) {
  if (!ROTAMARK_AUTOPILOT_BUILT) GTEST_SKIP() << "rotamark built without its autopilot";
  ROTAMARK_REQUIRE_ROOT();
  fixtures::LoopOptions options;
  options.size = 64 << 20;
  std::string error;
  auto loop = fixtures::LoopDevice::Create(options, &error);
  ASSERT_TRUE(loop) << error;
  QTemporaryDir dir;
  QProcess program;
  program.setWorkingDirectory(dir.path());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("ROTAMARK_AUTOPILOT", QString::fromStdString(loop->name()));
  env.insert("XDG_DATA_HOME", dir.path());  // the run's history goes there, not to the home
  program.setProcessEnvironment(env);
  program.start(ROTAMARK_BINARY, {});
  ASSERT_TRUE(program.waitForFinished(180'000)) << program.readAllStandardError().toStdString();
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

  std::ifstream log(dir.filePath("rotamark.log").toStdString());
  ASSERT_TRUE(log) << "no rotamark.log";
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  // 64 MiB: eight zones, so 7 + 8 lines without a write part.
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[0], "Rotamark version 2.70\r");
  EXPECT_EQ(lines[1], "Drive: " + loop->name() + " 0.1gb\r");
  EXPECT_EQ(lines[2].rfind("Access time: ", 0), 0u);
  EXPECT_EQ(lines[4], "8 zones to be tested (8110kb zones).\r");
  EXPECT_EQ(lines[13].rfind("Burst speed: ", 0), 0u);
  EXPECT_EQ(lines[14].rfind("Average read speed: ", 0), 0u);
  // The run was saved to the history.
  EXPECT_EQ(QDir(dir.filePath("rotamark/runs")).entryList({"*.json"}).size(), 1);
}

}  // namespace
}  // namespace rm::ui
