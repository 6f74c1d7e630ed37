#pragma once
// One report about the subagents and teammates of the coding agent in a terminal session.

#include <optional>
#include <string>
#include <variant>

#include "protocol/rec/declared.hpp"

namespace wendro {

struct SessionSubagentEvent {
  // A tool call that launches a subagent; paired with Returned by tool_use_id. No member
  // initialisers in this first alternative (see protocol/rec/README.md).
  struct Spawned {
    std::string tool_use_id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> agent_type;
    bool background;
  };
  struct Returned {
    std::string tool_use_id;
    bool failed = false;
  };
  // A subagent that started; paired with Stopped by agent_id.
  struct Started {
    std::string agent_id;
    std::optional<std::string> agent_type;
  };
  struct Stopped {
    std::string agent_id;
  };
  struct TeammateIdle {
    std::string name;
  };
  struct Messaged {
    std::string to;
  };
  struct Ended {};
  std::variant<Spawned, Returned, Started, Stopped, TeammateIdle, Messaged, Ended> v;
};
REC_DECLARE(SessionSubagentEvent::Spawned)
REC_DECLARE(SessionSubagentEvent::Returned)
REC_DECLARE(SessionSubagentEvent::Started)
REC_DECLARE(SessionSubagentEvent::Stopped)
REC_DECLARE(SessionSubagentEvent::TeammateIdle)
REC_DECLARE(SessionSubagentEvent::Messaged)
REC_DECLARE(SessionSubagentEvent)

}  // namespace wendro
