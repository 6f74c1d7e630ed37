/*
 * Keeps the knowledge snapshot as one JSON file in a git repository and reads older states back
 * out of its history. A back-up prepares the repository, sets the remote, compares the new
 * snapshot with the stored file, then writes, adds, commits and pushes. Where the folder lies in
 * the home, file access is scoped to the home and git can run as the owning account, so ownership
 * has to be handed over before git works on what the daemon made. The walk over Markdown files
 * stands apart and shares no state with the git part.
 */
#include "daemon/knowledge/knowledge_backup_git.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <ranges>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "protocol/rec/rec.hpp"
#include "daemon/knowledge/backup/snapshot.hpp"
#include "util/managed_scope/managed_scope.hpp"
#include "daemon/config/git_output.hpp"
#include "util/text/ascii.hpp"
#include "util/text/hex_digit.hpp"
#include "util/text/url_credentials.hpp"
#include "util/git/config_programs.hpp"

namespace wendro::knowledge {

namespace fs = std::filesystem;

namespace {

// A push to a remote that never answers must not hold the back-up for ever.
constexpr auto kGitLimit = std::chrono::minutes(10);
// A stored back-up larger than this is taken as changed rather than read whole.
constexpr std::size_t kStoredSnapshotLimit = std::size_t{512} << 20;

// Whether `inner` lies in `outer`, comparing whole path components.
bool lies_in(const fs::path& inner, const fs::path& outer) {
  // Compares the normalised text of the paths, so links are not resolved. With outer "/home/a",
  // both "/home/a/x" and "/home/a" itself lie in it, while "/home/ab" does not, since "ab" and "a"
  // are different components.
  const auto a = inner.lexically_normal(), b = outer.lexically_normal();
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // a trailing separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

// A directory, a file or even a dangling link named ".git" counts, because a link is not followed.
// A lookup that fails for whatever reason reads as no repository.
bool has_git_entry(const fs::path& folder) {
  std::error_code ec;
  (void)fs::symlink_status(folder / ".git", ec);
  return !ec;
}


// False leads to a new write, so a stored file that is missing, unreadable or not parsable counts
// as changed instead of stopping the back-up. The fingerprints leave `created_at` out: the same
// content built an hour later is equal.
bool stored_snapshot_equals(const fs::path& root, const fs::path& file, const KnowledgeSnapshot& snapshot) {
  auto stored = scope::read_in_managed_scope(root, file, kStoredSnapshotLimit);
  if (!stored || !*stored || (*stored)->bytes.size() > kStoredSnapshotLimit) return false;
  auto parsed = rec::read_text<KnowledgeSnapshot>((*stored)->bytes);
  return parsed && snapshot_fingerprint(std::move(*parsed)) == snapshot_fingerprint(snapshot);
}

Result<void> create_backup_folder(const fs::path& folder, const fs::path& base) {
  auto context = [&](std::string cause) { return failf("create {}: {}", folder.string(), cause); };
  if (lies_in(folder, base)) {
    auto root = scope::open_scope_root_dir(base);
    if (!root) return context(root.error());
    // The scoped call takes a path relative to the base: "/home/a/.wendro/backup" under "/home/a"
    // becomes ".wendro/backup". A folder equal to the base gives ".", passed on as an empty path.
    const auto relative = folder.lexically_normal().lexically_relative(base.lexically_normal()).string();
    if (auto made = scope::create_dirs_in_scope(*root, relative == "." ? "" : relative); !made) return context(made.error().text);
    return {};
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return context(ec.message());
  return {};
}

std::string trimmed(std::string_view text) { return std::string(text::trim_space(text)); }

// Gives what the daemon made below the home (the folders down to the back-up folder, and the
// back-up file) to the account the back-up belongs to, through handles that follow no link.
Result<void> hand_to_owner(const fs::path& base, const fs::path& folder, const BackupOwner& owner) {
  auto root = platform::ScopedDir::open_root(base);
  if (!root) return std::unexpected(std::move(root.error()));
  auto give = [&](const platform::UniqueFd& fd, const std::string& rel) -> Result<void> {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failf("stat {}: {}", rel, std::strerror(errno));
    if ((st.st_uid != owner.uid || st.st_gid != owner.gid) && ::fchown(fd.get(), owner.uid, owner.gid) != 0)
      return failf("give {} to {}: {}", rel, owner.name, std::strerror(errno));
    return {};
  };
  // `rel` grows by one component a round, so for ".wendro/backup" first ".wendro" and then
  // ".wendro/backup" is opened and given. The base itself keeps its owner.
  fs::path rel;
  for (const auto& part : folder.lexically_normal().lexically_relative(base.lexically_normal())) {
    if (part.empty() || part == ".") continue;
    rel /= part;
    auto dir = root->open(rel.string(), O_RDONLY | O_DIRECTORY, 0, platform::Links::none);
    if (!dir) return std::unexpected(dir.error().to_error());
    if (auto given = give(*dir, rel.string()); !given) return given;
  }
  const std::string file = (rel / kBackupFileName).string();
  auto fd = root->open(file, O_RDONLY | O_NONBLOCK, 0, platform::Links::none);
  if (!fd) {
    // The first hand-over comes before `git init`, when there is no back-up file yet, so its
    // absence is a success.
    if (fd.error().code == ENOENT) return {};
    return std::unexpected(fd.error().to_error());
  }
  return give(*fd, file);
}

// A repository an earlier daemon made as root stays the daemon's: its account could not write it.
const BackupOwner* owner_for(const fs::path& folder, const BackupOwner* owner) {
  // With no ".git" yet the lstat fails and the owner is kept, so a new repository is created as
  // that account.
  if (!owner) return nullptr;
  struct stat st {};
  if (::lstat((folder / ".git").c_str(), &st) == 0 && st.st_uid == 0) return nullptr;
  return owner;
}

}  // namespace

Result<std::string> run_backup_git(const fs::path& folder, const std::vector<std::string>& args, const BackupOwner* owner) {
  const auto shown = text::strip_url_credentials(fmt::format("{}", fmt::join(args, " ")));
  // No terminal to ask on: a remote that wants a password fails instead of waiting; the
  // repository's configuration names no program this run starts.
  auto ran = config::run_git_output(folder, owner ? std::optional<std::string>(owner->name) : std::nullopt, args,
                                    std::chrono::duration_cast<std::chrono::seconds>(kGitLimit));
  if (!ran) return failf("git {} failed: {}", shown, text::strip_url_credentials(ran.error().to_string()));
  if (!ran->status.success()) {
    auto why = trimmed(ran->err);
    if (why.empty()) why = ran->status.describe();
    return failf("git {} failed: {}", shown, text::strip_url_credentials(why));
  }
  return text::strip_url_credentials(ran->out);
}

fs::path backup_git_dir(const BackupSettings& settings, const fs::path& base) {
  if (settings.git_dir && !settings.git_dir->empty()) return fs::path(*settings.git_dir);
  return base / ".wendro" / "backup";
}

Result<bool> backup_knowledge_to_git(const KnowledgeSnapshot& snapshot, const BackupSettings& settings, const fs::path& base,
                                     const BackupOwner* owner) {
  const fs::path folder = backup_git_dir(settings, base);
  // For a folder inside the base, file access starts at the base, so the components between the
  // two are covered as well; a folder elsewhere is its own root. Outside the base there is no
  // owner: git runs as the daemon and nothing is handed over.
  const fs::path root = lies_in(folder, base) ? base : folder;
  owner = lies_in(folder, base) ? owner_for(folder, owner) : nullptr;
  auto git = [&](std::vector<std::string> args) { return run_backup_git(folder, args, owner); };

  if (!has_git_entry(folder)) {
    if (auto made = create_backup_folder(folder, base); !made) return std::unexpected(std::move(made.error()));
    // Has to come before `git init`, which runs as the owner and must be able to create ".git" in
    // the folder.
    if (owner)
      if (auto given = hand_to_owner(base, folder, *owner); !given) return std::unexpected(std::move(given.error()));
    if (auto r = git({"init", "-q"}); !r) return std::unexpected(std::move(r.error()));
  }
  // If `git remote` fails, the list counts as empty and `remote add` is tried.
  bool has_origin = false;
  if (auto remotes = git({"remote"})) {
    for (auto line : std::string_view(*remotes) | std::views::split('\n'))
      if (text::trim_space(std::string_view(line.begin(), line.end())) == "origin") has_origin = true;
  }
  const bool pushes = settings.git_remote && !settings.git_remote->empty();
  // Done before the snapshots are compared, so a changed `git_remote` reaches the repository's
  // configuration even when nothing is committed.
  if (pushes) {
    auto set = has_origin ? git({"remote", "set-url", "origin", *settings.git_remote})
                          : git({"remote", "add", "origin", *settings.git_remote});
    if (!set) return std::unexpected(std::move(set.error()));
  }

  const fs::path file = folder / kBackupFileName;
  if (stored_snapshot_equals(root, file, snapshot)) return false;
  if (auto written = scope::write_in_managed_scope(root, file, rec::to_pretty(snapshot)); !written)
    return fail(written.error());
  // The earlier hand-over, if there was one, ran before this file was written. Git runs as the
  // owner and has to read the file for `add`.
  if (owner)
    if (auto given = hand_to_owner(base, folder, *owner); !given) return std::unexpected(std::move(given.error()));
  if (auto r = git({"add", std::string(kBackupFileName)}); !r) return std::unexpected(std::move(r.error()));
  auto status = git({"status", "--porcelain"});
  if (!status) return std::unexpected(std::move(status.error()));
  // If the written bytes match the last commit, status is empty. `git commit` would then exit with
  // an error for having nothing to commit, so the run ends as unchanged.
  if (text::trim_space(*status).empty()) return false;
  // The identity is passed with `-c` for this one command, so the commit works for an account that
  // has no git name or address configured.
  auto committed = git({"-c", fmt::format("user.name={}", kBackupCommitName), "-c", fmt::format("user.email={}", kBackupCommitEmail),
                        "commit", "-q", "-m", std::string(kBackupCommitMessage)});
  if (!committed) return std::unexpected(std::move(committed.error()));
  if (!pushes) return true;
  // The first branch's name depends on git's settings, so it is asked for and not assumed. This
  // has to follow the commit: without one, HEAD does not resolve.
  auto branch = git({"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch) return std::unexpected(std::move(branch.error()));
  if (auto pushed = git({"push", "-q", "origin", trimmed(*branch)}); !pushed) return std::unexpected(std::move(pushed.error()));
  return true;
}

std::optional<BackupVersion> backup_version_from_log_line(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto at = Timestamp::parse_rfc3339(text::trim_space(line.substr(space + 1)));
  if (!at) return std::nullopt;
  return BackupVersion{.id = std::string(line.substr(0, space)), .created_at = *at, .size = 0};
}

Result<std::vector<BackupVersion>> list_git_backup_versions(const BackupSettings& settings, const fs::path& base,
                                                            const BackupOwner* owner) {
  const fs::path folder = backup_git_dir(settings, base);
  std::vector<BackupVersion> out;
  if (!has_git_entry(folder)) return out;
  auto log = run_backup_git(folder, {"log", "--format=%H %cI", "-n", std::to_string(kBackupVersionLimit), "--",
                                     std::string(kBackupFileName)}, owner_for(folder, owner));
  if (!log) return std::unexpected(std::move(log.error()));
  // Git ends its output with a newline, so the split yields an empty last piece; it holds no
  // space, and the line parser drops it.
  for (auto piece : std::string_view(*log) | std::views::split('\n')) {
    std::string_view line(piece.begin(), piece.end());
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto version = backup_version_from_log_line(line)) out.push_back(std::move(*version));
  }
  return out;
}

Result<KnowledgeSnapshot> read_git_backup_version(const BackupSettings& settings, const fs::path& base, std::string_view id,
                                                  const BackupOwner* owner) {
  // Turns away names such as "HEAD" and anything starting with a dash before they become part of a
  // git argument; a shortened hash passes.
  if (id.empty() || !std::ranges::all_of(id, [](char c) { return text::hex_digit_value(c) >= 0; }))
    return fail("invalid backup version id");
  const fs::path folder = backup_git_dir(settings, base);
  auto shown = run_backup_git(folder, {"show", fmt::format("{}:{}", id, kBackupFileName)}, owner_for(folder, owner));
  if (!shown) return std::unexpected(std::move(shown.error()));
  return parse_knowledge_snapshot(*shown);
}

// Goes down depth first, opening each subfolder from its parent's handle; `folder` serves to build
// the reported paths. Failures are passed over silently, so a partial result looks like a full
// one.
void collect_markdown_files(const platform::ScopedDir& dir, const fs::path& folder, std::vector<MarkdownFile>& out) {
  auto entries = dir.list("", platform::Links::none);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.name.starts_with('.')) continue;
    if (entry.type == platform::DirEntry::Type::dir) {
      if (auto sub = dir.open_subdir(entry.name, platform::Links::none)) collect_markdown_files(*sub, folder / entry.name, out);
      continue;
    }
    if (entry.type != platform::DirEntry::Type::file || !entry.name.ends_with(".md")) continue;
    // Size and time come from this stat, which also checks the type again, as the entry may have
    // changed since the listing. Exactly 1,048,576 bytes is still taken, one byte more is not.
    auto meta = dir.stat(entry.name, platform::Links::none);
    if (!meta || !S_ISREG(meta->st_mode) || static_cast<std::uintmax_t>(meta->st_size) > kMarkdownFileLimit) continue;
    out.push_back({.path = folder / entry.name,
                   .modified = Timestamp(meta->st_mtim.tv_sec, static_cast<std::uint32_t>(meta->st_mtim.tv_nsec)),
                   .size = static_cast<std::uintmax_t>(meta->st_size)});
  }
}

}  // namespace wendro::knowledge
