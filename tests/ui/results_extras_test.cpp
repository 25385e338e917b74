// The results window's extras on simulated runs: saving the window and its JSON, copying the
// summary, an earlier run drawn beside this one, and the oscilloscope's band.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <fstream>
#include <memory>

#include "results/history.h"
#include "tests/fixtures/simdrive/sim_drive.h"
#include "ui/chart_binding.h"
#include "ui/chart_view.h"
#include "ui/program.h"

namespace rm::ui {
namespace {

using fixtures::SimTransfer;

// The desktop program on a simulated drive of 16 zones whose speed changes from sweep to sweep,
// with its history in a private folder.
class SimProgram {
 public:
  explicit SimProgram(int64_t sectors = 16 * 65'536 + 1) : clock(1'000'000'000) {
    auto owned = std::make_unique<fixtures::SimDrivePlatform>(clock);
    drive = owned.get();
    drive->Drives = {fixtures::SimDrive("sim0", sectors)};
    drive->Duration = [this](const SimTransfer& t) -> int64_t {
      if (t.count != 64) return 20'000 * int64_t{t.count};
      if (t.lba == 64) ++sweeps;  // the first timed block of a sweep
      return 300'000 + 100'000 * ((sweeps * 3 + t.lba / 65'536) % 4) + speed_offset;
    };
    disk = std::make_unique<disk::DiskAccess>(std::move(owned));
    disk->EnumerateDrives(true, "02A");
    idle = std::make_unique<fixtures::SimIdleCounter>(clock, *drive, 1.0);
    program =
        std::make_unique<Program>(*disk, clock, *idle, dir.filePath("rotamark.log").toStdString());
    program->extras.history_folder = dir.filePath("runs").toStdString();
    program->Show();
  }

  // Presses Run Test; with `osc_sweeps`, the oscilloscope runs until that many read sweeps.
  void Run(int osc_sweeps = 0) {
    Program& p = *program;
    p.fm.cbOsc.Checked = osc_sweeps > 0;
    sweeps = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
      if (osc_sweeps > 0 && sweeps >= osc_sweeps + 1 && p.fg.Button1.Caption == "Cancel")
        QTest::mouseClick(p.fg_view.Button1, Qt::LeftButton);
    });
    user.start(0);
    QTest::mouseClick(p.fm_view.Button2, Qt::LeftButton);  // returns when the run is over
    user.stop();
  }

  QTemporaryDir dir;
  platform::SimClock clock;
  fixtures::SimDrivePlatform* drive = nullptr;
  std::unique_ptr<disk::DiskAccess> disk;
  std::unique_ptr<fixtures::SimIdleCounter> idle;
  std::unique_ptr<Program> program;
  int sweeps = 0;
  int64_t speed_offset = 0;
};

// Pixels of `image` inside `r` that differ from the rectangle's first pixel.
int Varied(const QImage& image, const QRect& r) {
  const QRgb first = image.pixel(r.topLeft());
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += image.pixel(x, y) != first ? 1 : 0;
  return n;
}

TEST(ResultsExtras, CtrlSSavesThePictureOfTheWindowAndTheJsonBeside) {
  SimProgram sim;
  sim.Run();
  Program& p = *sim.program;
  const QString png = sim.dir.filePath("shot.png");
  p.extras.AskSavePath = [png] { return png; };
  p.fg_view.activateWindow();
  QTest::keyClick(&p.fg_view, Qt::Key_S, Qt::ControlModifier);

  QImage image(png);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), p.fg_view.size() * p.fg_view.devicePixelRatio());
  // Every chart is drawn: each holds more than its background.
  for (ChartBinding* chart : {p.fg_view.Chart1, p.fg_view.Chart2, p.fg_view.Chart3}) {
    const QRect r = chart->View()->geometry();
    EXPECT_GT(Varied(image, r), r.width() * r.height() / 100)
        << chart->Chart()->title().toStdString();
  }
  std::string why;
  const auto doc = results::LoadRun(sim.dir.filePath("shot.json").toStdString(), &why);
  ASSERT_TRUE(doc) << why;
  EXPECT_EQ(doc->zones.size(), 16u);
  EXPECT_EQ(doc->outcome, "completed");
  ASSERT_TRUE(doc->access);
  EXPECT_EQ(doc->access->samples.size(), 256u);

