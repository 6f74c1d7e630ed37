/*
 * Reads the state of a working tree by running git and translating its output into protocol
 * messages. For status, the NUL-separated output is split into records, and each record's prefix
 * decides which field or list it fills. For a diff, the patch text is passed on as git wrote it,
 * with up to two further git runs when the plain diff is empty and the path may be untracked. Both
 * resolve the repository folder first and run git on the blocking pool. A folder that is no
 * repository is a normal answer, not an error.
 */
#include "daemon/git/changes/status.hpp"

#include <charconv>

#include <fmt/format.h>

#include "daemon/git/run_stop.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::git {

namespace sm = server_message;

namespace {

// The rest of the record after its n-th space; none when it has fewer.
std::optional<std::string_view> after_spaces(std::string_view record, int n) {
  std::size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    pos = record.find(' ', pos);
    if (pos == std::string_view::npos) return std::nullopt;
    ++pos;
  }
  return record.substr(pos);
}

// Fields count from 0, so index 1 of "1 .M N..." is ".M". The last field runs to the end of the
// record.
std::optional<std::string_view> field(std::string_view record, int index) {
  auto rest = after_spaces(record, index);
  if (!rest) return std::nullopt;
  return rest->substr(0, rest->find(' '));
}

// The sign is removed first because from_chars does not accept a plus, nor a minus for an unsigned
// value. "+2" gives 2 and "-3" with sign '-' gives 3; an empty token, trailing characters or a
// number too large give 0.
std::uint32_t read_count(std::string_view token, char sign) {
  while (!token.empty() && token.front() == sign) token.remove_prefix(1);
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size()) return 0;
  return value;
}

// The views point into the given output, which must outlive them. A closing NUL adds no empty
// record, so "a\0b\0" gives two; an unterminated last piece is still returned.
std::vector<std::string_view> split_nul(std::string_view out) {
  std::vector<std::string_view> records;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\0', start);
    if (end == std::string_view::npos) end = out.size();
    records.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return records;
}

std::string trimmed(std::string_view s) { return std::string(text::trim_space(s)); }

}  // namespace

void push_git_change(std::string_view xy, std::string path, std::optional<std::string> old_path,
                     sm::GitStatusResult& status) {
  auto upper = [](char c) { return std::string(1, c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c); };
  if (xy.size() != 2) return;
  // The two tests are independent: "MM" lands in both lists and ".M" only in the unstaged one. The
  // path is copied here because the next line moves it away.
  if (xy[0] != '.') status.staged.push_back(GitChange{path, upper(xy[0]), old_path});
  if (xy[1] != '.') status.unstaged.push_back(GitChange{std::move(path), upper(xy[1]), std::move(old_path)});
}

void parse_porcelain_status(std::string_view out, sm::GitStatusResult& status) {
  auto records = split_nul(out);
  // An index is needed instead of a range loop because a rename or copy takes up two records.
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string_view r = records[i];
    if (r.empty() || !text::is_valid_utf8(r)) continue;
    if (r.starts_with("# branch.head ")) {
      // A detached head leaves the branch unset, so the placeholder is not taken for a branch
      // name.
      if (r != "# branch.head (detached)") status.branch = std::string(r.substr(14));
    } else if (r.starts_with("# branch.upstream ")) {
      status.upstream = std::string(r.substr(18));
    } else if (r.starts_with("# branch.ab ")) {
      // For "+2 -1" the space is at 2, which makes ahead 2 and behind 1. Without a second number
      // behind is 0.
      auto rest = r.substr(12);
      auto space = rest.find(' ');
      status.ahead = read_count(rest.substr(0, space), '+');
      status.behind = space == std::string_view::npos ? 0 : read_count(text::trim_space(rest.substr(space + 1)), '-');
    } else if (r.starts_with("# ")) {
      // Other header records carry nothing the reply uses.
      continue;
    } else if (r.starts_with("1 ")) {
      auto xy = field(r, 1);
      // Eight fields precede the path of an ordinary change: the type, the two-letter code, the
      // submodule state, three modes and two object names.
      auto path = after_spaces(r, 8);
      if (xy && xy->size() == 2 && path) push_git_change(*xy, std::string(*path), std::nullopt, status);
    } else if (r.starts_with("2 ")) {
      std::optional<std::string> old_path;
      // An old path that is missing or not valid UTF-8 leaves the entry in place without it.
      if (i + 1 < records.size() && text::is_valid_utf8(records[i + 1])) old_path = std::string(records[i + 1]);
      ++i;  // the old path's record is consumed even when this one is malformed
      auto xy = field(r, 1);
      // Renames and copies have one more field than ordinary changes, the similarity score, so the
      // path starts after nine spaces.
      auto path = after_spaces(r, 9);
      if (xy && xy->size() == 2 && path) push_git_change(*xy, std::string(*path), std::move(old_path), status);
    } else if (r.starts_with("u ")) {
      // An unmerged entry has three stages, hence ten fields before its path. It is listed once,
      // as unstaged "U", whatever its two-letter code.
      if (auto path = after_spaces(r, 10)) status.unstaged.push_back(GitChange{std::string(*path), "U", std::nullopt});
    } else if (r.starts_with("? ")) {
      status.untracked.emplace_back(r.substr(2));
    } else if (r.starts_with("! ")) {
      // Ignored entries past kMaxIgnored are dropped silently, which bounds the reply for trees
      // with large ignored folders.
      if (status.ignored.size() < kMaxIgnored) status.ignored.emplace_back(r.substr(2));
    }
  }
}

