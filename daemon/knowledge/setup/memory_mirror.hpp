#pragma once
// Claude Code's memory files kept in step with the store's memory entries, per repository and
// in both directions: a file the tool wrote becomes an entry (never one that looks like it holds
// a secret), an entry changed elsewhere or captured from another clone is written into the
// folder, and a deletion on either side is carried over. The hash of what was last brought in
// step (the memory base, `knowledge_files`) tells which side changed since.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/knowledge/setup/setup_context.hpp"
#include "protocol/knowledge/knowledge_entry.hpp"
#include "util/timestamp.hpp"

namespace wendro::knowledge {

struct MemoryFolder {
  std::filesystem::path folder;  // a project folder's "memory"; it need not exist
  std::string repo;              // the repository key of the project's working folder
};

// A folder of Claude Code's "projects" and the working folder its newest transcript names.
struct ClaudeProjectFolder {
  std::filesystem::path folder;
  std::string cwd;
};
// Those under "<claude home>/projects" (links left out), in listing order; never fails.
std::vector<ClaudeProjectFolder> claude_project_folders(const std::filesystem::path& claude_home);

// Each project folder whose working folder lies inside a clone with an origin, paired with that
// clone's repository key, in the given order; the others are dropped.
std::vector<MemoryFolder> memory_folders_by_repo(std::vector<ClaudeProjectFolder> projects);

// The project folders of `claude_project_folders` through `memory_folders_by_repo`, sorted by
// folder.
std::vector<MemoryFolder> memory_folders(const std::filesystem::path& claude_home);

enum class MirrorAction { Nothing, RecordBase, Capture, WriteFile, DeleteFile, DeleteEntry };
struct FileFacts {
  std::string hash;
  Timestamp modified;
};
struct EntryFacts {
  std::string hash;
  Timestamp updated_at;
  bool deleted = false;
};
MirrorAction mirror_decision(const std::optional<std::string>& base, const std::optional<FileFacts>& file,
                             const std::optional<EntryFacts>& entry);

struct MirrorOutcome {
  std::vector<KnowledgeEntry> entries;  // captured or marked deleted, in the order made, already stored
  std::vector<std::string> secret_paths;
  std::vector<std::string> errors;
  std::size_t files_written = 0;
};

// Blocking. `entries` as stored, oldest change first; `source` goes into captured entries.
MirrorOutcome memory_mirror_pass(db::Database& db, const SetupContext& context, const std::vector<MemoryFolder>& folders,
                                 const std::vector<KnowledgeEntry>& entries, const std::string& source, Timestamp now);

}  // namespace wendro::knowledge
