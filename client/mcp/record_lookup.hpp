#pragma once
// How the tools find, in a list the daemon sent, the records a user or an agent named with a
// short text: a subagent by its task id, call id or name, a session or an agent by the first
// characters of its id, a workspace by its name; and which members of a JSON answer are kept.
// Each rule is pure: the callers decide what none, one or several matches mean.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/agent/agent_info.hpp"
#include "protocol/agent/agent_subagent.hpp"
#include "protocol/project/project.hpp"
#include "protocol/session/session_info.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

// The task id or the call id exactly, or the name in lower case (`reference_lower` is the
// lower case of `reference`, made once per lookup).
bool subagent_matches(std::string_view reference, std::string_view reference_lower, const AgentSubagent& subagent);
// The id's lower-case hyphenated text starts with `prefix`; no case is changed.
bool session_id_has_prefix(std::string_view prefix, const SessionInfo& session);
bool agent_id_has_prefix(std::string_view prefix, const AgentInfo& agent);
// The same name up to the case of the ASCII letters.
bool project_name_matches(std::string_view reference, const Project& project);
// The member `name` of an object, copied with its name; none for any other value.
std::optional<std::pair<std::string, json::Value>> pick_json_member(const json::Value& value, std::string_view name);

}  // namespace wendro::client::mcp
