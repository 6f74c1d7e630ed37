#pragma once
// Which coding-tool conversations an agent could take over: the Claude Code sessions (read from
// their session files) and the Codex threads (as the app-server lists them) that ran in the
// working folder, or below it when asked, each with a one-line title, its last change, the
// subfolder it ran in and the other agent that already holds it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/db/agents/agents.hpp"
#include "protocol/agent/transcript/history.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::agent {

inline constexpr std::size_t kMaxListedConversations = 50;

// Conversation id -> the agent that continues it (its id and title).
using HeldConversations = std::map<std::string, db::AgentConversationRef>;

Result<std::vector<ResumableConversation>> list_claude_resumable_sessions(const std::string& home, std::string_view working_folder,
                                                                          const HeldConversations& held,
                                                                          const std::optional<Uuid>& asking_agent, bool include_subfolders);
std::vector<ResumableConversation> list_codex_resumable_threads(const std::vector<json::Value>& threads, std::string_view working_folder,
                                                                const HeldConversations& held, const std::optional<Uuid>& asking_agent,
                                                                bool include_subfolders);

struct ClaudeSessionSummary {
  std::string title;
  std::optional<std::string> cwd;
};
// None when the session holds no prompt in its head. Errors: "cannot read {file}".
Result<std::optional<ClaudeSessionSummary>> read_claude_session_summary(int project_folder, std::string_view session_id);

enum class SessionLocationKind { InFolder, InSubfolder, NotFound };
struct SessionLocation {
  SessionLocationKind kind = SessionLocationKind::NotFound;
  std::string subfolder;  // InSubfolder: relative to the working folder, "/"-separated
};
Result<SessionLocation> locate_claude_session_folder(const std::string& home, std::string_view working_folder, std::string_view session_id,
                                                     bool search_subfolders);

struct SessionTitles {
  std::optional<std::string> custom_title, tool_title, ai_title, summary;
};
SessionTitles scan_session_titles(std::string_view bytes);
// The first title set through the agent title tool, line by line.
std::optional<std::string> scan_for_tool_title(std::string_view bytes);
std::optional<std::string> tool_title_in_line(std::string_view line);
// The trimmed "/input/title" of the last tool_use item naming the agent title tool.
std::optional<std::string> find_agent_title_call(const json::Array& content);

// White space runs become one space; over 120 characters: the first 117 and "...".
std::string conversation_preview(std::string_view text);
// The holding agent's title when it has one, else the conversation's; none when blank.
std::optional<std::string> choose_listed_title(const db::AgentConversationRef* holder, std::string_view title);

}  // namespace wendro::daemon::agent
