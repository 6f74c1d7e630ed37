#pragma once
// What a team tool call learns before it runs: whose call it is (the team session's
// environment) and the team tools' own argument readers. Each reader gives nothing, a value,
// or the exact message of a wrong value; none of them sends or prints anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/agent/providers/model_catalogue.hpp"
#include "protocol/team/team_agent.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/uuid.hpp"

namespace wendro::client::mcp {

struct TeamContext {
  Uuid team_id;
  Uuid session_id;   // the calling member's own session
  std::string role;  // "worker" unless the environment names another
};

// WENDRO_TEAM_ID, WENDRO_SESSION_ID and WENDRO_TEAM_ROLE (each else its ZAPH_ namesake).
Result<TeamContext> team_context_from_env();

// Absent or null: none; an array of UUID strings (trimmed), in order; else the key's message.
Result<std::optional<std::vector<Uuid>>> session_ids_arg(const json::Value& args, std::string_view key);
// `permission_mode`: exactly bypass, accept_edits (accept-edits, acceptEdits) or plan.
Result<std::optional<TeamPermissionMode>> permission_mode_arg(const json::Value& args);
// `timeout_seconds` as whole milliseconds: negatives are 0, too large is the largest value.
std::optional<std::uint64_t> timeout_millis_arg(const json::Value& args);
// `tier`: a capability class by any of its labels, case and surrounding blanks ignored.
Result<std::optional<ModelTier>> tier_arg(const json::Value& args);
// `agent` and `model`: none when both are absent; a model alone means claude.
Result<std::optional<TeamAgent>> agent_choice_arg(const json::Value& args);

}  // namespace wendro::client::mcp
