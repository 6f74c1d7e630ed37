#pragma once
// Payload of the event that carries one event of an agent run.

#include "protocol/agent/transcript/event.hpp"
#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

// Named like the event enumeration it carries; the two are different types.
struct AgentEvent {
  Uuid run_id;
  wendro::AgentEvent event;
};
REC_DECLARE(AgentEvent)

}  // namespace wendro::server_message
