/*
 * Turns the team session's environment and the JSON arguments of a team tool call into typed
 * values. In the readers that return a Result, the outer layer carries the message of a wrong
 * value and the inner optional tells an absent argument from a given one, so callers must test
 * both. The timeout reader has no error layer and takes a non-number as absent. The functions
 * share no state and can run in any order.
 */
#include "client/mcp/tools/team_args.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "client/mcp/tool_args.hpp"
#include "client/session_env.hpp"
#include "util/json/writer.hpp"

namespace wendro::client::mcp {

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

Result<TeamContext> team_context_from_env() {
  auto team = uuid_from_env("TEAM_ID");
  if (!team) return fail("WENDRO_TEAM_ID/ZAPH_TEAM_ID is not set - this tool only works inside a Wendro team session");
  auto session = uuid_from_env("SESSION_ID");
  if (!session)
    return fail("WENDRO_SESSION_ID/ZAPH_SESSION_ID is not set - this tool only works inside a Wendro team session");
  const char* role = std::getenv("WENDRO_TEAM_ROLE");
  // getenv gives null only for an unset variable, so a role that is set but empty is kept as an
  // empty string, and neither the second name nor "worker" replaces it.
  if (!role) role = std::getenv("ZAPH_TEAM_ROLE");
  return TeamContext{.team_id = *team, .session_id = *session, .role = role ? role : "worker"};
}

Result<std::optional<std::vector<Uuid>>> session_ids_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = arg_member(args, key);
  // An empty array is not the same as no array: it passes this line and comes back as a present,
  // empty list.
  if (!v || v->is_null()) return std::optional<std::vector<Uuid>>();
  if (!v->is_array()) return failf("'{}' must be an array of session ids", key);
  std::vector<Uuid> ids;
  for (const auto& entry : v->as_array()) {
    // One bad entry fails the whole argument. The message shows the entry as JSON, so a bad string
    // appears in its quotes. Duplicates are kept.
    auto id = entry.is_string() ? Uuid::parse(trim(entry.as_string())) : Result<Uuid>(fail("not a string"));
    if (!id) return failf("'{}' entry {} is not a session id (UUID)", key, json::to_compact(entry));
    ids.push_back(*id);
  }
  return std::optional<std::vector<Uuid>>(std::move(ids));
}

Result<std::optional<TeamPermissionMode>> permission_mode_arg(const json::Value& args) {
  auto text = string_arg(args, "permission_mode");
  if (!text) return std::optional<TeamPermissionMode>();
  if (*text == "bypass") return TeamPermissionMode::Bypass;
  if (*text == "accept_edits" || *text == "accept-edits" || *text == "acceptEdits") return TeamPermissionMode::AcceptEdits;
  if (*text == "plan") return TeamPermissionMode::Plan;
  return failf("unknown permission_mode '{}' (expected bypass, accept_edits, or plan)", *text);
}

std::optional<std::uint64_t> timeout_millis_arg(const json::Value& args) {
  const json::Value* v = arg_member(args, "timeout_seconds");
  if (!v || !v->is_number()) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Compares before multiplying, since the unsigned product would wrap: 18446744073709551 seconds
  // still fit, one more gives the largest value.
  if (v->is_unsigned()) return v->as_unsigned() > kMax / 1000 ? kMax : v->as_unsigned() * 1000;
  if (v->is_signed()) return v->as_signed() < 0 ? 0 : static_cast<std::uint64_t>(v->as_signed()) * 1000;
  const double ms = std::floor(v->as_float() * 1000.0);
  if (!(ms > 0)) return 0;  // negative, zero and NaN
  // The bound is 2 to the 64th, the first double too large for the type. Casting it would be
  // undefined, hence the equality in the test.
  if (ms >= 18446744073709551616.0) return kMax;
  return static_cast<std::uint64_t>(ms);
}

Result<std::optional<ModelTier>> tier_arg(const json::Value& args) {
  auto text = string_arg(args, "tier");
  if (!text) return std::optional<ModelTier>();
  if (auto tier = parse_model_tier(*text)) return std::optional<ModelTier>(*tier);
  return failf("unknown tier '{}' (expected fast, balanced, or deep)", *text);
}

Result<std::optional<TeamAgent>> agent_choice_arg(const json::Value& args) {
  auto agent = string_arg(args, "agent");
  auto model = string_arg(args, "model");
  if (!agent && !model) return std::optional<TeamAgent>();
  const std::string name = agent.value_or("claude");
  if (name == "claude") return TeamAgent{TeamAgent::Claude{.args = {}, .model = model}};
  if (name == "codex") return TeamAgent{TeamAgent::Codex{.args = {}, .model = model}};
  if (name == "opencode") return TeamAgent{TeamAgent::OpenCode{.args = {}, .model = model}};
  if (name == "openrouter") return TeamAgent{TeamAgent::OpenRouter{.args = {}, .model = model}};
  return failf("unknown agent '{}' (expected claude, codex, opencode, or openrouter)", name);
}

}  // namespace wendro::client::mcp