boost::asio::awaitable<ServerMessage> serve_git_status(const GitServices& services, client_message::GitStatus request) {
  auto error = [&](std::string message) {
    return ServerMessage::make(sm::GitError{request.project_id, request.repo, std::move(message)});
  };
  auto context = resolve_git_dir(services.find_project_folder, request.project_id, request.repo);
  if (!context) co_return error(context.error().message());
  std::vector<std::string> args = argv("status", "--porcelain=v2", "--branch", "-z");
  if (request.include_ignored) args.emplace_back("--ignored=traditional");
  auto ran = co_await run_git_blocking(*services.blocking, [&] { return run_git(*context, args, GitRun::read); });
  if (!ran) co_return error(ran.error().message());
  sm::GitStatusResult status;
  status.project_id = request.project_id;
  status.repo = request.repo;
  if (ran->ok()) {
    status.is_repo = true;
    parse_porcelain_status(ran->out, status);
  } else if (ran->err.find("not a git repository") == std::string::npos) {
    co_return error(fmt::format("git status exited with code {}: {}", ran->exit_code, trimmed(ran->err)));
  }
  co_return ServerMessage::make(std::move(status));
}

boost::asio::awaitable<ServerMessage> serve_git_diff(const GitServices& services, client_message::GitDiff request) {
  auto error = [&](std::string message) {
    return ServerMessage::make(sm::GitError{request.project_id, request.repo, std::move(message)});
  };
  auto reply = [&](std::string patch) {
    return ServerMessage::make(sm::GitDiffResult{request.project_id, request.repo, request.path, request.staged,
                                                 std::move(patch)});
  };
  auto context = resolve_git_dir(services.find_project_folder, request.project_id, request.repo);
  if (!context) co_return error(context.error().message());
  if (auto bad = check_relative_path(request.path)) co_return error(*bad);
  const std::string spec = literal_pathspec(request.path);
  // No external diff program or text conversion of the repository's configuration runs.
  std::vector<std::string> args = argv("diff", "--no-color", "--no-ext-diff", "--no-textconv");
  if (request.staged) args.emplace_back("--cached");
  append(args, "--", spec);
  auto ran = co_await run_git_blocking(*services.blocking, [&] { return run_git(*context, args, GitRun::read); });
  if (!ran) co_return error(ran.error().message());
  // A failed run that still printed a patch is not treated as an error; its output is returned
  // further down.
  if (!ran->ok() && ran->out.empty()) {
    if (ran->err.find("not a git repository") != std::string::npos) co_return reply("");
    co_return error(fmt::format("git diff exited with code {}: {}", ran->exit_code, trimmed(ran->err)));
  }
  // An empty staged diff is final, since an untracked file has nothing in the index to show. Only
  // an empty working-tree diff goes on to the untracked case.
  if (request.staged || !ran->ok() || !ran->out.empty()) co_return reply(text::lossy_utf8(ran->out));

  // An untracked file is no part of git diff: shown whole, as added, when it is the one path.
  auto listed = co_await run_git_blocking(*services.blocking, [&] {
    return run_git(*context, argv("ls-files", "--others", "--exclude-standard", "-z", "--", spec), GitRun::read);
  });
  if (!listed || !listed->ok()) co_return reply("");
  std::vector<std::string_view> entries;
  for (auto e : split_nul(listed->out))
    if (!e.empty()) entries.push_back(e);
  // A folder path can list several untracked files; then, as with no match at all, the patch stays
  // empty.
  if (entries.size() != 1 || !text::is_valid_utf8(entries[0])) co_return reply("");
  const std::string file(entries[0]);
  // With --no-index git compares two plain files, so the listed name is passed as it is, not as a
  // pathspec. Comparing against /dev/null makes every line an added one.
  auto added = co_await run_git_blocking(*services.blocking, [&] {
    return run_git(*context, argv("diff", "--no-color", "--no-ext-diff", "--no-textconv", "--no-index", "--", "/dev/null", file),
                   GitRun::read);
  });
  // With --no-index exit code 1 only means that the files differ, which is the expected case here;
  // higher codes are failures.
  if (!added || added->exit_code > 1) co_return reply("");
  co_return reply(text::lossy_utf8(added->out));
}

}  // namespace wendro::daemon::git
