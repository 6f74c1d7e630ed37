#pragma once
// One step of an agent's turn, whatever agent program runs behind it.

#include <optional>
#include <string>
#include <variant>

#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"

namespace wendro {

struct AgentEvent {
  struct Init {
    std::optional<std::string> session_id;  // the agent program's own session identifier
    std::optional<std::string> model;
  };
  struct ToolCallStarted {
    std::string id;
    std::string name;
    std::string input_summary;
  };
  struct ToolCallFinished {
    std::string id;
    bool ok = false;
  };
  struct TextDelta {
    std::string text;
  };
  struct Reasoning {
    std::string text;
  };
  struct Stderr {
    std::string line;
  };
  struct Result {
    bool success = false;
    std::string summary;
    std::optional<rec::AnyJson> raw;  // the agent program's result data, unchanged
  };
  struct Error {
    std::string message;
  };
  std::variant<Init, ToolCallStarted, ToolCallFinished, TextDelta, Reasoning, Stderr, Result, Error> v;
};
REC_DECLARE(AgentEvent::Init)
REC_DECLARE(AgentEvent::ToolCallStarted)
REC_DECLARE(AgentEvent::ToolCallFinished)
REC_DECLARE(AgentEvent::TextDelta)
REC_DECLARE(AgentEvent::Reasoning)
REC_DECLARE(AgentEvent::Stderr)
REC_DECLARE(AgentEvent::Result)
REC_DECLARE(AgentEvent::Error)
REC_DECLARE(AgentEvent)

}  // namespace wendro
