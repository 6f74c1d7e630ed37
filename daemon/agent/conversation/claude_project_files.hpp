#pragma once
// Claude Code keeps each conversation in "<session id>.jsonl" inside a project folder named after
// the working folder, under ~/.claude/projects. Finding those folders and files and reading them
// within the import limit, plus the folder comparisons that say whether a session ran in an
// agent's folder. Every call is blocking file work; folders are opened relative to their parent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::agent {

inline constexpr std::uint64_t kClaudeSessionImportLimit = 96ull * 1024 * 1024;

// An ASCII letter or digit stays, every other character becomes "-" (two for a character beyond
// U+FFFF, as the tool counts UTF-16 units).
std::string claude_project_folder_name(std::string_view working_folder);

// Opened folders; none when a folder on the way does not exist.
Result<std::optional<platform::UniqueFd>> open_claude_projects_folder(const std::string& home);
Result<std::optional<platform::UniqueFd>> open_claude_project_folder(const std::string& home, std::string_view working_folder);
// The project folders of sessions that ran below the working folder, newest first, at most 200.
Result<std::vector<platform::UniqueFd>> list_subfolder_project_folders(const std::string& home, std::string_view working_folder);

// One entry of an opened folder.
struct FolderEntry {
  std::string name;
  bool is_dir = false;
  bool is_link = false;
  Timestamp modified;
};
// Every entry but "." and ".."; `what` names the folder in the error ("cannot list {what}").
Result<std::vector<FolderEntry>> list_open_folder(int folder, std::string_view what);

// The file's bytes, none when it does not exist; refused over the import limit.
Result<std::optional<std::string>> read_claude_session_file(int project_folder, std::string_view file_name);

// The file holding the conversation a terminal UI continued: a newer session file naming the
// anchor when exactly one does, else the conversation's own. Gives the session id and its bytes.
Result<std::optional<std::pair<std::string, std::string>>> find_tui_session_file(const std::string& home, std::string_view working_folder,
                                                                                 std::string_view conversation_id, std::int64_t tui_opened_at_ms,
                                                                                 const std::optional<std::string>& anchor);

// Backslashes become slashes; trailing slashes go.
std::string normalize_folder_path(std::string_view path);
// The child's path below the parent (ASCII case aside), "/"-separated; none when it is not
// strictly below or a part of the rest is empty, "." or "..".
std::optional<std::string> relative_below(std::string_view parent, std::string_view child);

enum class FolderMatchKind { Same, Below, Elsewhere };
struct FolderMatch {
  FolderMatchKind kind = FolderMatchKind::Elsewhere;
  std::string session_folder;  // Below: the session's folder as given
};
FolderMatch match_session_folder(std::string_view agent_folder, std::string_view session_folder, bool allow_below);

}  // namespace wendro::daemon::agent
