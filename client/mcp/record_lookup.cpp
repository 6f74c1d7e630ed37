/*
 * Pure matching rules that compare one record, word or JSON member with a short text and leave the
 * walk over the list to the caller. Both forge account filters share account_matches, so they
 * cannot drift apart; the other rules stand alone.
 */
#include "client/mcp/record_lookup.hpp"

#include <algorithm>
#include <array>

#include "util/text/ascii.hpp"
#include "util/text/case_map.hpp"

namespace wendro::client::mcp {

bool subagent_matches(std::string_view reference, std::string_view reference_lower, const AgentSubagent& subagent) {
  // A subagent without a task id, or below without a name, simply fails that test; the remaining
  // ones still count.
  if (subagent.task_id && *subagent.task_id == reference) return true;
  if (subagent.tool_use_id == reference) return true;
  return subagent.name && text::unicode_lower(*subagent.name) == reference_lower;
}

// An empty prefix matches every session, as it does for agents below.
bool session_id_has_prefix(std::string_view prefix, const SessionInfo& session) {
  return session.id.to_string().starts_with(prefix);
}

bool agent_id_has_prefix(std::string_view prefix, const AgentInfo& agent) {
  return agent.id.to_string().starts_with(prefix);
}

bool project_name_matches(std::string_view reference, const Project& project) {
  return text::iequals_ascii(project.name, reference);
}

namespace {

bool account_matches(const std::optional<std::string>& filter, const Uuid& id, std::string_view name) {
  if (!filter) return true;
  // The filter "WORK" becomes "work" and so finds an account named "My Work". An id must match in
  // full; a piece of it does not count.
  const std::string lower = text::unicode_lower(*filter);
  return id.to_string() == lower || text::unicode_lower(name).find(lower) != std::string::npos;
}

}  // namespace

bool github_account_matches(const std::optional<std::string>& filter, const GithubAccountConfig& account) {
  return account_matches(filter, account.id, account.name);
}

bool azure_devops_account_matches(const std::optional<std::string>& filter, const AzureDevopsAccountConfig& account) {
  return account_matches(filter, account.id, account.name);
}

bool is_search_word(std::string_view word) {
  // The array size is written out, so it has to be raised along with an added word.
  static constexpr std::array<std::string_view, 21> kFiller{"a",  "i",  "an", "to", "of",  "in",  "on",
                                                            "or", "is", "do", "my", "it",  "be",  "by",
                                                            "the", "for", "and", "how", "can", "with", "what"};
  return !word.empty() && std::find(kFiller.begin(), kFiller.end(), word) == kFiller.end();
}

std::optional<std::pair<std::string, json::Value>> pick_json_member(const json::Value& value, std::string_view name) {
  if (!value.is_object()) return std::nullopt;
  const json::Value* member = value.find(name);
  if (!member) return std::nullopt;
  // Both parts are copies, so the pair may outlive the value it came from.
  return std::pair{std::string(name), *member};
}

}  // namespace wendro::client::mcp
