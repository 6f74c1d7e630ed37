#pragma once
// The subagents an agent started, derived from its transcript: a tracker fed the agent's lines
// oldest first, by the rules of each agent program. Nothing of it is stored; the same
// transcript always gives the same list.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "protocol/agent/providers/provider.hpp"
#include "protocol/agent/transcript/subagent.hpp"
#include "util/json/document.hpp"

namespace wendro::db {

inline constexpr std::size_t kSubagentListTarget = 100;  // finished entries beyond it are pruned
inline constexpr std::size_t kSubagentSummaryChars = 200;

class SubagentTracker {
 public:
  // One event of the agent's transcript: its "type" and the whole object.
  void observe_transcript_event(AgentProvider provider, std::string_view kind, const json::Node& event);

  const std::vector<AgentSubagent>& subagents() const { return subagents_; }
  AgentSubagent* find_subagent(std::string_view tool_use_id);
  // Merges into the entry of the same tool-use id (status, and description and type when
  // given), or appends.
  void upsert_subagent(AgentSubagent record);
  void append_subagent(AgentSubagent record);
  // Running entries that are neither background nor named take `status`.
  void finish_foreground_subagents(AgentSubagentStatus status);
  // Running and idle entries become stopped.
  void finish_open_subagents();
  // Removes the oldest finished entries while more than kSubagentListTarget are listed.
  void prune_subagents();

 private:
  void observe_claude(std::string_view kind, const json::Node& event);
  void observe_claude_text(std::string_view text);
  void observe_claude_system(const json::Node& event);
  void observe_codex(std::string_view kind, const json::Node& event);
  void observe_opencode(std::string_view kind, const json::Node& event);

  std::vector<AgentSubagent> subagents_;
  std::unordered_map<std::string, std::string> task_to_subagent_;
  std::unordered_map<std::string, std::string> alias_to_subagent_;
  std::unordered_set<std::string> listed_task_ids_;
};

// A string's first line, trimmed, cut to kSubagentSummaryChars characters ("..." ending a
// cut one); none for another value or a blank text.
std::optional<std::string> subagent_summary(const json::Node* value);
// A string's trimmed text, none for another value or a blank text.
std::optional<std::string> trimmed_text(const json::Node* value);
// Adds the trimmed "task_id" of one element of a "tasks" listing to `ids`, when it is a text
// that is not blank; anything else adds nothing.
void collect_task_id(const json::Node& value, std::unordered_set<std::string>& ids);
// The status words of the agent programs (case matters); none for another word.
std::optional<AgentSubagentStatus> parse_subagent_status(std::string_view word);
// The trimmed text between "<tag>" and the next "</tag>"; none when either is missing or blank.
std::optional<std::string> tag_text(std::string_view text, std::string_view tag);

}  // namespace wendro::db
