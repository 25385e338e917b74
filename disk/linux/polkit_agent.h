#pragma once
// A text authentication agent for a console program: polkit's pkttyagent, registered for this
// process only, so an authorisation udisks2 asks for is answered on the terminal (as udisksctl
// does). A desktop session's own agent answers for the desktop program.
#include <memory>
#include <string>

#include <sys/types.h>

namespace rm::disk {

class TextAuthAgent {
 public:
  // Starts the agent for this process and waits until it has registered. Nullptr when standard
  // input is no terminal (nobody could answer), or when the agent cannot run or register (no
  // pkttyagent, no polkit): the request then goes to whichever agent polkit has, if any.
  static std::unique_ptr<TextAuthAgent> Start(const std::string& program = "pkttyagent");
  // Ends the agent.
  ~TextAuthAgent();
  TextAuthAgent(const TextAuthAgent&) = delete;
  TextAuthAgent& operator=(const TextAuthAgent&) = delete;

  pid_t pid() const { return pid_; }

 private:
  explicit TextAuthAgent(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

}  // namespace rm::disk
