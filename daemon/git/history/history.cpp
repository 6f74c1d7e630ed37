/*
 * Lists a project's commits a page at a time, and holds the helpers that word a git failure, check
 * a branch or tag name and detect an operation under way. A log request is checked, turned into
 * git arguments and streamed: each NUL-ended record goes through push_log_record, which parses,
 * filters and counts it into a LogPage, and finish_log_page cuts that page to its size. The skip
 * count is applied either by git or by the page, not by both. The log runs git on the blocking
 * pool; the check and probe functions block their caller.
 */
#include "daemon/git/history/history.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/git/changes/actions.hpp"
#include "daemon/git/history/support.hpp"
#include "daemon/git/run_stop.hpp"
#include "protocol/server_message/files/git.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::git {

namespace sm = server_message;

namespace {

const Log& history_log() {
  static const Log log("wendro_daemon::server::git_history");
  return log;
}

// The pieces are views into the text, so it must outlive them. An empty text gives one empty
// piece. With max_fields the last piece keeps any further separators: a,b,c cut at commas into 2
// gives a and b,c; 0 sets no limit.
std::vector<std::string_view> split(std::string_view text, std::string_view sep, std::size_t max_fields = 0) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    if (max_fields && out.size() + 1 == max_fields) break;
    auto at = text.find(sep, start);
    if (at == std::string_view::npos) break;
    out.push_back(text.substr(start, at - start));
    start = at + sep.size();
  }
  out.push_back(text.substr(start));
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (auto line : split(text, "\n")) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
  }
  return out;
}

}  // namespace

// Conflict lines come before anything else, with git's standard output searched first, since a
// merge writes them there. Next is the first fatal or error line, standard error first, without
// its prefix: "fatal: bad object x" gives "bad object x". Only then does the general message stand
// in.
std::string git_failure_detail(std::string_view out, std::string_view err, std::string_view fallback) {
  const std::string decoded = text::lossy_utf8(out);
  for (std::string_view source : {std::string_view(decoded), err})
    for (auto line : lines(source))
      if (text::trim_space(line).starts_with("CONFLICT")) return strip_url_credentials(text::trim_space(line));
  for (std::string_view source : {err, std::string_view(decoded)})
    for (auto line : lines(source)) {
      auto t = text::trim_space(line);
      for (std::string_view prefix : {"fatal: ", "error: "})
        if (t.starts_with(prefix)) return strip_url_credentials(text::trim_space(t.substr(prefix.size())));
    }
  return git_action_message(out, err, fallback);
}

std::vector<GitRefLabel> parse_decorations(std::string_view text) {
  std::vector<GitRefLabel> labels;
  std::optional<std::string> checked_out;
  if (text::trim_space(text).empty()) return labels;
  // Git separates decorations with a comma and a space, and a ref name cannot hold a space, so a
  // comma inside a name does no harm.
  for (auto raw : split(text, ", ")) {
    auto piece = text::trim_space(raw);
    if (piece == "HEAD") {
      labels.push_back({"HEAD", GitRefKind::Head});
    } else if (piece.starts_with("HEAD -> ")) {
      auto rest = piece.substr(8);
      if (rest.starts_with("refs/heads/")) checked_out = std::string(rest.substr(11));
      else checked_out.reset();
    } else if (piece.starts_with("tag: refs/tags/")) {
      labels.push_back({std::string(piece.substr(15)), GitRefKind::Tag});
    } else if (piece.starts_with("refs/heads/")) {
      labels.push_back({std::string(piece.substr(11)), GitRefKind::Local});
    } else if (piece.starts_with("refs/remotes/")) {
      auto name = piece.substr(13);
      // A name such as origin/HEAD only points at another remote branch, so it gets no label.
      if (name.size() > 4 && name.ends_with("/HEAD")) continue;
      labels.push_back({std::string(name), GitRefKind::Remote});
    }
  }
  // The checked-out branch leads the list wherever git named it: "HEAD -> refs/heads/main, tag:
  // refs/tags/v1" gives main, then v1.
  if (checked_out) labels.insert(labels.begin(), GitRefLabel{*checked_out, GitRefKind::Local});
  return labels;
}

