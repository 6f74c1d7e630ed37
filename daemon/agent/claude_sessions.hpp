#pragma once
// Claude Code's own record of its conversations: one file of JSON lines per session
// ("<session id>.jsonl") in a project folder named after the working folder, under
// ~/.claude/projects of the account it ran as. Finding those folders and files, reading them
// within a limit, and the path comparisons that tell whether a session ran in an agent's
// folder. Everything below the home folder is opened through the folder opened before it, so
// a link cannot lead the daemon out of the home folder. Blocking.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/platform/scoped_fs.hpp"

namespace wendro::daemon::agent {

inline constexpr std::uint64_t kClaudeSessionFileLimit = 96ull * 1024 * 1024;

// Every character but an ASCII letter or digit becomes "-" (two for one beyond U+FFFF).
std::string claude_project_folder_name(std::string_view working_folder);

// None when the home folder, ~/.claude or ~/.claude/projects does not exist.
Result<std::optional<platform::ScopedDir>> open_claude_projects_folder(const std::filesystem::path& home);
// The working folder's project folder; a long name (over 200 bytes) is also found through the
// one folder that begins with its first 200 bytes and "-".
Result<std::optional<platform::ScopedDir>> open_claude_project_folder(const std::filesystem::path& home,
                                                                      std::string_view working_folder);
// The project folders of sessions that ran in subfolders of the working folder, newest first,
// at most 200.
Result<std::vector<platform::ScopedDir>> list_subfolder_project_folders(const std::filesystem::path& home,
                                                                        std::string_view working_folder);
// The file's bytes; none when it does not exist. Refused over the 96 MiB limit.
Result<std::optional<std::string>> read_claude_session_file(const platform::ScopedDir& project, std::string_view file_name);

struct ClaudeSessionFile {
  std::string session_id;
  std::string bytes;
};
// The file holding the conversation the terminal UI continued: with an anchor, the one newer
// session file (of at most the four newest modified since the UI opened) that holds the anchor;
// else the conversation's own file.
Result<std::optional<ClaudeSessionFile>> find_tui_session_file(const std::filesystem::path& home,
                                                               std::string_view working_folder,
                                                               std::string_view conversation_id, std::int64_t opened_at_ms,
                                                               const std::optional<std::string>& anchor_uuid);

// Backslashes as slashes, no trailing slash.
std::string normalize_folder_path(std::string_view path);
// The child's path below the parent (ASCII case ignored); none when it is not strictly below,
// or the rest holds an empty, "." or ".." part.
std::optional<std::string> relative_below(std::string_view parent, std::string_view child);

enum class FolderMatchKind { Same, Below, Elsewhere };
struct FolderMatch {
  FolderMatchKind kind = FolderMatchKind::Elsewhere;
  std::string session_folder;  // with Below: the session's folder unchanged
};
FolderMatch match_session_folder(std::string_view agent_folder, std::string_view session_folder, bool allow_below);

}  // namespace wendro::daemon::agent
