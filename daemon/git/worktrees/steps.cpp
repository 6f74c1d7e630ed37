/*
 * Runs the single git steps that worktree requests are built from, and stores a worktree's row.
 * Steps that can fail with a text return an empty optional for success and the message otherwise,
 * so a caller can pass it straight on to the client. The two questions about a checkout, its
 * commit and its dirtiness, fold failure into an empty or false answer instead.
 */
#include "daemon/git/worktrees/steps.hpp"

#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/db/projects/history_rows.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::git {

namespace {

const Log& worktree_log() {
  static const Log log("wendro_daemon::server::worktree");
  return log;
}

std::string trimmed(std::string_view s) { return std::string(text::trim_space(s)); }

}  // namespace

Result<GitOutput> run_worktree_git(const std::optional<std::string>& run_as, const fs::path& dir,
                                   const std::vector<std::string>& args, GitRun kind) {
  return run_git(GitContext{dir, run_as}, args, kind);
}

// Failure comes in two layers: an error result carries the runner's own message, while a git that
// ran and refused comes back with its exit code and standard error.
std::optional<std::string> ensure_git_repo(const std::optional<std::string>& run_as, const fs::path& dir) {
  auto ran = run_worktree_git(run_as, dir, argv("rev-parse", "--git-dir"));
  if (!ran) return ran.error().message();
  if (ran->ok()) return std::nullopt;
  if (ran->err.find("not a git repository") != std::string::npos)
    return fmt::format("{} is not a git repository. Pick a project that is a git checkout", dir.string());
  return fmt::format("git rev-parse failed (code {}): {}", ran->exit_code, trimmed(ran->err));
}

// The caller must have checked `ref`, because a colon or a leading plus in it makes git treat it
// as a refspec that can write local refs.
std::optional<std::string> fetch_origin_branch(const std::optional<std::string>& run_as, const fs::path& dir,
                                             const std::string& ref, std::chrono::seconds limit) {
  // The runner's environment already keeps git and a credential manager from asking; the
  // option keeps a configured helper from asking as well. Nothing after "--end-of-options" can
  // read as an option.
  auto args = argv("-c", "credential.interactive=never", "fetch", "--no-tags", "--end-of-options", "origin", ref);
  auto ran = run_git_within(GitContext{dir, run_as}, args, GitRun::network, limit);
  if (!ran) return ran.error().message();
  // The outer result tells whether git could be run; an empty inner value means the limit passed
  // without an answer.
  if (!*ran)
    return fmt::format(
        "git fetch origin {} gave no answer in {}s. If the remote needs credentials, run `git fetch` once in a "
        "terminal on this node as the project's user so they are stored",
        ref, limit.count());
  const GitOutput& out = **ran;
  // git may quote the remote's address in its error, so credentials are stripped before the text
  // goes to a client.
  if (!out.ok())
    return fmt::format("git fetch origin {} failed (code {}): {}", ref, out.exit_code,
                       strip_url_credentials(trimmed(out.err)));
  return std::nullopt;
}

std::string worktree_head_sha(const std::optional<std::string>& run_as, const fs::path& dir) {
  auto ran = run_worktree_git(run_as, dir, argv("rev-parse", "HEAD"));
  if (!ran || !ran->ok()) return "";
  return trimmed(ran->out);
}

// The porcelain form prints nothing for a clean tree, so output other than white space means there
// are changes.
bool worktree_is_dirty(const std::optional<std::string>& run_as, const fs::path& dir) {
  auto ran = run_worktree_git(run_as, dir, argv("status", "--porcelain"));
  return ran && ran->ok() && !text::trim_space(ran->out).empty();
}

void persist_worktree(const db::DatabaseHandle& db, const WorktreeInfo& info) {
  if (!db) return;
  db::WorktreeRow row;
  row.path = info.path;
  row.project_id = info.project_id.to_string();
  row.branch = info.branch;
  row.base_sha = info.base_sha;
  row.created_at = info.created_at;
  if (info.team_id) row.team_id = info.team_id->to_string();
  if (auto saved = db::save_worktree(*db, row); !saved)
    worktree_log().warn("failed to persist worktree to DB",
                        {log::kv("path", info.path), log::kv("error", saved.error().to_string())});
}

// Callers put the name into refspecs, so refusing ":" and a leading "+" also keeps it a plain
// name: "wt/fix" passes, "a:b" and "a..b" do not.
bool is_valid_branch_name(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  if (name.front() == '+' || name.front() == '-' || name.front() == '/') return false;
  if (name.back() == '.' || name.back() == '/' || name.ends_with(".lock")) return false;
  if (name.find("..") != std::string_view::npos) return false;
  // The bytes are read as unsigned; as signed values the UTF-8 bytes above 0x7f would fall below
  // 0x20 and be refused.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == ' ' || c == '~' || c == '^' || c == ':' || c == '?' || c == '*' || c == '[' ||
        c == '\\')
      return false;
  return true;
}

}  // namespace wendro::daemon::git
