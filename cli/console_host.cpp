#include "cli/console_host.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include "wingen/wingen.h"

namespace rm::cli {

namespace {

std::atomic<int> g_interrupts{0};

void OnInterrupt(int) {
  // The second Ctrl-C ends the process the ordinary way (the kernel closes what is open).
  if (g_interrupts.fetch_add(1) >= 1) {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
  }
}

std::string Mbs(double v) {
  std::string s = wingen::RealToText(1, v);
  s += " MB/s";
  return s;
}

}  // namespace

ConsoleHost::ConsoleHost(std::FILE* out, std::FILE* err, std::FILE* in, bool live, bool assume_yes)
    : out_(out), err_(err), in_(in), live_(live), assume_yes_(assume_yes) {}

void ConsoleHost::Bind(forms::Tfm& fm, forms::Tfg& fg) {
  fm_ = &fm;
  fg_ = &fg;
}

void ConsoleHost::LimitOscPasses(int passes, bool write_passes) {
  osc_passes_ = passes > 0 ? passes : -1;
  write_passes_ = write_passes;
}

void ConsoleHost::InstallInterruptHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a prompt waiting for input gives up
  sigaction(SIGINT, &sa, nullptr);
}

bool ConsoleHost::Interrupted() {
  return g_interrupts.load() > 0;
}

void ConsoleHost::Show(const std::string& text, bool keep) {
  if (live_) {
    std::fprintf(out_, "\r\033[K%s", text.c_str());
    line_open_ = true;
    if (keep) FinishProgress();
  } else {
    std::fprintf(out_, "%s\n", text.c_str());
  }
  std::fflush(out_);
}

void ConsoleHost::FinishProgress() {
  if (line_open_) {
    std::fputc('\n', out_);
    std::fflush(out_);
  }
  line_open_ = false;
}

void ConsoleHost::Pump() {
  if (!fm_ || !fg_) return;
  if (fm_->Label3.Visible && fm_->Label3.Caption != status_) {
    status_ = fm_->Label3.Caption;
    Show(status_, false);
  }
  Track(fg_->Series1, seen_read_, read_, false);
  Track(fg_->Series4, seen_write_, write_, true);
  const std::string& cpu = fg_->Label5.Caption;
  if (fg_->Label5.Visible && cpu != cpu_ && cpu.rfind("Calculating", 0) == 0) {
    cpu_ = cpu;
    Show(cpu_, false);
  }
  // A Ctrl-C counts once the results window offers Cancel; before that (the random access and
  // burst tests) it waits for the first pump that can take it, as a click would.
  if (Interrupted() && !cancel_pressed_) PressCancel();
}

void ConsoleHost::Track(const forms::Series& series, std::vector<double>& seen,
                        std::vector<std::optional<double>>& speeds, bool write) {
  const size_t n = series.Count();
  if (n != seen.size()) {  // cleared or freshly labelled: nothing measured yet
    seen.resize(n);
    for (size_t j = 0; j < n; ++j) seen[j] = series.Y(j);
    speeds.assign(n, std::nullopt);
    return;
  }
  std::vector<size_t> changed;
  for (size_t j = 0; j < n; ++j)
    if (series.Y(j) != seen[j]) changed.push_back(j);
  if (changed.empty()) return;
  const size_t j = changed.front();
  // A sweep marks the zone it is about to measure by lowering its point to 80%; a point still at
  // 0 (a fresh series, or a zone the previous pass could not time) is first filled, with the
  // points after it, with the first zone's figure. A measured zone is one point changed to its
  // speed. (A speed exactly equal to the marker's value would pass unseen; measured speeds never
  // repeat a double that exactly.)
  const bool filled = seen[j] == 0.0 && j > 0 && series.Y(j) == series.Y(0) * 0.8;
  const bool marker = changed.size() > 1 || filled || series.Y(j) == seen[j] * 0.8;
  for (size_t k : changed) seen[k] = series.Y(k);
  if (marker) {
    OnZoneStart(write, static_cast<int>(j) + 1);
  } else {
    // A zone the counter could not time is drawn at 0: it has no speed.
    speeds[j] = series.Y(j) > 0 ? std::optional<double>(series.Y(j)) : std::nullopt;
    OnZoneDone({write, static_cast<int>(j) + 1, series.Y(j)});
  }
}

void ConsoleHost::OnZoneStart(bool write, int zone) {
  if (!write) {
    if (last_read_zone_ == 0 || zone < last_read_zone_) ++read_sweeps_;
    last_read_zone_ = zone;
    if (osc_passes_ > 0 && read_sweeps_ > osc_passes_ + 1) PressCancel();
  }
  if (live_) {
    const auto& series = write ? fg_->Series4 : fg_->Series1;
    std::string text = write ? "Writing" : "Reading";
    text += " zone " + std::to_string(zone) + "/" + std::to_string(series.Count());
    text += " (" + series.Points[static_cast<size_t>(zone - 1)].Label + ")";
    Show(text, false);
  }
}

void ConsoleHost::OnZoneDone(const ZoneEvent& e) {
  const auto& series = e.write ? fg_->Series4 : fg_->Series1;
  const int zones = static_cast<int>(series.Count());
  if (!e.write) {
    // The first zone of a fresh sweep shows no marker (its point is still 0), so a sweep can
    // also begin here.
    if (last_read_zone_ == 0 || e.zone < last_read_zone_) ++read_sweeps_;
    last_read_zone_ = e.zone;
  }
  std::string text = e.write ? "Write" : "Read";
  text += " zone " + std::to_string(e.zone) + " of " + std::to_string(zones) + " at ";
  text += series.Points[static_cast<size_t>(e.zone - 1)].Label;
  text += ": ";
  text += e.mbs > 0 ? Mbs(e.mbs) : std::string("no speed");
  Show(text, false);
  if (osc_passes_ > 0 && read_sweeps_ == osc_passes_ + 1 && e.zone == zones &&
      e.write == write_passes_)
    PressCancel();
}

void ConsoleHost::PressCancel() {
  if (!fg_->Visible || fg_->Button1.Caption != "Cancel") return;
  fg_->Button1Click();
  cancel_pressed_ = true;
}

forms::DialogResult ConsoleHost::MessageBox(std::string_view text, forms::DialogType,
                                            forms::DialogButtons buttons) {
  FinishProgress();
  if (buttons == forms::DialogButtons::Ok) {
    std::fprintf(err_, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(err_);
    return forms::DialogResult::Ok;
  }
  if (assume_yes_) {
    std::fprintf(err_, "%.*s Yes (--yes)\n", static_cast<int>(text.size()), text.data());
    std::fflush(err_);
    return forms::DialogResult::Yes;
  }
  // Yes is the dialog's default button (Enter); end of input or Ctrl-C answers as Esc does.
  std::fprintf(err_, "%.*s [Y/n] ", static_cast<int>(text.size()), text.data());
  std::fflush(err_);
  char line[64];
  if (Interrupted() || !std::fgets(line, sizeof line, in_) || Interrupted()) {
    std::fputc('\n', err_);
    return forms::DialogResult::No;
  }
  const char c = line[std::strspn(line, " \t")];
  return c == '\n' || c == '\0' || c == 'y' || c == 'Y' ? forms::DialogResult::Yes
                                                        : forms::DialogResult::No;
}

}  // namespace rm::cli
