#pragma once
// The console host of the window model: it stands where the desktop program's message loop
// stands. It shows a run from the engine's events (engine/run_events.h), never from the windows:
// a line per phase, the zones, overall progress and time left, and a closing line. At a pump it
// turns a pending Ctrl-C into the results window's Cancel. Message boxes go to the error stream
// and questions are asked at a prompt (or answered Yes with --yes).
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/run_events.h"
#include "forms/forms.h"

namespace rm::cli {

enum class ProgressStyle {
  Lines,  // a line per phase and per zone (output that is not a terminal)
  Live,   // a line per phase, and one progress line redrawn in place within the terminal width
  Json,   // one JSON object per event on the error stream, nothing on the output
  Quiet,  // nothing while the run goes
};

struct ConsoleOptions {
  std::FILE* out = stdout;  // phase lines, progress, closing line
  std::FILE* err = stderr;  // message boxes, prompts, JSON events
  std::FILE* in = stdin;    // answers to questions
  ProgressStyle style = ProgressStyle::Lines;
  bool assume_yes = false;
  int columns = 0;  // width of the live progress line; 0: the terminal's
  // Seconds on a steady clock; empty: the system's.
  std::function<double()> now;
};

class ConsoleHost final : public forms::Host, public engine::RunObserver {
 public:
  explicit ConsoleHost(ConsoleOptions options);

  // The results window whose Cancel a Ctrl-C presses.
  void Bind(forms::Tfg& fg) { fg_ = &fg; }
  // Oscilloscope passes to run after the regular sweeps before Cancel is pressed (0: until
  // Ctrl-C); write tells whether the run writes (for the estimate of what is left).
  void Plan(bool write, int osc_passes);
  // The drive the write test's question is about: its path, size and what was found on it.
  void DescribeDrive(std::string text) { drive_ = std::move(text); }

  // forms::Host
  void Pump() override;
  forms::DialogResult MessageBox(std::string_view text, forms::DialogType type,
                                 forms::DialogButtons buttons) override;

  // engine::RunObserver
  void RunStarted(const engine::RunState& state) override;
  void PhaseStarted(const engine::PhaseInfo& phase) override;
  void ZoneStarted(const engine::ZoneInfo& zone) override;
  void ZoneFinished(const engine::ZoneInfo& zone) override;
  void Countdown(int seconds_left) override;
  void OscilloscopePass(int pass) override;
  void RunEnded(const engine::RunState& state) override;

  // Clears a live progress line so that what follows starts on a clean line.
  void FinishProgress();
  bool CancelPressed() const { return cancel_pressed_; }
  // Seconds from the first event of the run to its end.
  double Duration() const { return duration_; }
  // "Completed in 12.4 s", "Cancelled after 3.1 s", "Failed after 2.0 s".
  std::string ClosingLine(engine::RunEnd end) const;

  // Ctrl-C: the first one asks for Cancel at the next pump and says so at once; a second one
  // ends the process.
  static void InstallInterruptHandler();
  static bool Interrupted();

  // The progress line for a live display, at most `columns` - 1 characters; exposed for tests.
  std::string ProgressLine(int columns) const;
  // The width of the terminal the output goes to; 0 when it is none.
  int TerminalColumns() const;

 private:
  double Now() const;
  void Print(const std::string& line);  // a line of its own above the progress line
  void Redraw();
  void Emit(const std::string& json_object);  // one JSON event line on the error stream
  void PressCancel();
  // Seconds the rest of the run will take, when the sweeps have given a pace; none before.
  std::optional<double> SecondsLeft() const;
  double Fraction() const;

  ConsoleOptions o_;
  forms::Tfg* fg_ = nullptr;
  std::string drive_;
  std::string last_box_;  // the text of the last error box
  bool write_ = false;
  int osc_passes_ = 0;
  bool cancel_pressed_ = false;
  bool cancellable_ = false;  // the sweeps have begun: Cancel is taken
  bool line_open_ = false;    // a live progress line is on screen

  // The run as the events told it.
  double started_ = -1;
  double duration_ = 0;
  int zones_ = 0;
  engine::PhaseInfo phase_;
  double phase_started_ = 0;
  int zone_ = 0;        // zone under way (1-based), 0 between zones
  int shown_zone_ = 0;  // the zone the progress line names: under way or just finished
  std::string position_;
  int zones_done_ = 0;        // zones finished in the regular sweeps
  double sweep_seconds_ = 0;  // time those zones took
  double zone_started_ = 0;
  int countdown_ = 0;
  int pass_ = 0;
};

}  // namespace rm::cli
