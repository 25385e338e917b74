#pragma once
// What the console programs need from the operating system's console, one implementation per
// system (terminal_linux.cpp, terminal_windows.cpp): whether an output is a terminal that redraws
// a line in place, its width, Ctrl-C, and a write to standard error that is safe inside an
// interrupt handler.
#include <cstdio>

namespace rm::cli {

// Whether `stream` is a terminal that understands "\r" and the erase-line sequence ESC [ K. On
// Windows this switches the console to those sequences; a console that cannot take them counts as
// no terminal.
bool IsLiveTerminal(std::FILE* stream);

// The width of the terminal `stream` writes to, in columns; 0 when it is none.
int TerminalWidth(std::FILE* stream);

// Calls `on_interrupt` at every Ctrl-C, from a signal handler (Linux) or the console's control
// thread (Windows): it may only touch atomics and call WriteToErrorNow. When it returns false the
// interrupt takes its ordinary course and ends the process. Blocking reads are not restarted
// after an interrupt, so a prompt waiting for an answer gives up.
void CatchInterrupts(bool (*on_interrupt)());

// Writes `text` to standard error at once, with no buffering and no allocation.
void WriteToErrorNow(const char* text);

}  // namespace rm::cli