std::optional<GitLogCommit> parse_log_record(std::string_view record) {
  const std::string decoded = text::lossy_utf8(record);
  // The seventh field takes the rest, so a subject that holds the separator is not cut.
  auto fields = split(decoded, "\x1f", 7);
  if (fields.size() < 7) return std::nullopt;
  GitLogCommit c;
  auto hash = text::trim_space(fields[0]);
  // A record after the first starts with the line break git puts between records.
  if (!is_commit_hash(hash)) return std::nullopt;
  c.hash = std::string(hash);
  for (auto p : split(fields[1], " "))
    if (!text::trim_space(p).empty()) c.parents.emplace_back(text::trim_space(p));
  c.author_name = std::string(fields[2]);
  c.author_email = std::string(fields[3]);
  auto time = text::trim_space(fields[4]);
  if (!time.empty() && time.front() == '+') time.remove_prefix(1);
  auto [end, ec] = std::from_chars(time.data(), time.data() + time.size(), c.author_time);
  if (time.empty() || ec != std::errc() || end != time.data() + time.size()) return std::nullopt;
  c.refs = parse_decorations(fields[5]);
  c.subject = std::string(fields[6]);
  return c;
}

boost::asio::awaitable<ServerMessage> serve_git_log(const GitServices& services, client_message::GitLog request) {
  auto error = [&](std::string message) {
    return ServerMessage::make(sm::GitHistoryError{request.request_id, request.project_id, std::move(message)});
  };
  auto page = [&](std::vector<GitLogCommit> commits, bool more) {
    return ServerMessage::make(sm::GitLogResult{request.request_id, request.project_id, std::move(commits), more});
  };
  const std::uint32_t limit = std::clamp<std::uint32_t>(request.limit, 1, kMaxLogPage);
  auto context = resolve_git_dir(services.find_project_folder, request.project_id, request.repo);
  if (!context) co_return error(context.error().message());
  const auto& filter = request.filter;
  for (const auto& ref : filter.refs)
    if (auto bad = check_git_arg("ref", ref)) co_return error(*bad);
  for (const auto& path : filter.paths)
    if (auto bad = check_relative_path(path)) co_return error(*bad);

  auto run = [&](std::vector<std::string> args) {
    return run_git_blocking(*services.blocking, [&context, args = std::move(args)] { return run_git(*context, args, GitRun::read); });
  };
  auto trimmed = [](const std::optional<std::string>& s) -> std::optional<std::string> {
    if (!s || text::trim_space(*s).empty()) return std::nullopt;
    return std::string(text::trim_space(*s));
  };
  auto search = trimmed(filter.text), author = trimmed(filter.author);
  std::optional<std::string> lookup;
  // A search text that reads as a hash is first tried as a commit. If git knows none, the quiet
  // rev-parse just fails, and the text is searched for in messages as usual.
  if (search && is_commit_hash(*search)) {
    auto args2 = argv("rev-parse", "--verify", "--quiet", *search + "^{commit}");
    auto found = co_await run(std::move(args2));
    if (!found) co_return error(found.error().message());
    if (found->ok()) lookup = std::string(text::trim_space(text::lossy_utf8(found->out)));
  }

  std::vector<std::string> args = argv("log", "--topo-order", "--no-color", "--no-show-signature", "-z",
                                   "--decorate=full", std::string(kLogFormat));
  std::optional<std::int64_t> since = filter.since, until = filter.until;
  bool walks_head = false;
  if (lookup) {
    // The commit found by hash is shown alone: author, refs and paths no longer filter it, and the
    // time window is cleared so that push_log_record cannot drop it either.
    append(args, "--no-walk", *lookup);
    since.reset();
    until.reset();
  } else {
    if (search || author) append(args, "--regexp-ignore-case", "--fixed-strings");
    if (search) args.push_back("--grep=" + *search);
    if (author) args.push_back("--author=" + *author);
    if (since && *since > 0) args.push_back(fmt::format("--since=@{} +0000", *since));
    // Without a time window of our own (author times), git skips and stops after the page and
    // one commit more itself.
    if (!since && !until) {
      if (request.skip > 0) args.push_back(fmt::format("--skip={}", request.skip));
      // For a limit of 50 git is asked for 51; finish_log_page drops the extra one and reports
      // that more follow. The sum is made in 64 bits so that it cannot wrap.
      args.push_back(fmt::format("--max-count={}", std::uint64_t(limit) + 1));
    }
    // Parents are rewritten to the nearest listed ancestors, so the page's graph stays joined when
    // the path filter leaves commits out.
    if (!filter.paths.empty()) args.emplace_back("--parents");
    if (!filter.refs.empty()) {
      args.emplace_back("--end-of-options");
      args.insert(args.end(), filter.refs.begin(), filter.refs.end());
    } else {
      append(args, "--branches", "--remotes", "--tags", "HEAD");
      walks_head = true;
    }
    args.emplace_back("--");
    for (const auto& path : filter.paths) args.push_back(literal_pathspec(path));
  }
  // Skipped by git itself unless a time window or a looked-up commit keeps the count here.
  LogPage log_page;
  log_page.limit = limit;
  // Git's count would include commits that push_log_record drops for their author time, so with a
  // window the page itself does the skipping.
  log_page.skip = (lookup || since || until) ? request.skip : 0;
  log_page.since = since;
  log_page.until = until;
  // git is stopped once the page has one commit more than it shows: a time window over a long
  // history reads no further than the page needs.
  using Walked = std::pair<Result<StreamedRunEnd>, LogPage>;
  auto walk = [&services](const GitContext& at, const std::vector<std::string>& walk_args, const LogPage& start) {
    return run_git_blocking(*services.blocking, [at, walk_args, start]() mutable -> Walked {
      LogPage pg = std::move(start);
      auto end = run_git_streamed(at, walk_args, [&pg](std::string_view chunk) {
        // A chunk may end inside a record, so the tail waits in pending: a chunk ending in "ab"
        // and the next one starting with "c" and a NUL give the record "abc".
        pg.pending.append(chunk);
        std::size_t at_nul;
        while ((at_nul = pg.pending.find('\0')) != std::string::npos) {
          const std::string record = pg.pending.substr(0, at_nul);
          pg.pending.erase(0, at_nul + 1);
          push_log_record(pg, record);
          if (pg.commits.size() > pg.limit) return StreamControl::Stop;
        }
        return StreamControl::Continue;
      });
      // The last record may come without a closing NUL. It is taken only when git ended by itself
      // with code 0, since a tail left by a failed or stopped run may be half a record.
      if (end && !end->stopped() && end->exited->exit_code == 0 && !pg.pending.empty() && pg.commits.size() <= pg.limit) {
        const std::string last = std::move(pg.pending);
        pg.pending.clear();
        push_log_record(pg, last);
      }
      return {std::move(end), std::move(pg)};
    });
  };
  Walked walked = co_await walk(*context, args, log_page);
  auto& ran = walked.first;
  if (!ran) co_return error(ran.error().message());
  auto failed = [](const StreamedRunEnd& end) { return !end.stopped() && end.exited->exit_code != 0; };
  if (failed(*ran) && walks_head && ran->exited->stderr_text.find("not a git repository") == std::string::npos) {
    // A HEAD without a commit yet (a new repository) is not walked: asked only when the walk
    // failed, so the common case runs one git.
    auto args3 = argv("rev-parse", "--verify", "--quiet", "HEAD^{commit}");
    auto head = co_await run(std::move(args3));
    if (!head) co_return error(head.error().message());
    if (!head->ok()) {
      // HEAD was added before the paths, and walks_head means that no client ref is in the list,
      // so the first match is the one added above.
      args.erase(std::find(args.begin(), args.end(), std::string("HEAD")));
      // ran refers to walked.first, so this assignment also renews what the checks below read.
      walked = co_await walk(*context, args, log_page);
      if (!ran) co_return error(ran.error().message());
    }
  }
  if (failed(*ran)) {
    const std::string& err = ran->exited->stderr_text;
    // A folder without a repository has an empty history and is no error.
    if (err.find("not a git repository") != std::string::npos) co_return page({}, false);
    co_return error("git log failed: " +
                    git_failure_detail("", err, fmt::format("git exited with code {}", ran->exited->exit_code)));
  }
  auto finished = finish_log_page(std::move(walked.second));
  co_return page(std::move(finished.first), finished.second);
}

