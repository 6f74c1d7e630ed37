#pragma once
// The sessions, agents, teams and tasks a request names, found from its payload's declaration:
// every field at any depth (nested records, tagged targets, lists, maps and optionals) whose key
// is `session_id`, `agent_id`, `team_id` or `task_id`.
// Keys that only relate to such an object (`from_session_id`, `lead_agent_id`) are not names
// of it. A kind whose payload is not declared yet is read from the members it kept.

#include <cstdint>
#include <functional>
#include <string_view>

#include "protocol/client_message/client_message.hpp"

namespace wendro {

enum class NamedIdKind : std::uint8_t { session, agent, team, task };

// Calls `visit` with each id in declaration order; the text is a UUID's canonical form, or the
// text the field holds when it is declared as text.
// `top_level_only`: only the payload's own fields, not the records inside it.
void for_each_named_id(const ClientMessage& request,
                       const std::function<void(NamedIdKind kind, std::string_view id)>& visit,
                       bool top_level_only = false);

}  // namespace wendro
