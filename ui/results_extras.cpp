/*
 * Adds the results window's extras to its view: context-menu actions with shortcuts for saving a
 * picture with its JSON document, copying a text summary and comparing with an earlier run, plus
 * the oscilloscope band drawn behind the speeds. RunEnded is called after each run; it clears any
 * comparison, builds the document current_ from the engine's state and saves it to the history
 * folder, recording that file in saved_. Export, SummaryText and the compare functions all work
 * from current_, and saving and comparing refuse while Run Test is disabled. Sync, run with the
 * views' sync, shows or hides the bands from the engine's pass data.
 */
#include "ui/results_extras.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <cmath>

#include "disk/disk_access.h"
#include "platform/file/output_file.h"
#include "results/compare.h"
#include "results/from_run.h"
#include "results/history.h"
#include "ui/chart_binding.h"
#include "ui/results_common.h"

namespace rm::ui {

namespace {

// Local helper turning a std::string into a QString, reading its bytes as UTF-8.
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

ResultsExtras::ResultsExtras(ResultsWindow& view, forms::Tfm& fm, forms::Tfg& fg,
                             const engine::Engine& engine)
    : QObject(&view), view_(view), fm_(fm), fg_(fg), engine_(engine) {
  // The default proposes a name stamped to the second with the current time, in the home folder;
  // cancelling returns an empty path, which makes the save action do nothing.
  AskSavePath = [this] {
    const QString name = QStringLiteral("rotamark-%1.png")
                             .arg(QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss"));
    return QFileDialog::getSaveFileName(&view_, QStringLiteral("Save results"),
                                        QDir::home().filePath(name),
                                        QStringLiteral("PNG image (*.png)"));
  };
  // The dialog starts in history_folder, which is empty when start-up found no history folder.
  AskRunFile = [this] {
    return QFileDialog::getOpenFileName(&view_, QStringLiteral("Compare with a saved run"),
                                        Q(history_folder.string()),
                                        QStringLiteral("Run documents (*.json)"));
  };

  // Each action is parented to the view, which owns it; WindowShortcut makes its keys work
  // anywhere in the results window, and adding it to the view lists it in the context menu set up
  // at the end.
  auto add = [this](const char* text, const QKeySequence& keys, auto handler) {
    auto* action = new QAction(QString::fromUtf8(text), &view_);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, handler);
    view_.addAction(action);
    return action;
  };
  save_ = add("&Save picture and results...", QKeySequence(Qt::CTRL | Qt::Key_S), [this] {
    // An empty path, from a cancelled dialog or an unset AskSavePath, saves nothing and reports
    // nothing.
    const QString path = AskSavePath ? AskSavePath() : QString();
    if (path.isEmpty()) return;
    QString why;
    if (!Export(path, &why)) Report(why);
  });
  copy_ = add("&Copy results", QKeySequence(Qt::CTRL | Qt::Key_C),
              [this] { QApplication::clipboard()->setText(SummaryText()); });
  compare_last_ =
      add("Compare with the &last run of this drive", QKeySequence(Qt::CTRL | Qt::Key_R), [this] {
        QString why;
        if (!CompareWithLast(&why)) Report(why);
      });
  compare_file_ =
      add("Compare with a saved &run...", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), [this] {
        const QString file = AskRunFile ? AskRunFile() : QString();
        if (file.isEmpty()) return;
        std::string reason;
        const auto then = results::LoadRun(file.toStdString(), &reason);
        // why starts with the file's name and the loader's reason; CompareWith overwrites it
        // whenever it fails, so the loader's reason is reported only when loading failed.
        QString why = file + ": " + Q(reason);
        if (!then || !CompareWith(*then, &why)) Report(why);
      });
  // This action has no shortcut, so it is reached only from the context menu.
  clear_ = add("Remove the comparison", QKeySequence(), [this] { ClearComparison(); });
  view_.setContextMenuPolicy(Qt::ActionsContextMenu);
}

// Run Test is disabled while a run goes: the window then shows the new run and the document is
// still the last one's, so nothing is saved or compared until the run is over.
bool ResultsExtras::RunInProgress(QString* why) const {
  if (fm_.Button2.Enabled) return false;
  *why = QStringLiteral(
      "A run is in progress: its results can be saved and compared once it is over.");
  return true;
}

void ResultsExtras::Report(const QString& text) {
  QMessageBox::warning(&view_, QStringLiteral("Rotamark"), text);
}

std::string ResultsExtras::DrivePath() const {
  disk::DiskAccess& disk = fm_.Disk();
  std::string path = disk::DevicePath(disk, disk.SelectedDrive);
  // When no device path is known for the selected drive, its display name is used instead.
  return path.empty() ? disk.Selected().DisplayName : path;
}

results::RunDocument ResultsExtras::Document() const {
  return EndedRunDocument(engine_.State(), fm_, DrivePath());
}

void ResultsExtras::RunEnded() {
  ClearComparison();
  // The document is built once the run is over, so every later save, copy and comparison uses the
  // same document.
  current_ = Document();
  // saved_ is emptied before the history save, so a skipped or failed save leaves no earlier file
  // to exclude when comparing.
  saved_.clear();
  // With no history folder the run is kept in memory only; comparing with the last run then
  // reports that there is no folder.
  if (history_folder.empty()) return;
  platform::OutputGuard guard;
  // The benchmarked drive's path goes into the output guard, as Export does for its two files.
  guard.paths.push_back(current_->drive.path);
  std::string why;
  if (!results::SaveRun(history_folder, *current_, guard, &saved_, &why))
    std::fprintf(stderr, "rotamark: the run was not saved to the history: %s\n", why.c_str());
}

bool ResultsExtras::Export(const QString& png_path, QString* why) {
  if (RunInProgress(why)) return false;
  if (!current_) {
    *why = QStringLiteral("No run to save yet.");
    return false;
  }
  // The JSON goes beside the picture: /x/shot.png gives /x/shot.json.
  const QString json_path = Q(JsonBeside(png_path.toStdString()));
  platform::OutputGuard guard;
  guard.paths.push_back(current_->drive.path);
  // Both are checked before either is written: nothing is left half saved by a refusal.
  for (const QString& p : {png_path, json_path}) {
    const std::string reason = platform::CheckOutputPath(p.toStdString(), guard);
    if (!reason.empty()) {
      *why = p + ": " + Q(reason);
      return false;
    }
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // The window is rendered into memory first, so a failed rendering leaves no file behind.
  if (!view_.grab().save(&buffer, "PNG")) {
    *why = QStringLiteral("The picture of the window could not be made.");
    return false;
  }
  std::string reason;
  // If the picture cannot be written the JSON is not tried; if the JSON then fails, the picture
  // already written stays.
  if (!platform::WriteOutputFile(png_path.toStdString(),
                                 std::string_view(png.constData(), static_cast<size_t>(png.size())),
                                 guard, &reason)) {
    *why = png_path + ": " + Q(reason);
    return false;
  }
  const std::string text = results::DocumentText(*current_);
  if (!platform::WriteOutputFile(json_path.toStdString(), text, guard, &reason)) {
    *why = json_path + ": " + Q(reason);
    return false;
  }
  return true;
}

QString ResultsExtras::SummaryText() const {
  QStringList lines;
  for (const std::string& line : SummaryLines(fg_, current_)) lines << Q(line);
  // Lines are joined with newlines, and the text ends with one as well.
  return lines.join('\n') + '\n';
}

void ResultsExtras::FitLeftAxis(double top) {
  FitSpeedAxis(fg_.Chart1.LeftAxis, top);
}

bool ResultsExtras::CompareWith(const results::RunDocument& then, QString* why) {
  if (RunInProgress(why)) return false;
  if (!current_) {
    *why = QStringLiteral("No run to compare yet.");
    return false;
  }
  std::string reason;
  const std::optional<EarlierRun> found = EarlierRunFor(*current_, then, &reason);
  if (!found) {
    *why = Q(reason);
    return false;
  }
  const EarlierRun& earlier = *found;
  // The old comparison is removed only once the new one is known to draw, so a failed comparison
  // leaves the old one in place.
  ClearComparison();
  auto make = [&](const std::optional<EarlierSeries>& series, const QColor& colour) {
    // A missing series gives nullptr, which ClearComparison skips.
    if (!series) return static_cast<QLineSeries*>(nullptr);
    auto* line = new QLineSeries();
    line->setName(Q(series->title));
    QPen pen(colour);
    pen.setWidth(1);
    pen.setStyle(Qt::DashLine);
    line->setPen(pen);
    // The points keep EarlierRunSeries' x scale of 32 per zone, so they line up with this run's
    // speeds.
    for (const auto& [x, y] : series->points) line->append(x, y);
    view_.Chart1->AddOverlay(line);
    return line;
  };
  compare_read_ = make(earlier.read, QColor(240, 150, 150));
  compare_write_ = make(earlier.write, QColor(140, 200, 140));
  // The axis grows to hold the earlier speeds but never shrinks.
  FitLeftAxis(earlier.top);
  view_.Sync();
  return true;
}

bool ResultsExtras::CompareWithLast(QString* why) {
  if (RunInProgress(why)) return false;
  if (!current_) {
    *why = QStringLiteral("No run to compare yet.");
    return false;
  }
  if (history_folder.empty()) {
    *why = QStringLiteral("No history folder.");
    return false;
  }
  std::vector<std::string> skipped;  // files the listing left out
  const std::optional<results::RunDocument> last =
      LastEarlierRun(history_folder, current_->drive, saved_, &skipped);
  if (!last) {
    *why = QStringLiteral("No earlier run of this drive in ") + Q(history_folder.string()) + ".";
    return false;
  }
  return CompareWith(*last, why);
}

void ResultsExtras::ClearComparison() {
  // Each series is taken off the chart before it is deleted, and its pointer is reset, so a second
  // call does nothing.
  for (QLineSeries** s : {&compare_read_, &compare_write_}) {
    if (*s == nullptr) continue;
    view_.Chart1->Chart()->removeSeries(*s);
    delete *s;
    *s = nullptr;
  }
}

QAreaSeries* ResultsExtras::MakeBand(const QColor& colour) {
  auto* band = new QAreaSeries();
  // The edges belong to the band (an area series does not own them).
  band->setUpperSeries(new QLineSeries(band));
  band->setLowerSeries(new QLineSeries(band));
  band->setName(QStringLiteral("Lowest to highest"));
  band->setBrush(colour);
  band->setPen(Qt::NoPen);
  // Added as a backdrop of the chart; Sync only hides and shows it afterwards, so one band per
  // kind serves every later run.
  view_.Chart1->AddBackdrop(band);
  return band;
}

void ResultsExtras::SetBand(QAreaSeries* band, const std::vector<engine::SpeedBand>& figures) {
  QList<QPointF> upper, lower;
  double top = 0;
  for (size_t i = 0; i < figures.size(); ++i) {
    // Unmeasured zones are left out of both edges instead of being drawn at zero.
    if (!figures[i].Measured) continue;
    // x is 32 per zone index, zone 0 at 0 and zone 2 at 64, matching the speed chart.
    upper.append(QPointF(static_cast<double>(i) * 32.0, figures[i].Max));
    lower.append(QPointF(static_cast<double>(i) * 32.0, figures[i].Min));
    top = std::max(top, figures[i].Max);
  }
  // Points are replaced only when they differ, so a sync with unchanged figures sends nothing to
  // the chart.
  if (band->upperSeries()->points() != upper) band->upperSeries()->replace(upper);
  if (band->lowerSeries()->points() != lower) band->lowerSeries()->replace(lower);
  FitLeftAxis(top);
}

void ResultsExtras::Sync() {
  const engine::RunState& s = engine_.State();
  // The band shows once a second sweep has given the zones a spread.
  const bool show = fm_.cbOsc.Checked && s.Passes.size() > 1;
  if (!show) {
    for (QAreaSeries* band : {band_read_, band_write_})
      if (band != nullptr) band->setVisible(false);
    return;
  }
  if (band_read_ == nullptr) band_read_ = MakeBand(QColor(255, 205, 205));
  SetBand(band_read_, s.ReadBand);
  band_read_->setVisible(true);
  // The write band is created only once the run has write figures.
  if (!s.WriteBand.empty()) {
    if (band_write_ == nullptr) band_write_ = MakeBand(QColor(200, 235, 200));
    SetBand(band_write_, s.WriteBand);
    band_write_->setVisible(true);
  }
}

}  // namespace rm::ui