  // A picture is never written through a link, and a refusal writes neither file.
  const QString link = sim.dir.filePath("link.png");
  ASSERT_TRUE(QFile::link(sim.dir.filePath("elsewhere.png"), link));
  QString reason;
  EXPECT_FALSE(p.extras.Export(link, &reason));
  EXPECT_TRUE(reason.contains("link")) << reason.toStdString();
  EXPECT_FALSE(QFile::exists(sim.dir.filePath("link.json")));
  EXPECT_FALSE(QFile::exists(sim.dir.filePath("elsewhere.png")));

  // While a run goes, the window shows it and the document is still the last run's: nothing is
  // saved or compared until it is over.
  p.fm.Button2.Enabled = false;
  EXPECT_FALSE(p.extras.Export(sim.dir.filePath("during.png"), &reason));
  EXPECT_TRUE(reason.contains("in progress")) << reason.toStdString();
  EXPECT_FALSE(p.extras.CompareWithLast(&reason));
  EXPECT_TRUE(reason.contains("in progress")) << reason.toStdString();
  EXPECT_FALSE(QFile::exists(sim.dir.filePath("during.png")));
  p.fm.Button2.Enabled = true;

  // Ctrl+C: the summary lines as text.
  QTest::keyClick(&p.fg_view, Qt::Key_C, Qt::ControlModifier);
  const QString copied = QApplication::clipboard()->text();
  EXPECT_TRUE(copied.contains(QString::fromStdString(p.fg.Label3.Caption))) << copied.toStdString();
  EXPECT_TRUE(copied.contains("Access time: ")) << copied.toStdString();
  EXPECT_TRUE(copied.contains("Access reads: min ")) << copied.toStdString();
}

TEST(ResultsExtras, EveryRunIsSavedAndTheLastOneIsDrawnDashed) {
  SimProgram sim;
  sim.Run();
  Program& p = *sim.program;
  const auto first_file = p.extras.SavedAs();
  ASSERT_FALSE(first_file.empty());
  QString why;
  // Only this run in the history: nothing earlier to compare with.
  EXPECT_FALSE(p.extras.CompareWithLast(&why));

  sim.speed_offset = 200'000;  // the second run is slower
  QTest::mouseClick(p.fg_view.Button1, Qt::LeftButton);
  sim.Run();
  ASSERT_NE(p.extras.SavedAs(), first_file);
  EXPECT_EQ(results::ListRuns(p.extras.history_folder).runs.size(), 2u);
  p.fg_view.activateWindow();
  QTest::keyClick(&p.fg_view, Qt::Key_R, Qt::ControlModifier);

  QLineSeries* earlier = p.extras.ComparisonRead();
  ASSERT_NE(earlier, nullptr);
  EXPECT_EQ(earlier->pen().style(), Qt::DashLine);
  ASSERT_EQ(earlier->count(), 16);
  std::string reason;
  const auto first = results::LoadRun(first_file, &reason);
  ASSERT_TRUE(first) << reason;
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(earlier->at(i).x(), i * 32.0);
    EXPECT_DOUBLE_EQ(earlier->at(i).y(), *first->zones[static_cast<size_t>(i)].read_mbs);
  }
  // Its legend entry names the earlier run; nothing of it runs off the speed axis.
  bool listed = false;
  for (QLegendMarker* m : p.fg_view.Chart1->Chart()->legend()->markers(earlier))
    listed = m->isVisible() && m->label().startsWith("Read, ");
  EXPECT_TRUE(listed);
  // The legend box stays inside the chart and holds every entry it shows, the longer one too.
  QCoreApplication::processEvents();
  QLegend* legend = p.fg_view.Chart1->Chart()->legend();
  const QRectF box = legend->geometry();
  EXPECT_LE(box.right(), p.fg_view.Chart1->Chart()->size().width());
  int shown = 0;
  for (const QGraphicsItem* group : legend->childItems()) {
    for (const QGraphicsItem* item : group->childItems()) {
      if (!item->isVisible()) continue;
      ++shown;
      const QRectF r = item->mapRectToItem(legend, item->boundingRect());
      EXPECT_TRUE(QRectF(QPointF(0, 0), box.size()).contains(r))
          << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << " in " << box.width()
          << "x" << box.height();
    }
  }
  EXPECT_EQ(shown, 3);  // Read, Write and the earlier run's Read
  for (int i = 0; i < 16; ++i) EXPECT_LE(earlier->at(i).y(), p.fg.Chart1.LeftAxis.Maximum);
  EXPECT_EQ(p.extras.ComparisonWrite(), nullptr);

  // A run of another drive size is refused with the reason, and the comparison stays.
  results::RunDocument other = *first;
  other.drive.sector_count *= 2;
  EXPECT_FALSE(p.extras.CompareWith(other, &why));
  EXPECT_TRUE(why.contains("different sizes")) << why.toStdString();
  EXPECT_NE(p.extras.ComparisonRead(), nullptr);
  p.extras.ClearComparison();
  EXPECT_EQ(p.extras.ComparisonRead(), nullptr);
}

