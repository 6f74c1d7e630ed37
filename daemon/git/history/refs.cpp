/*
 * Answers a request for the references of a repository: the checked-out commit and branch, the
 * local and remote branches, the tags, the remotes and an operation under way. `serve_git_refs`
 * runs its git commands one after another and returns an error if a needed one fails. Only then
 * does it turn the text into a snapshot, using the line parsers above it. The parsers skip lines
 * they cannot use, so an odd line costs one entry and not the whole reply.
 */
#include <tuple>

#include "daemon/git/history/history.hpp"
#include "daemon/git/run_stop.hpp"
#include "daemon/git/history/support.hpp"
#include "daemon/git/run_stop.hpp"
#include "protocol/server_message/files/git.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::git {

namespace {

// Six fields per line, in the order `parse_ref_line` indexes them. "%00" makes git print a NUL,
// which cannot occur in a reference name, so the fields split cleanly; a change here must be
// matched there.
constexpr std::string_view kRefFormat =
    "--format=%(refname)%00%(objectname)%00%(*objectname)%00%(upstream:short)%00%(upstream:track,nobracket)%00%(symref)";

// Keeps empty pieces, which the field positions depend on: "a,,b" split on a comma gives "a", ""
// and "b", and empty text gives one empty piece. The pieces are views into `text`, which must
// outlive them.
std::vector<std::string_view> split_on(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::vector<GitRemote> parse_remotes(std::string_view out) {
  std::vector<GitRemote> remotes;
  for (auto line : split_on(out, '\n')) {
    auto remote = parse_git_remote_fetch_line(line);
    // Push lines and the empty piece after the last newline end here, so a remote is not listed a
    // second time for its push address.
    if (!remote) continue;
    // A configured address may hold a password: it never reaches a client.
    remotes.push_back({std::move(remote->first), strip_url_credentials(remote->second)});
  }
  return remotes;
}

}  // namespace

// "origin\t/srv/r.git (fetch)" gives "origin" and "/srv/r.git". The suffix is matched at the end
// of the line, so an address containing spaces stays whole.
std::optional<std::pair<std::string, std::string>> parse_git_remote_fetch_line(std::string_view line) {
  constexpr std::string_view kFetch = " (fetch)";
  auto tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  auto rest = line.substr(tab + 1);
  if (!rest.ends_with(kFetch)) return std::nullopt;
  return std::pair{std::string(line.substr(0, tab)), std::string(rest.substr(0, rest.size() - kFetch.size()))};
}

std::optional<GitRef> parse_ref_line(std::string_view line) {
  auto f = split_on(line, '\0');
  // An empty line splits into one field and is dropped here. A filled sixth field marks a symbolic
  // reference such as refs/remotes/origin/HEAD, which merely points at another one.
  if (f.size() < 6 || !f[5].empty()) return std::nullopt;
  GitRef ref;
  auto name = f[0];
  if (name.starts_with("refs/heads/")) {
    ref.kind = GitRefKind::Local;
    // The number is the length of the prefix just matched, as in the two branches below. A remote
    // branch keeps its remote's name: "refs/remotes/origin/main" becomes "origin/main".
    name.remove_prefix(11);
  } else if (name.starts_with("refs/remotes/")) {
    ref.kind = GitRefKind::Remote;
    name.remove_prefix(13);
  } else if (name.starts_with("refs/tags/")) {
    ref.kind = GitRefKind::Tag;
    name.remove_prefix(10);
  } else {
    return std::nullopt;
  }
  if (name.empty() || !is_commit_hash(f[1])) return std::nullopt;
  ref.name = std::string(name);
  // For an annotated tag the second field is the id of the tag object and the third the object it
  // points to, so the third is used. A lightweight tag leaves the third empty and its own id
  // already names the target.
  ref.hash = std::string(ref.kind == GitRefKind::Tag && !f[2].empty() ? f[2] : f[1]);
  if (!f[3].empty()) ref.upstream = std::string(f[3]);
  std::tie(ref.ahead, ref.behind) = parse_track_counts(f[4]);
  return ref;
}

// Not being in a repository is a normal answer here, not an error, and so are a branch without
// commits and a detached HEAD. `request` and `context` stay in the coroutine frame while the git
// jobs use them.
boost::asio::awaitable<ServerMessage> serve_git_refs(const GitServices& services, client_message::GitRefs request) {
  auto error = [&](std::string message) {
    return ServerMessage::make(server_message::GitHistoryError{request.request_id, request.project_id, std::move(message)});
  };
  auto context = resolve_git_dir(services.find_project_folder, request.project_id, request.repo);
  if (!context) co_return error(context.error().message());
  auto run = [&](std::vector<std::string> args) {
    return run_git_blocking(*services.blocking, [&context, args = std::move(args)] { return run_git(*context, args, GitRun::read); });
  };
  GitRefsSnapshot snapshot;
  // This fails both outside a repository and on a branch with no commit yet. The `--git-dir` query
  // below separates the two: if it fails as well, the snapshot goes out before `is_repo` is set.
  auto args2 = argv("rev-parse", "--verify", "--quiet", "HEAD^{commit}");
  auto head = co_await run(std::move(args2));
  if (!head) co_return error(head.error().message());
  if (!head->ok()) {
    auto args3 = argv("rev-parse", "--git-dir");
    auto repo = co_await run(std::move(args3));
    if (!repo) co_return error(repo.error().message());
    if (!repo->ok())
      co_return ServerMessage::make(server_message::GitRefsResult{request.request_id, request.project_id, snapshot});
  } else {
    snapshot.head_hash = std::string(text::trim_space(text::lossy_utf8(head->out)));
  }
  snapshot.is_repo = true;
  auto args4 = argv("symbolic-ref", "--short", "-q", "HEAD");
  auto branch = co_await run(std::move(args4));
  // Only a failure to run is an error. With a detached HEAD `symbolic-ref -q` exits with a failure
  // code, which is looked at further down and just leaves `head` unset.
  if (!branch) co_return error(branch.error().message());
  auto args5 = argv("for-each-ref", std::string(kRefFormat), "refs/heads", "refs/remotes", "refs/tags");
  auto refs = co_await run(std::move(args5));
  if (!refs) co_return error(refs.error().message());
  if (!refs->ok()) co_return error("git for-each-ref failed: " + git_failure_detail(refs->out, refs->err, "git exited"));
  auto args6 = argv("remote", "-v");
  auto remotes = co_await run(std::move(args6));
  if (!remotes) co_return error(remotes.error().message());
  if (!remotes->ok()) co_return error("git remote failed: " + git_failure_detail(remotes->out, remotes->err, "git exited"));
  auto probed = co_await run_git_blocking(*services.blocking, [&context] { return probe_in_progress(*context); });
  if (!probed) co_return error(probed.error().message());

  // On a branch without commits git still prints the branch name, so the commit is required too;
  // `head` is then left unset.
  if (branch->ok() && snapshot.head_hash) {
    std::string name(text::trim_space(text::lossy_utf8(branch->out)));
    if (!name.empty()) snapshot.head = std::move(name);
  }
  // Kept in a named string because `split_on` returns views into it that the loop reads.
  const std::string ref_lines = text::lossy_utf8(refs->out);
  for (auto line : split_on(ref_lines, '\n'))
    if (auto ref = parse_ref_line(line)) snapshot.refs.push_back(std::move(*ref));
  snapshot.remotes = parse_remotes(text::lossy_utf8(remotes->out));
  if (*probed) {
    const std::string& word = **probed;
    // Cherry-pick is the fallback, so a new word from `probe_in_progress` would be shown as a
    // cherry-pick until it gets a case here.
    snapshot.in_progress = word == "merge"    ? GitInProgressOp::Merge
                           : word == "rebase" ? GitInProgressOp::Rebase
                           : word == "revert" ? GitInProgressOp::Revert
                                              : GitInProgressOp::CherryPick;
  }
  co_return ServerMessage::make(server_message::GitRefsResult{request.request_id, request.project_id, std::move(snapshot)});
}

}  // namespace wendro::daemon::git
