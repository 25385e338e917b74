#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "cli/terminal.h"

namespace rm::cli {

namespace {

std::atomic<bool (*)()> g_on_interrupt{nullptr};

void OnSigint(int) {
  const auto on_interrupt = g_on_interrupt.load();
  if (on_interrupt && on_interrupt()) return;
  // The ordinary way: the kernel ends the process and closes what is open.
  signal(SIGINT, SIG_DFL);
  raise(SIGINT);
}

}  // namespace

bool IsLiveTerminal(std::FILE* stream) {
  return isatty(fileno(stream)) != 0;
}

int TerminalWidth(std::FILE* stream) {
  winsize ws{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

void CatchInterrupts(bool (*on_interrupt)()) {
  g_on_interrupt.store(on_interrupt);
  struct sigaction sa {};
  sa.sa_handler = OnSigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a prompt waiting for input gives up
  sigaction(SIGINT, &sa, nullptr);
}

void WriteToErrorNow(const char* text) {
  const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
  (void)written;
}

}  // namespace rm::cli
