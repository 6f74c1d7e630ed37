#pragma once
// How the tools find, in a list the daemon sent, the records a user or an agent named with a
// short text: a subagent by its task id, call id or name, a session or an agent by the first
// characters of its id, a workspace by its name, a forge account by its id or a piece of its
// name; which members of a JSON answer are kept, and which words a search keeps.
// Each rule is pure: the callers decide what none, one or several matches mean.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/agent/info.hpp"
#include "protocol/agent/transcript/subagent.hpp"
#include "protocol/azure_devops/azure_devops_account.hpp"
#include "protocol/github/account.hpp"
#include "protocol/project/project.hpp"
#include "protocol/session/info.hpp"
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
// The forge account tools' `account` filter: none takes every account; else the account's
// id text equals the filter's lower case, or that lower case occurs in the account's
// lower-cased name (an empty filter occurs in every name).
bool github_account_matches(const std::optional<std::string>& filter, const GithubAccountConfig& account);
bool azure_devops_account_matches(const std::optional<std::string>& filter, const AzureDevopsAccountConfig& account);
// A word a search keeps: false for the empty word and the short lower-case filler words ("a",
// "the", "with", ...), compared exactly; the caller lower-cases the words first.
bool is_search_word(std::string_view word);
// The member `name` of an object, copied with its name; none for any other value.
std::optional<std::pair<std::string, json::Value>> pick_json_member(const json::Value& value, std::string_view name);

}  // namespace wendro::client::mcp
