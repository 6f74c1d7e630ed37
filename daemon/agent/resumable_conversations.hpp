#pragma once
// Which conversations of the coding tools an agent could take over: the Claude Code sessions
// and Codex threads that ran in its folder (or, when asked, below it), each with a one-line
// title, its last change, the subfolder it ran in and the other agent that already holds it.
// The Claude Code listing reads a bounded summary of each session file. Blocking.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/agent/agent_history.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/platform/scoped_fs.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent {

inline constexpr std::size_t kListedConversations = 50;
inline constexpr std::size_t kSessionHeadBytes = 128 * 1024;
inline constexpr std::size_t kSessionTailBytes = 64 * 1024;
inline constexpr std::size_t kSessionMiddleBytes = 4 * 1024 * 1024;

struct HeldConversation {
  std::string title;
  Uuid agent_id;
};
// Conversation id → the agent that holds it.
using HeldConversations = std::map<std::string, HeldConversation>;

struct ClaudeSessionSummary {
  std::string title;  // a one-line preview
  std::optional<std::string> cwd;
};
struct SessionTitles {
  std::optional<std::string> custom_title, tool_title, ai_title, summary;
};

// The last "tool_use" block naming wendro_set_agent_title with a non-blank "/input/title".
std::optional<std::string> find_agent_title_call(const json::Array& blocks);
std::optional<std::string> tool_title_in_line(std::string_view line);
// For each kind the last value found wins.
SessionTitles scan_session_titles(std::string_view bytes);
// The first title a wendro_set_agent_title call sets, reading line by line.
Result<std::optional<std::string>> scan_for_tool_title(std::istream& in);
// The "text" of each "wendro_user" line.
std::vector<std::string> session_prompt_texts(const std::vector<std::string>& lines);
// White space runs as single spaces; over 120 characters: the first 117 and "...".
std::string conversation_preview(std::string_view text);
// The holding agent's title when it has one, else the conversation's; none when blank.
std::optional<std::string> choose_listed_title(const HeldConversation* holder, std::string_view title);

// None when the session holds no prompt in its head.
Result<std::optional<ClaudeSessionSummary>> read_claude_session_summary(const platform::ScopedDir& project,
                                                                        std::string_view session_id);

Result<std::vector<ResumableConversation>> list_claude_resumable_sessions(const std::filesystem::path& home,
                                                                          std::string_view working_folder,
                                                                          const HeldConversations& held, const Uuid& asking,
                                                                          bool include_subfolders);
std::vector<ResumableConversation> list_codex_resumable_threads(const std::vector<json::Value>& threads,
                                                                std::string_view working_folder,
                                                                const HeldConversations& held, const Uuid& asking,
                                                                bool include_subfolders);

enum class SessionLocationKind { InFolder, InSubfolder, NotFound };
struct SessionLocation {
  SessionLocationKind kind = SessionLocationKind::NotFound;
  std::string subfolder;  // with InSubfolder: relative to the working folder, "/" separators
};
Result<SessionLocation> locate_claude_session_folder(const std::filesystem::path& home, std::string_view working_folder,
                                                     std::string_view session_id, bool search_subfolders);

}  // namespace wendro::daemon::agent