void push_log_record(LogPage& page, std::string_view record) {
  if (!record.empty() && record.front() == '\n') record.remove_prefix(1);
  if (record.empty()) return;
  auto commit = parse_log_record(record);
  if (!commit) {
    history_log().warn("skipping an unparsable git log record", {log::kv("record", text::lossy_utf8(record))});
    return;
  }
  if ((page.since && commit->author_time < *page.since) || (page.until && commit->author_time > *page.until)) return;
  // Only commits inside the window count towards the skip: with skip 2 the first two make matched
  // 1 and 2 and are dropped, the third is kept.
  if (++page.matched <= page.skip) return;
  page.commits.push_back(std::move(*commit));
}

std::pair<std::vector<GitLogCommit>, bool> finish_log_page(LogPage page) {
  const bool more = page.commits.size() > page.limit;
  if (more) page.commits.resize(page.limit);
  return {std::move(page.commits), more};
}

namespace {

// The files git keeps while an operation is under way, and the operation's word.
const std::vector<std::pair<std::string, std::string>>& in_progress_markers() {
  // The order decides when several files exist: the rebase folders stand before CHERRY_PICK_HEAD,
  // so a rebase with a pick under way is reported as a rebase.
  static const std::vector<std::pair<std::string, std::string>> markers = {
      {"MERGE_HEAD", "merge"}, {"rebase-merge", "rebase"}, {"rebase-apply", "rebase"},
      {"CHERRY_PICK_HEAD", "cherry-pick"}, {"REVERT_HEAD", "revert"}};
  return markers;
}

}  // namespace

