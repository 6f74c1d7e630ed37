#pragma once
// The folders the coding tools Claude Code and Codex have worked in on this node, for a user
// who picks which become projects: each tool's configuration file, the Claude projects folder
// and the first line of the newest Codex session rollouts. Every folder is merged by its folder
// key, with the tools that know it and the newest time one used it. The scan blocks and never
// fails: what cannot be read is skipped, with a WARN where the reason is worth telling.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/agent_config/coding_tools.hpp"
#include "protocol/project/project_import.hpp"
#include "util/error.hpp"
#include "util/platform/files/scoped_fs.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::project {

inline constexpr std::size_t kMaxToolConfigBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxRolloutLineBytes = 1024 * 1024;
inline constexpr std::size_t kMaxRollouts = 2000;
inline constexpr int kRolloutDepth = 3;

struct ImportCandidateEntry {
  std::string path;                          // as first found, trailing separators trimmed
  std::vector<ProjectImportSource> sources;  // each once, claude before codex
  std::optional<Timestamp> last_used;        // the newest; none when only configuration named it
};
// By folder key, ascending.
using ImportAccumulator = std::map<std::string, ImportCandidateEntry>;

// Merges one found folder: dropped unless absolute; a later spelling keeps the first path.
void add_import_candidate(ImportAccumulator& acc, std::string_view path, ProjectImportSource source,
                          std::optional<Timestamp> used);

using ProjectListParser = std::function<Result<std::vector<std::string>>(std::string_view)>;
// The member names of "projects" in `.claude.json`. Errors: "not valid JSON",
// "its `projects` is not a JSON object".
Result<std::vector<std::string>> parse_claude_projects(std::string_view text);
// The keys of the `projects` table in Codex's `config.toml`. Errors: "not valid TOML",
// "its `projects` is not a table".
Result<std::vector<std::string>> parse_codex_projects(std::string_view text);

// Reads one tool configuration file (confined to the home folder when it lies under it) and
// merges the folders it lists.
void read_tool_project_list(ImportAccumulator& acc, const AgentSetupTarget& account, const std::filesystem::path& file,
                            ProjectImportSource source, const ProjectListParser& parser);

struct CodexRollout {
  std::shared_ptr<const platform::ScopedDir> dir;  // the folder that holds it, kept open
  std::string name;
};
// Rollouts `depth` folder levels below `dir`, names descending at every level (newest first),
// at most kMaxRollouts; links are never followed.
void collect_codex_rollouts(const std::shared_ptr<const platform::ScopedDir>& dir, int depth,
                            std::vector<CodexRollout>& list);

// Every folder found for the account, in folder-key order.
std::vector<ImportCandidateEntry> scan_import_candidates(const AgentSetupTarget& account);

}  // namespace wendro::daemon::project
