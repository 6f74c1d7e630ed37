#pragma once
// What a terminal session runs: the agent program itself, or a shell or other program.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/rec/declared.hpp"

namespace wendro {

struct TerminalKind {
  struct Claude {};
  struct Shell {
    std::string command;
    std::optional<std::vector<std::string>> args;
  };
  std::variant<Claude, Shell> v;
};
REC_DECLARE(TerminalKind::Shell)
REC_DECLARE(TerminalKind)

}  // namespace wendro