std::optional<std::string> check_branch_name(const GitContext& context, const std::string& name) {
  if (auto bad = check_git_arg("branch name", name)) return bad;
  auto ran = run_history_git(context, argv("check-ref-format", "--branch", name));
  if (!ran) return ran.error().message();
  // A name git would expand into another (the previous-branch shorthand) is refused.
  if (!ran->ok() || text::trim_space(text::lossy_utf8(ran->out)) != name) return "invalid branch name: " + name;
  return std::nullopt;
}

std::optional<std::string> check_tag_name(const GitContext& context, const std::string& name) {
  if (auto bad = check_git_arg("tag name", name)) return bad;
  // Git refuses a name without a slash here, so the name is tested as the full ref it would
  // become, and the exit code alone decides.
  auto ran = run_history_git(context, argv("check-ref-format", "refs/tags/" + name));
  if (!ran) return ran.error().message();
  if (!ran->ok()) return "invalid tag name: " + name;
  return std::nullopt;
}

Result<std::optional<std::string>> probe_in_progress(const GitContext& context) {
  // One git run asks for all the paths, and they come back one per line in the order asked, so
  // line i belongs to marker i. Git resolves them itself, because a linked worktree keeps these
  // files in a folder of its own.
  std::vector<std::string> args = {"rev-parse"};
  for (const auto& [file, name] : in_progress_markers()) {
    args.emplace_back("--git-path");
    args.push_back(file);
  }
  auto probe = run_git(context, args, GitRun::read);
  if (!probe) return std::unexpected(std::move(probe.error()));
  if (!probe->ok())
    return fail("git rev-parse --git-path failed: " + git_failure_detail(probe->out, probe->err, "git exited"));
  const std::string decoded = text::lossy_utf8(probe->out);
  auto paths = lines(decoded);
  const auto& markers = in_progress_markers();
  for (std::size_t i = 0; i < markers.size() && i < paths.size(); ++i) {
    fs::path path{std::string(text::trim_space(paths[i]))};
    if (path.is_relative()) path = context.dir / path;
    std::error_code ec;
    // This form of exists does not throw on a file system error; a path that cannot be examined
    // counts as absent.
    if (fs::exists(path, ec)) return std::optional<std::string>(markers[i].second);
  }
  return std::optional<std::string>();
}

}  // namespace wendro::daemon::git
