#pragma once
// The console host of the window model: it stands where the desktop program's message loop
// stands. Every pump redraws the progress from the windows' state (the status line, the zone
// points of the read and write series, the processor countdown) and turns a pending Ctrl-C into
// the results window's Cancel; message boxes go to standard error and questions are asked at a
// prompt (or answered Yes with --yes).
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "forms/forms.h"

namespace rm::cli {

// One zone measurement seen on a series: the zone (1-based) and the speed drawn for it.
struct ZoneEvent {
  bool write = false;
  int zone = 0;
  double mbs = 0;
};

class ConsoleHost final : public forms::Host {
 public:
  // out: progress lines; err: message boxes and prompts; in: answers to questions.
  // live: redraw one progress line in place (a terminal) instead of printing plain lines.
  ConsoleHost(std::FILE* out, std::FILE* err, std::FILE* in, bool live, bool assume_yes);

  // The windows exist only after the host (the main window needs it), so they come in here.
  void Bind(forms::Tfm& fm, forms::Tfg& fg);
  // Oscilloscope passes to run after the regular sweeps before Cancel is pressed (0: until
  // Ctrl-C); write_passes tells whether each pass ends with a write sweep.
  void LimitOscPasses(int passes, bool write_passes);

  void Pump() override;
  forms::DialogResult MessageBox(std::string_view text, forms::DialogType type,
                                 forms::DialogButtons buttons) override;

  // Ends a live progress line so that what follows starts on a line of its own.
  void FinishProgress();

  // The speed last measured in each zone, per direction (empty where none was measured or the
  // zone could not be timed).
  const std::vector<std::optional<double>>& ReadSpeeds() const { return read_; }
  const std::vector<std::optional<double>>& WriteSpeeds() const { return write_; }
  bool CancelPressed() const { return cancel_pressed_; }

  // Ctrl-C: the first one asks for Cancel at the next pump, a second one ends the process.
  static void InstallInterruptHandler();
  static bool Interrupted();

 private:
  void Show(const std::string& text, bool keep);
  void Track(const forms::Series& series, std::vector<double>& seen,
             std::vector<std::optional<double>>& speeds, bool write);
  void OnZoneDone(const ZoneEvent& e);
  void OnZoneStart(bool write, int zone);
  void PressCancel();

  std::FILE* out_;
  std::FILE* err_;
  std::FILE* in_;
  bool live_;
  bool assume_yes_;
  forms::Tfm* fm_ = nullptr;
  forms::Tfg* fg_ = nullptr;

  std::string status_;  // last status line shown
  std::string cpu_;     // last processor caption shown
  bool line_open_ = false;
  std::vector<double> seen_read_, seen_write_;
  std::vector<std::optional<double>> read_, write_;
  int last_read_zone_ = 0;
  int read_sweeps_ = 0;  // read sweeps started, the regular one included
  int osc_passes_ = -1;  // -1: no limit
  bool write_passes_ = false;
  bool cancel_pressed_ = false;
};

}  // namespace rm::cli
