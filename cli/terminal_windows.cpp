/*
 * Windows console side of cli/terminal.h. A C stream is mapped to its system handle through the C
 * runtime. Virtual terminal processing is switched on where the console allows it. Ctrl-C and
 * Ctrl-Break reach the registered callback through a console control handler.
 */
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstring>

#include "cli/terminal.h"

namespace rm::cli {

namespace {

std::atomic<bool (*)()> g_on_interrupt{nullptr};

// The console calls this on a thread of its own. TRUE: handled; FALSE: the next handler, in the
// end the system's, which ends the process.
BOOL WINAPI OnControl(DWORD event) {
  // Close, logoff and shutdown events go on to the next handler.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  const auto on_interrupt = g_on_interrupt.load();
  return on_interrupt && on_interrupt() ? TRUE : FALSE;
}

HANDLE ConsoleOf(std::FILE* stream) {
  // -1 means the stream has no system handle.
  const intptr_t h = _get_osfhandle(_fileno(stream));
  return h == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

}  // namespace

bool IsLiveTerminal(std::FILE* stream) {
  const HANDLE h = ConsoleOf(stream);
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int TerminalWidth(std::FILE* stream) {
  const HANDLE h = ConsoleOf(stream);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (h == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(h, &info)) return 0;
  // The visible window's width, not the buffer's: Left 0 and Right 119 give 120 columns.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 0;
}

void CatchInterrupts(bool (*on_interrupt)()) {
  g_on_interrupt.store(on_interrupt);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

void WriteToErrorNow(const char* text) {
  const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  // Nothing is written when the process has no standard error handle.
  if (h != nullptr && h != INVALID_HANDLE_VALUE)
    WriteFile(h, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

}  // namespace rm::cli
