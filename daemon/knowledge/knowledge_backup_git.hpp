#pragma once
// The knowledge back-up kept in a git repository of its own: one file, "wendro-knowledge.json",
// committed when the snapshot changed and pushed to the configured remote; the stored versions
// read back from the history; and the walk that gathers a notes vault's markdown files for the
// snapshot. Blocking: callers run it on a blocking thread.
//
// git is the outside program, run from an argument list in the folder; its errors name
// the arguments and its output with any credentials of addresses removed, so a remote's
// password never reaches a log or a client.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/knowledge/ai_setup.hpp"
#include "protocol/knowledge/knowledge_snapshot.hpp"
#include "util/error.hpp"
#include "util/platform/files/scoped_fs.hpp"
#include "util/timestamp.hpp"

namespace wendro::knowledge {

inline constexpr std::string_view kBackupFileName = "wendro-knowledge.json";
inline constexpr std::string_view kBackupCommitName = "Wendro";
inline constexpr std::string_view kBackupCommitEmail = "noreply@wendro.dev";
inline constexpr std::string_view kBackupCommitMessage = "Wendro knowledge backup";
inline constexpr int kBackupVersionLimit = 200;
inline constexpr std::uintmax_t kMarkdownFileLimit = 1048576;

// The account a back-up in its home belongs to when the daemon runs with more rights: git runs
// as that account and what the daemon writes there is given to it.
struct BackupOwner {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// `git_dir` when it is set and not empty, else <base>/.wendro/backup.
std::filesystem::path backup_git_dir(const BackupSettings& settings, const std::filesystem::path& base);

// Writes and commits the snapshot when it differs from the stored one in more than its
// `created_at`, then pushes to `git_remote` when one is set. True when a commit was made. A
// push that fails leaves the commit in the local repository.
Result<bool> backup_knowledge_to_git(const KnowledgeSnapshot& snapshot, const BackupSettings& settings,
                                     const std::filesystem::path& base, const BackupOwner* owner = nullptr);

// The commits of the back-up file, newest first, at most kBackupVersionLimit; none before the
// first back-up.
Result<std::vector<BackupVersion>> list_git_backup_versions(const BackupSettings& settings,
                                                            const std::filesystem::path& base, const BackupOwner* owner = nullptr);

// One line "<hash> <commit time>" of the history; none without a space or with a time that is
// not an RFC 3339 date-time.
std::optional<BackupVersion> backup_version_from_log_line(std::string_view line);

// The snapshot stored in the commit `id` (hexadecimal digits only, else "invalid backup
// version id", and git is not run).
Result<KnowledgeSnapshot> read_git_backup_version(const BackupSettings& settings, const std::filesystem::path& base,
                                                  std::string_view id, const BackupOwner* owner = nullptr);

struct MarkdownFile {
  std::filesystem::path path;
  Timestamp modified;
  std::uintmax_t size = 0;
};

// Appends every ".md" file of at most 1 MiB below the open folder, skipping hidden entries
// (a leading "."), links, folders that cannot be opened and files of any other extension.
void collect_markdown_files(const platform::ScopedDir& dir, const std::filesystem::path& folder,
                            std::vector<MarkdownFile>& out);

// `git args...` in the folder to its end (as the owner when one is given; a repository the
// daemon made as root earlier stays the daemon's): its standard output on exit code 0, else
// "git {args} failed: {trimmed error output}", addresses' credentials removed from both.
Result<std::string> run_backup_git(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                   const BackupOwner* owner = nullptr);

}  // namespace wendro::knowledge
