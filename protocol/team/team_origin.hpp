/*
 * Keeps a team's origin as one of two structs around a Uuid; being distinct types, they tell an
 * agent id from a session id.
 */
#pragma once
// The agent or session a team originates from.

#include <variant>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct TeamOrigin {
  struct Agent {
    Uuid agent_id;
    bool operator==(const Agent&) const = default;
  };
  struct Session {
    Uuid session_id;
    bool operator==(const Session&) const = default;
  };
  std::variant<Agent, Session> v;
  bool operator==(const TeamOrigin&) const = default;
};
REC_DECLARE(TeamOrigin::Agent)
REC_DECLARE(TeamOrigin::Session)
REC_DECLARE(TeamOrigin)

}  // namespace wendro
