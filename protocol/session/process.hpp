#pragma once
// One program running inside a terminal session besides the session's own shell, agent and
// command, as the owning node reports it.

#include <string>

#include "protocol/rec/declared.hpp"

namespace wendro {

struct SessionProcess {
  std::string command;         // the program's command line
  bool agent_started = false;  // a shell command that the session's agent launched
};
REC_DECLARE(SessionProcess)

}  // namespace wendro
