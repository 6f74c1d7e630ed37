#pragma once
// Which agent program a team member runs and the permission posture of a team's agents.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/rec/declared.hpp"

namespace wendro {

enum class TeamPermissionMode : std::uint8_t { Bypass, AcceptEdits, Plan };
REC_DECLARE(TeamPermissionMode)

// One of the built-in agent programs; the index only keeps the six variants distinct types.
template <std::size_t Index>
struct BuiltInTeamAgent {
  std::optional<std::vector<std::string>> args;  // an empty list is a value of its own
  std::optional<std::string> model;
  bool operator==(const BuiltInTeamAgent&) const = default;
};

struct TeamAgent {
  using Claude = BuiltInTeamAgent<0>;
  using Codex = BuiltInTeamAgent<1>;
  using OpenCode = BuiltInTeamAgent<2>;
  using OpenRouter = BuiltInTeamAgent<3>;
  using Copilot = BuiltInTeamAgent<4>;
  using Llama = BuiltInTeamAgent<5>;
  struct Custom {
    std::string command;
    std::optional<std::vector<std::string>> args;
    bool operator==(const Custom&) const = default;
  };
  std::variant<Claude, Codex, OpenCode, OpenRouter, Copilot, Llama, Custom> v;
  bool operator==(const TeamAgent&) const = default;
};
REC_DECLARE(TeamAgent::Claude)
REC_DECLARE(TeamAgent::Codex)
REC_DECLARE(TeamAgent::OpenCode)
REC_DECLARE(TeamAgent::OpenRouter)
REC_DECLARE(TeamAgent::Copilot)
REC_DECLARE(TeamAgent::Llama)
REC_DECLARE(TeamAgent::Custom)
REC_DECLARE(TeamAgent)

}  // namespace wendro
