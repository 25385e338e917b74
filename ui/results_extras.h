#pragma once
// What the results window offers beyond its designed components, from its context menu and
// shortcuts: save the window as a PNG with the run's JSON beside it (Ctrl+S), copy the summary
// lines (Ctrl+C), draw an earlier run of the same drive as a faint dashed series in the speed
// chart (Ctrl+R: the last one; Ctrl+Shift+R: one chosen from the history folder), and, in
// oscilloscope mode, each zone's lowest and highest speed over the passes as a light band behind
// the line. Every run is saved to the history folder when one is set.
#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>

#include "disk/disk_access.h"
#include "engine/engine.h"
#include "forms/forms.h"
#include "results/run_document.h"
#include "ui/results_window.h"

class QAction;
class QAreaSeries;
class QLineSeries;

namespace rm::ui {

class ResultsExtras final : public QObject {
  Q_OBJECT

 public:
  ResultsExtras(ResultsWindow& view, forms::Tfm& fm, forms::Tfg& fg, const engine::Engine& engine);

  // Where runs are saved and looked up; empty: no history.
  std::filesystem::path history_folder;
  // Asks where to save the picture; empty: not saved. A file dialog unless replaced (tests).
  std::function<QString()> AskSavePath;
  // Asks which saved run to compare with; empty: none. A file dialog unless replaced.
  std::function<QString()> AskRunFile;

  // A run has ended: its document is made and saved to the history.
  void RunEnded();
  // Brings the band up to date with the run's figures (at every pump).
  void Sync();

  // The window as a PNG at `png_path` and the run's JSON beside it (same name, .json); both
  // paths are checked before either is written. False with the reason.
  bool Export(const QString& png_path, QString* why);
  // The summary lines as text: the window's caption, access time and burst, the result lines.
  QString SummaryText() const;
  // Draws `then` in the speed chart; false with the reason when the runs cannot be compared.
  bool CompareWith(const results::RunDocument& then, QString* why);
  // The latest saved run of the same drive, other than this run's own.
  bool CompareWithLast(QString* why);
  void ClearComparison();

  const std::optional<results::RunDocument>& Current() const { return current_; }
  const std::filesystem::path& SavedAs() const { return saved_; }
  QLineSeries* ComparisonRead() const { return compare_read_; }
  QLineSeries* ComparisonWrite() const { return compare_write_; }
  QAreaSeries* ReadBand() const { return band_read_; }
  QAreaSeries* WriteBand() const { return band_write_; }
  QAction* SaveAction() const { return save_; }
  QAction* CopyAction() const { return copy_; }
  QAction* CompareLastAction() const { return compare_last_; }

 private:
  results::RunDocument Document() const;
  std::string DrivePath() const;
  void Report(const QString& text);
  bool RunInProgress(QString* why) const;
  void FitLeftAxis(double top);
  QAreaSeries* MakeBand(const QColor& color);
  void SetBand(QAreaSeries* band, const std::vector<engine::SpeedBand>& figures);

  ResultsWindow& view_;
  forms::Tfm& fm_;
  forms::Tfg& fg_;
  const engine::Engine& engine_;
  std::optional<results::RunDocument> current_;
  std::filesystem::path saved_;
  QLineSeries* compare_read_ = nullptr;
  QLineSeries* compare_write_ = nullptr;
  QAreaSeries* band_read_ = nullptr;
  QAreaSeries* band_write_ = nullptr;
  QAction* save_ = nullptr;
  QAction* copy_ = nullptr;
  QAction* compare_last_ = nullptr;
  QAction* compare_file_ = nullptr;
  QAction* clear_ = nullptr;
};

}  // namespace rm::ui