TEST(ResultsExtras, OscilloscopeBandSpansEveryZonesLowestAndHighest) {
  SimProgram sim;
  sim.Run(3);  // the regular sweep and oscilloscope passes until Cancel in the fourth
  Program& p = *sim.program;
  const engine::RunState& s = p.engine.State();
  ASSERT_GE(s.Passes.size(), 3u);
  QAreaSeries* band = p.extras.ReadBand();
  ASSERT_NE(band, nullptr);
  EXPECT_TRUE(band->isVisible());
  ASSERT_EQ(band->upperSeries()->count(), 16);
  for (int i = 0; i < 16; ++i) {
    double lo = 1e300, hi = 0;
    for (const auto& pass : s.Passes) {
      if (static_cast<size_t>(i) < pass.ReadMBs.size() && pass.ReadMBs[static_cast<size_t>(i)]) {
        lo = std::min(lo, *pass.ReadMBs[static_cast<size_t>(i)]);
        hi = std::max(hi, *pass.ReadMBs[static_cast<size_t>(i)]);
      }
    }
    EXPECT_DOUBLE_EQ(band->upperSeries()->at(i).y(), hi) << i;
    EXPECT_DOUBLE_EQ(band->lowerSeries()->at(i).y(), lo) << i;
    EXPECT_LE(hi, p.fg.Chart1.LeftAxis.Maximum);
  }
  EXPECT_LT(band->lowerSeries()->at(0).y(), band->upperSeries()->at(0).y());
  // Drawn behind the read line, and left out of the legend.
  const QList<QAbstractSeries*> order = p.fg_view.Chart1->Chart()->series();
  EXPECT_EQ(order.front(), band);
  for (QLegendMarker* m : p.fg_view.Chart1->Chart()->legend()->markers(band))
    EXPECT_FALSE(m->isVisible());
  // The JSON has every pass's speeds.
  std::string why;
  const auto doc = results::LoadRun(p.extras.SavedAs(), &why);
  ASSERT_TRUE(doc) << why;
  EXPECT_EQ(doc->passes.size(), s.Passes.size());

  // A run without the oscilloscope shows no band.
  QTest::mouseClick(p.fg_view.Button1, Qt::LeftButton);
  sim.Run();
  EXPECT_FALSE(band->isVisible());
}

}  // namespace
}  // namespace rm::ui
