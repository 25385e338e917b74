#pragma once
// What the results window offers beyond its designed components, from its context menu and
// shortcuts: save a picture of the window with the run's JSON beside it (Ctrl+S), copy the
// summary lines (Ctrl+C), draw the last earlier run of the same drive as a faint dashed series in
// the speed chart (Ctrl+R; Ctrl+Shift+R: a run chosen from a file). Every run that ends is saved
// to the history folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "forms/forms.h"
#include "platform/file/output_file.h"
#include "results/run_document.h"
#include "ui/win32/win32_views.h"

namespace rm::ui::win32 {

// The picture of a window's client area as it is on the screen, as a BMP file's bytes; empty
// when it cannot be made.
std::string WindowPicture(HWND hwnd);

class ResultsExtras {
 public:
  ResultsExtras(ResultsWindowView& view, forms::Tfm& fm, forms::Tfg& fg,
                const engine::Engine& engine);
  ~ResultsExtras();
  ResultsExtras(const ResultsExtras&) = delete;
  ResultsExtras& operator=(const ResultsExtras&) = delete;

  // Where runs are saved and looked up; empty: no history, for the reason in history_problem.
  std::filesystem::path history_folder;
  std::string history_problem;
  // True while a run is in progress (its figures are not a run's results yet).
  std::function<bool()> Running;
  // Asks where to save the picture; empty: not saved. A save dialog unless replaced.
  std::function<std::string()> AskSavePath;
  // Asks which saved run to compare with; empty: none. An open dialog unless replaced.
  std::function<std::string()> AskRunFile;
  // Shows a refusal or failure to the user. A message box unless replaced.
  std::function<void(const std::string&)> Report;

  // A run has ended: its document is made and saved to the history (a history that cannot be
  // kept is reported, the first time in a message box).
  void RunEnded();
  // The window's picture at `picture_path` (BMP) and the run's JSON beside it (same name, .json);
  // both paths are checked before either is written. False with the reason.
  bool Save(const std::string& picture_path, std::string* why);
  // The summary lines, each ended by CR LF.
  std::string SummaryText() const;
  // Draws `then` in the speed chart; false with the reason when the runs cannot be compared.
  bool CompareWith(const results::RunDocument& then, std::string* why);
  // The latest saved run of the same drive, other than this run's own.
  bool CompareWithLast(std::string* why);
  void ClearComparison();
  // A command of the context menu or its shortcut (ResultsWindowView::kSave...).
  void Command(int id);

  const std::optional<results::RunDocument>& Current() const { return current_; }
  const std::filesystem::path& SavedAs() const { return saved_; }

 private:
  bool Ready(std::string* why) const;
  bool CopySummary(std::string* why);
  platform::OutputGuard Guard() const;

  ResultsWindowView& view_;
  forms::Tfm& fm_;
  forms::Tfg& fg_;
  const engine::Engine& engine_;
  std::optional<results::RunDocument> current_;
  intptr_t drive_handle_ = 0;
  std::filesystem::path saved_;
  bool history_said_ = false;  // a history that cannot be kept is shown once, then only logged
};

}  // namespace rm::ui::win32
