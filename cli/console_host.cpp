/*
 * Turns the engine's run events into console output in one of four styles, and a Ctrl-C into the
 * bound results window's Cancel. Each event updates the host's record of the run (zones, pass,
 * countdown, timings). SecondsLeft, Fraction and ProgressLine read that record to build the live
 * line, which Redraw keeps on screen; Print and FinishProgress erase it before other text. A
 * process-wide counter and an acknowledgement pointer link the interrupt handler to the host: each
 * event switches the text the first Ctrl-C prints, and Pump turns a pending Ctrl-C into Cancel.
 * MessageBox writes Ok boxes to the error stream and asks other questions at a y/N prompt.
 */
#include "cli/console_host.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "cli/terminal.h"
#include "wingen/wingen.h"

namespace rm::cli {

namespace {

// Counts Ctrl-Cs; any nonzero value makes Interrupted true, and nothing here sets it back to zero.
std::atomic<int> g_interrupts{0};
// What the first Ctrl-C answers at once, on standard error (nothing before a run).
std::atomic<const char*> g_ack{nullptr};

// One JSON event as a line; bytes that are not UTF-8 (names on Linux may hold any) are shown as
// replacement characters instead of ending the program.
std::string EventText(const nlohmann::json& j) {
  // An indent of -1 gives one compact line with no newline; Emit adds the newline.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The texts g_ack switches between: InstallInterruptHandler, RunStarted and PhaseStarted pick one
// as the run advances, and RunEnded clears it.
constexpr const char* kAckZone = "\nCancelling after this zone...\n";
constexpr const char* kAckFirstZone = "\nCancelling after the first zone...\n";
constexpr const char* kAckCalibration =
    "\nCancelling: the processor calibration ends, then the run stops without its summary...\n";
constexpr const char* kAckJson = "{\"event\":\"cancel_requested\"}\n";
constexpr const char* kAckNoRun = "\nInterrupted: no run was started.\n";

// fetch_add returns the old count, so only the first call sees 0, prints the acknowledgement and
// returns true.
bool OnInterrupt() {
  // The second Ctrl-C ends the process the ordinary way (the system closes what is open).
  if (g_interrupts.fetch_add(1) >= 1) return false;
  if (const char* ack = g_ack.load()) WriteToErrorNow(ack);
  return true;
}

std::string Mbs(double v) {
  std::string s = wingen::RealToText(1, v);
  s += " MB/s";
  return s;
}

// "4 s", "1 min 10 s", "1 h 2 min".
std::string Seconds(double seconds) {
  // Negative input counts as 0 and the value is rounded first, so 59.6 gives "1 min 0 s"; 3725
  // gives "1 h 2 min", because seconds are dropped once hours show.
  const long s = std::lround(std::max(0.0, seconds));
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

const char* PhaseKey(engine::Phase p) {
  switch (p) {
    case engine::Phase::SizeCheck:
      return "size_check";
    case engine::Phase::RandomAccess:
      return "random_access";
    case engine::Phase::Burst:
      return "burst";
    case engine::Phase::ReadSweep:
      return "read_sweep";
    case engine::Phase::WriteSweep:
      return "write_sweep";
    case engine::Phase::CpuCalibration:
      return "cpu_calibration";
  }
  // Reached only for a value outside the listed phases; the JSON then carries an empty phase key.
  return "";
}

bool IsSweep(engine::Phase p) {
  return p == engine::Phase::ReadSweep || p == engine::Phase::WriteSweep;
}

// The fields zone_started and zone_finished share; ZoneFinished adds mbs and failed to them.
nlohmann::json ZoneJson(const char* event, const engine::ZoneInfo& z) {
  nlohmann::json j = {{"event", event},
                      {"direction", z.direction == engine::Direction::Read ? "read" : "write"},
                      {"pass", z.pass},
                      {"zone", z.zone},
                      {"zones", z.zones},
                      {"start_sector", z.start_sector},
                      {"position", z.position}};
  return j;
}

}  // namespace

ConsoleHost::ConsoleHost(ConsoleOptions options) : o_(std::move(options)) {}

void ConsoleHost::Plan(bool write, int osc_passes) {
  write_ = write;
  // A negative count is stored as 0, which means passes go on until Ctrl-C.
  osc_passes_ = osc_passes > 0 ? osc_passes : 0;
}

void ConsoleHost::InstallInterruptHandler() {
  // Until a run starts, Ctrl-C means that none will: the program says so at once and stops at
  // the next point where it can (after the listing, at the question, before Run Test).
  g_ack.store(kAckNoRun);
  // g_ack is set before the handler goes in, so even the earliest Ctrl-C has a text to print.
  CatchInterrupts(OnInterrupt);
}

bool ConsoleHost::Interrupted() {
  return g_interrupts.load() > 0;
}

double ConsoleHost::Now() const {
  // Only differences between readings are used, so the steady clock's arbitrary epoch does not
  // matter.
  if (o_.now) return o_.now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ConsoleHost::Emit(const std::string& json_object) {
  std::fprintf(o_.err, "%s\n", json_object.c_str());
  std::fflush(o_.err);
}

void ConsoleHost::Print(const std::string& line) {
  if (o_.style == ProgressStyle::Quiet || o_.style == ProgressStyle::Json) return;
  // Carriage return plus erase-to-end-of-line wipes the progress line, so the printed line takes
  // its place; the next Redraw puts the progress line back below it.
  if (line_open_) std::fputs("\r\033[K", o_.out);
  line_open_ = false;
  std::fprintf(o_.out, "%s\n", line.c_str());
  std::fflush(o_.out);
}

void ConsoleHost::FinishProgress() {
  if (!line_open_) return;
  std::fputs("\r\033[K", o_.out);  // the progress line goes; what follows starts clean
  std::fflush(o_.out);
  line_open_ = false;
}

int ConsoleHost::TerminalColumns() const {
  if (o_.columns > 0) return o_.columns;
  return TerminalWidth(o_.out);
}

void ConsoleHost::Redraw() {
  if (o_.style != ProgressStyle::Live) return;
  int columns = TerminalColumns();
  // TerminalColumns gives 0 when the output is not a terminal, so the line falls back to 80
  // columns.
  if (columns <= 0) columns = 80;
  std::fprintf(o_.out, "\r\033[K%s", ProgressLine(columns).c_str());
  std::fflush(o_.out);
  line_open_ = true;
}

// The pace is seconds per zone of the regular pass. Example: writing, 10 zones, so 20 regular
// zones; 5 zones done in 50 s gives a pace of 10. During the read sweep with one oscilloscope
// pass, left = 15*10 + 5 + 1*20*10 = 355, less the time the current zone has run.
std::optional<double> ConsoleHost::SecondsLeft() const {
  if (zones_done_ == 0) return std::nullopt;
  // A pass number above 0 means the oscilloscope passes have begun.
  const bool in_osc = pass_ > 0;
  if (in_osc && osc_passes_ == 0) return std::nullopt;  // until Ctrl-C
  const double pace = sweep_seconds_ / zones_done_;
  const int sweeps_per_pass = write_ ? 2 : 1;
  const int regular_zones = zones_ * sweeps_per_pass;
  double left = 0;
  if (!in_osc) {
    left += (regular_zones - zones_done_) * pace;
    if (phase_.phase == engine::Phase::CpuCalibration) {
      left += countdown_;
    } else {
      left += 5;  // the processor calibration
    }
    left += static_cast<double>(osc_passes_) * regular_zones * pace;
  } else {
    const int sweep_index =
        phase_.phase == engine::Phase::WriteSweep ? 1 : 0;  // which sweep of the pass
    // Zones of this pass already done. Example: write sweep (index 1), zone 3 of 10 gives 1*10 + 2
    // = 12, leaving (20 - 12) zones times the pace in this pass.
    const int done_in_pass = sweep_index * zones_ + (zone_ > 0 ? zone_ - 1 : 0);
    left += (regular_zones - done_in_pass) * pace;
    left += static_cast<double>(osc_passes_ - pass_) * regular_zones * pace;
  }
  // The zone under way has partly passed.
  if (zone_ > 0) left -= std::min(pace, Now() - zone_started_);
  return std::max(0.0, left);
}

double ConsoleHost::Fraction() const {
  const auto left = SecondsLeft();
  // Stays 0 until a pace exists and the run's first event has set started_.
  if (!left || started_ < 0) return 0;
  const double elapsed = Now() - started_;
  // Example: 60 s elapsed and 180 s left give 0.25, shown as 25% with two '#' in the bar.
  return elapsed + *left > 0 ? elapsed / (elapsed + *left) : 0;
}

std::string ConsoleHost::ProgressLine(int columns) const {
  std::string what;
  if (IsSweep(phase_.phase) && shown_zone_ > 0) {
    if (pass_ > 0) what += "Pass " + std::to_string(pass_) + ": ";
    what += phase_.phase == engine::Phase::WriteSweep ? "Writing" : "Reading";
    what += " zone " + std::to_string(shown_zone_) + "/" + std::to_string(zones_);
    what += " (" + position_ + ")";
  } else if (phase_.phase == engine::Phase::CpuCalibration) {
    what = engine::PhaseTitle(phase_.phase);
  } else {
    what = engine::PhaseTitle(phase_.phase);
    what += "...";
  }
  const auto left = SecondsLeft();
  std::string line;
  if (left) {
    const int percent = static_cast<int>(Fraction() * 100);
    const int filled = static_cast<int>(Fraction() * 10);
    // Below 60 columns the bar is left out and only the figures and details remain.
    if (columns >= 60) {
      line += "[" + std::string(static_cast<size_t>(filled), '#') +
              std::string(static_cast<size_t>(10 - filled), '-') + "] ";
    }
    // The figures first: on a narrow terminal the details are what gets cut.
    line += std::to_string(percent) + "%  " + Seconds(*left) + " left  " + what;
  } else if (pass_ > 0 && osc_passes_ == 0) {
    line = what + "  (Ctrl-C stops)";
  } else {
    line = what;
  }
  // One character short of the width, so the terminal never wraps the line.
  const size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : 1;
  if (line.size() > room) line.resize(room);
  return line;
}

void ConsoleHost::PressCancel() {
  // Cancel is pressed at most once per host, only with a bound window and only after a sweep phase
  // has set cancellable_; RunEnded clears that flag.
  if (!fg_ || !cancellable_ || cancel_pressed_) return;
  fg_->Button1Click();
  cancel_pressed_ = true;
}

void ConsoleHost::Pump() {
  // A Ctrl-C counts once the sweeps have begun; before that (the random access and burst tests)
  // it waits for the first pump that can take it, as a click would.
  if (Interrupted()) PressCancel();
  Redraw();
}

void ConsoleHost::RunStarted(const engine::RunState& state) {
  // started_ stays -1 until the first of RunStarted, PhaseStarted or RunEnded sets it.
  if (started_ < 0) started_ = Now();
  zones_ = state.ZoneCount;
  // In the JSON style the acknowledgement stays the JSON event; the other styles get kAckFirstZone
  // until a sweep phase switches it to kAckZone.
  g_ack.store(o_.style == ProgressStyle::Json ? kAckJson : kAckFirstZone);
  if (o_.style == ProgressStyle::Json) {
    Emit(EventText(nlohmann::json{{"event", "run_started"},
                                  {"zones", state.ZoneCount},
                                  {"span_sectors", state.Span},
                                  {"zone_sectors", state.ZoneSectors}}));
  }
}

void ConsoleHost::PhaseStarted(const engine::PhaseInfo& phase) {
  if (started_ < 0) started_ = Now();
  phase_ = phase;
  phase_started_ = Now();
  // A new phase clears both zone numbers, so the progress line shows the phase title until a zone
  // starts.
  zone_ = 0;
  shown_zone_ = 0;
  if (IsSweep(phase.phase)) {
    cancellable_ = true;
    if (o_.style != ProgressStyle::Json) g_ack.store(kAckZone);
  } else if (phase.phase == engine::Phase::CpuCalibration) {
    // Seeded from the expected seconds, truncated; Countdown events then update it, and
    // SecondsLeft counts it during the calibration.
    countdown_ = static_cast<int>(phase.expected_seconds);
    if (o_.style != ProgressStyle::Json) g_ack.store(kAckCalibration);
  }
  if (o_.style == ProgressStyle::Json) {
    nlohmann::json j = {{"event", "phase"},
                        {"phase", PhaseKey(phase.phase)},
                        {"title", engine::PhaseTitle(phase.phase)},
                        {"pass", phase.pass}};
    if (phase.zones > 0) j["zones"] = phase.zones;
    // Unknown durations appear as JSON null rather than 0.
    j["expected_seconds"] =
        phase.expected_seconds > 0 ? nlohmann::json(phase.expected_seconds) : nlohmann::json();
    Emit(EventText(j));
    return;
  }
  std::string line;
  if (IsSweep(phase.phase)) {
    if (phase.pass > 0) line = "Pass " + std::to_string(phase.pass) + ": ";
    line += phase.phase == engine::Phase::WriteSweep ? "Writing " : "Reading ";
    line += std::to_string(phase.zones) + " zones";
    // The warning appears only before the first write sweep, not in the oscilloscope passes.
    if (phase.phase == engine::Phase::WriteSweep && phase.pass == 0)
      line += " (this destroys the data in them)";
  } else {
    line = engine::PhaseTitle(phase.phase);
    if (phase.expected_seconds > 0) line += " (" + Seconds(phase.expected_seconds) + ")";
  }
  Print(line);
  Redraw();
}

void ConsoleHost::ZoneStarted(const engine::ZoneInfo& zone) {
  zone_ = zone.zone;
  shown_zone_ = zone.zone;
  position_ = zone.position;
  // ZoneFinished and SecondsLeft measure the zone's time from this reading.
  zone_started_ = Now();
  if (o_.style == ProgressStyle::Json) Emit(EventText(ZoneJson("zone_started", zone)));
  Redraw();
}

void ConsoleHost::ZoneFinished(const engine::ZoneInfo& zone) {
  // Only regular-pass zones feed the pace, so the estimate is not changed by the oscilloscope
  // passes.
  if (zone.pass == 0) {
    ++zones_done_;
    sweep_seconds_ += Now() - zone_started_;
  }
  if (o_.style == ProgressStyle::Json) {
    nlohmann::json j = ZoneJson("zone_finished", zone);
    j["mbs"] = zone.mbs ? nlohmann::json(*zone.mbs) : nlohmann::json();
    j["failed"] = zone.failed;
    Emit(EventText(j));
  } else if (o_.style == ProgressStyle::Lines) {
    std::string text = zone.direction == engine::Direction::Write ? "Write" : "Read";
    text += " zone " + std::to_string(zone.zone) + " of " + std::to_string(zone.zones) + " at ";
    text += zone.position;
    text += ": ";
    // A failed zone reports failure even when a speed was measured; no speed and no failure gives
    // "no speed".
    text += zone.failed ? std::string("failed") : zone.mbs ? Mbs(*zone.mbs) : "no speed";
    Print(text);
  }
  // shown_zone_ keeps the finished zone, so the line still names it between zones.
  zone_ = 0;
  // The last pass asked for ends with Cancel once its last sweep is done or has failed.
  const auto last_direction = write_ ? engine::Direction::Write : engine::Direction::Read;
  // Example: two passes planned with writing; Cancel comes at pass 2 when the write sweep's last
  // zone finishes, or at any failed zone of pass 2.
  if (osc_passes_ > 0 && zone.pass == osc_passes_ &&
      (zone.failed || (zone.zone == zone.zones && zone.direction == last_direction)))
    PressCancel();
  Redraw();
}

void ConsoleHost::Countdown(int seconds_left) {
  countdown_ = seconds_left;
  if (o_.style == ProgressStyle::Json)
    Emit(EventText(nlohmann::json{{"event", "countdown"}, {"seconds_left", seconds_left}}));
  Redraw();
}

void ConsoleHost::OscilloscopePass(int pass) {
  pass_ = pass;
  if (o_.style == ProgressStyle::Json)
    Emit(EventText(nlohmann::json{{"event", "pass"}, {"pass", pass}}));
  // Also presses Cancel when a pass beyond the planned count starts.
  if (osc_passes_ > 0 && pass > osc_passes_) PressCancel();
}

void ConsoleHost::RunEnded(const engine::RunState& state) {
  // From here on a Ctrl-C prints nothing and Pump no longer presses Cancel.
  g_ack.store(nullptr);
  cancellable_ = false;
  // A run that reported no earlier event gets a duration of 0.
  if (started_ < 0) started_ = Now();
  duration_ = Now() - started_;
  FinishProgress();
  if (o_.style == ProgressStyle::Json) {
    const char* outcome = state.Outcome == engine::RunEnd::Completed   ? "completed"
                          : state.Outcome == engine::RunEnd::Cancelled ? "cancelled"
                                                                       : "failed";
    Emit(EventText(
        nlohmann::json{{"event", "run_ended"},
                       {"outcome", outcome},
                       {"error", state.FailureCause.empty() ? nlohmann::json()
                                                            : nlohmann::json(state.FailureCause)},
                       {"seconds", duration_}}));
    return;
  }
  // The cause goes under the box that said the run failed, unless the box said it already.
  if (!state.FailureCause.empty() && state.FailureCause != last_box_) {
    std::fprintf(o_.err, "%s\n", state.FailureCause.c_str());
    std::fflush(o_.err);
  }
}

std::string ConsoleHost::ClosingLine(engine::RunEnd end) const {
  // duration_ is set by RunEnded; before that the line reads 0.
  const std::string time = wingen::RealToText(1, duration_) + " s";
  switch (end) {
    case engine::RunEnd::Completed:
      return "Completed in " + time;
    case engine::RunEnd::Cancelled:
      return "Cancelled after " + time;
    case engine::RunEnd::Failed:
      return "Failed after " + time;
  }
  return {};
}

forms::DialogResult ConsoleHost::MessageBox(std::string_view text, forms::DialogType,
                                            forms::DialogButtons buttons) {
  FinishProgress();
  const std::string message(text);
  // Only Ok boxes are recorded, so RunEnded can skip a cause an error box already showed.
  if (buttons == forms::DialogButtons::Ok) {
    last_box_ = message;
    if (o_.style == ProgressStyle::Json) {
      Emit(EventText(nlohmann::json{{"event", "message"}, {"text", message}}));
    } else {
      std::fprintf(o_.err, "%s\n", message.c_str());
      std::fflush(o_.err);
    }
    return forms::DialogResult::Ok;
  }
  std::string question = message;
  if (!drive_.empty()) question += "\n  " + drive_;
  if (o_.assume_yes) {
    // The automatic answer is still echoed, so the log shows what was asked and answered.
    std::fprintf(o_.err, "%s\nYes (--yes)\n", question.c_str());
    std::fflush(o_.err);
    return forms::DialogResult::Yes;
  }
  // No is the default: only y or yes answers Yes; Enter, end of input or Ctrl-C answer No.
  std::fprintf(o_.err, "%s\n[y/N] ", question.c_str());
  std::fflush(o_.err);
  char line[64];
  // Checked both before and after reading, so a Ctrl-C at either time answers No even if a line
  // was read.
  if (Interrupted() || !std::fgets(line, sizeof line, o_.in) || Interrupted()) {
    std::fputc('\n', o_.err);
    return forms::DialogResult::No;
  }
  // Leading spaces and tabs are skipped, trailing whitespace and line ends removed, then
  // lowercased: " YES \r\n" becomes "yes" and answers Yes, while "yep" answers No.
  std::string answer(line + std::strspn(line, " \t"));
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' ||
                             answer.back() == ' ' || answer.back() == '\t'))
    answer.pop_back();
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes" ? forms::DialogResult::Yes : forms::DialogResult::No;
}

}  // namespace rm::cli
