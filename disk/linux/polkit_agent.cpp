#include "disk/linux/polkit_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace rm::disk {
namespace {

// How long the agent may take to register before the program goes on without it.
constexpr int kRegisterTimeoutMs = 5000;
// How long, in steps of 10 ms, an agent whose notification came with its end takes to be seen
// ended.
constexpr int kEndGraceSteps = 20;

void Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::unique_ptr<TextAuthAgent> TextAuthAgent::Start(const std::string& program) {
  if (::isatty(STDIN_FILENO) == 0) return nullptr;
  int notify[2];
  if (::pipe2(notify, O_CLOEXEC) != 0) return nullptr;
  const std::string self = std::to_string(::getpid());
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(notify[0]);
    ::close(notify[1]);
    return nullptr;
  }
  if (pid == 0) {
    // The agent closes the notification descriptor once it has registered.
    const int fd = ::fcntl(notify[1], F_DUPFD, 3);  // without close-on-exec
    if (fd < 0) ::_exit(127);
    const std::string fd_text = std::to_string(fd);
    ::execlp(program.c_str(), program.c_str(), "--process", self.c_str(), "--notify-fd",
             fd_text.c_str(), "--fallback", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(notify[1]);
  // End of file on the pipe: registered, or the agent has ended. Its exit tells which.
  pollfd p{notify[0], POLLIN, 0};
  int ready = 0;
  while ((ready = ::poll(&p, 1, kRegisterTimeoutMs)) < 0 && errno == EINTR) {
  }
  char byte = 0;
  const bool eof = ready > 0 && ::read(notify[0], &byte, 1) == 0;
  ::close(notify[0]);
  // An agent that failed ends right after its descriptors close; one that registered runs on.
  int status = 0;
  bool ended = ::waitpid(pid, &status, WNOHANG) == pid;
  for (int i = 0; eof && !ended && i < kEndGraceSteps; ++i) {
    ::usleep(10 * 1000);
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!eof || ended) {
    if (!ended) {
      ::kill(pid, SIGTERM);
      Reap(pid);
    }
    return nullptr;
  }
  return std::unique_ptr<TextAuthAgent>(new TextAuthAgent(pid));
}

TextAuthAgent::~TextAuthAgent() {
  ::kill(pid_, SIGTERM);
  Reap(pid_);
}

}  // namespace rm::disk
