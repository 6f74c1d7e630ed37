/*
 * Reads one commit through git and turns the output into a reply, either its details with the
 * changed files or its patch. Each request runs as a single job on the blocking pool: find the
 * folder, read the commit with git show, then use the parents found there to choose what to
 * compare. The parsing functions take plain text and start no process; the views they cut are
 * copied into the result before they return. A failed step ends the job and becomes a history
 * error.
 */
#include "daemon/git/history/commit.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "daemon/git/history/history.hpp"
#include "daemon/git/history/support.hpp"
#include "daemon/git/run_stop.hpp"
#include "protocol/server_message/files/git.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::git {

namespace sm = server_message;

namespace {

// The whole text must be one number once trimmed: "1700000000" reads, while "12x", "+5" and an
// empty field give none.
std::optional<std::int64_t> read_seconds(std::string_view text) {
  text = text::trim_space(text);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Trailing white space only: a message's leading indentation is the author's.
std::string_view trim_end(std::string_view text) {
  while (!text.empty() && text::is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// The bytes of the first UTF-8 character (the text is already valid UTF-8).
std::size_t first_character_size(std::string_view text) {
  if (text.empty()) return 0;
  auto lead = static_cast<unsigned char>(text[0]);
  std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(n, text.size());
}

}  // namespace

std::optional<GitCommitDetails> parse_show_output(std::string_view text) {
  constexpr std::string_view kSep = "\x1f";
  std::vector<std::string_view> f;
  std::size_t start = 0;
  // Eight separators are looked for and the rest is taken as the ninth field, so a message that
  // itself holds U+001F stays whole.
  while (f.size() < 8) {
    auto at = text.find(kSep, start);
    if (at == std::string_view::npos) return std::nullopt;
    f.push_back(text.substr(start, at - start));
    start = at + kSep.size();
  }
  f.push_back(text.substr(start));
  GitCommitDetails d;
  auto id = text::trim_space(f[0]);
  if (!is_commit_hash(id)) return std::nullopt;
  d.hash = std::string(id);
  std::size_t at = 0;
  // Splits the parents on white space. A root commit has an empty field here and ends with no
  // parents, which commit_range_args relies on; a merge keeps git's order, first parent first.
  while (at < f[1].size()) {
    while (at < f[1].size() && text::is_ascii_space(f[1][at])) ++at;
    auto end = at;
    while (end < f[1].size() && !text::is_ascii_space(f[1][end])) ++end;
    if (end > at) d.parents.emplace_back(f[1].substr(at, end - at));
    at = end;
  }
  auto author_time = read_seconds(f[4]), committer_time = read_seconds(f[7]);
  if (!author_time || !committer_time) return std::nullopt;
  d.author_name = std::string(f[2]);
  d.author_email = std::string(f[3]);
  d.author_time = *author_time;
  d.committer_name = std::string(f[5]);
  d.committer_email = std::string(f[6]);
  d.committer_time = *committer_time;
  d.message = std::string(trim_end(f[8]));
  return d;
}

Result<GitCommitDetails> read_commit_details(const GitContext& context, std::string_view hash) {
  if (auto bad = check_commit_hash(hash)) return fail(*bad);
  // The ^{commit} suffix makes git follow an annotated tag's hash to its commit and fail for a
  // tree or a blob. The hash kept afterwards is the one git prints, not the one asked for.
  auto out = run_history_git_checked(context, "git show",
                                     argv("show", "-s", "--no-color", "--no-show-signature", std::string(kShowFormat),
                                          std::string(hash) + "^{commit}", "--"));
  if (!out) return std::unexpected(std::move(out.error()));
  auto details = parse_show_output(text::lossy_utf8(*out));
  if (!details) return failf("unexpected git show output for {}", hash);
  return std::move(*details);
}

std::array<std::string, 2> commit_range_args(const GitCommitDetails& details) {
  // With --root in the parent's place, diff-tree compares the first commit with an empty tree, so
  // its files show as added.
  return {details.parents.empty() ? std::string("--root") : details.parents.front(), details.hash};
}

Result<std::vector<GitChange>> read_commit_changes(const GitContext& context, const GitCommitDetails& details) {
  auto range = commit_range_args(details);
  // With -z git writes paths raw, without quoting, so names holding tabs or line breaks survive;
  // -M reports a move as one rename in place of a deletion and an addition.
  auto out = run_history_git_checked(context, "git diff-tree",
                                     argv("diff-tree", "-r", "-M", "-z", "--name-status", "--no-commit-id",
                                          range[0], range[1]));
  if (!out) return std::unexpected(std::move(out.error()));
  return parse_name_status(*out);
}

std::vector<GitChange> parse_name_status(std::string_view bytes) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < bytes.size()) {
    auto at = bytes.find('\0', start);
    if (at == std::string_view::npos) at = bytes.size();
    if (at > start) pieces.push_back(bytes.substr(start, at - start));
    start = at + 1;
  }
  std::vector<GitChange> changes;
  // The pieces M, a.txt, R100, old.txt, new.txt give two changes: M takes one path, while R100 is
  // cut to its letter R and takes two, the old path first. The similarity score is dropped.
  for (std::size_t i = 0; i < pieces.size();) {
    auto status = text::lossy_utf8(pieces[i++]);
    std::string letter = status.substr(0, first_character_size(status));
    if (letter.size() == 1 && letter[0] >= 'a' && letter[0] <= 'z') letter[0] = static_cast<char>(letter[0] - 'a' + 'A');
    const bool two_paths = letter == "C" || letter == "R";
    // With only R100 and old.txt present, i is 1 and 1 + 2 exceeds 2, so the half-read rename is
    // left out and not stored with a wrong path.
    if (i + (two_paths ? 2 : 1) > pieces.size()) break;
    GitChange change;
    change.status = letter;
    if (two_paths) change.old_path = text::lossy_utf8(pieces[i++]);
    change.path = text::lossy_utf8(pieces[i++]);
    changes.push_back(std::move(change));
  }
  return changes;
}

std::string patch_text(std::string_view bytes) {
  if (bytes.size() <= kMaxPatchBytes) return text::lossy_utf8(bytes);
  std::string text = text::lossy_utf8(bytes.substr(0, kMaxPatchBytes));
  if (!text.ends_with('\n')) text += '\n';
  text += "[patch truncated at 4 MiB]\n";
  return text;
}

boost::asio::awaitable<ServerMessage> serve_git_commit_details(const GitServices& services,
                                                               client_message::GitCommitDetails request) {
  auto result = co_await run_git_blocking(*services.blocking, [&]() -> Result<GitCommitDetails> {
    auto context = resolve_git_dir(services.find_project_folder, request.project_id, request.repo);
    if (!context) return std::unexpected(std::move(context.error()));
    auto details = read_commit_details(*context, request.hash);
    if (!details) return details;
    auto files = read_commit_changes(*context, *details);
    if (!files) return std::unexpected(std::move(files.error()));
    details->files = std::move(*files);
    return details;
  });
  if (!result)
    co_return ServerMessage::make(sm::GitHistoryError{request.request_id, request.project_id, result.error().message()});
  co_return ServerMessage::make(sm::GitCommitDetailsResult{request.request_id, request.project_id, std::move(*result)});
}

boost::asio::awaitable<ServerMessage> serve_git_commit_diff(const GitServices& services,
                                                            client_message::GitCommitDiff request) {
  auto result = co_await run_git_blocking(*services.blocking, [&]() -> Result<std::string> {
    auto context = resolve_git_dir(services.find_project_folder, request.project_id, request.repo);
    if (!context) return std::unexpected(std::move(context.error()));
    auto details = read_commit_details(*context, request.hash);
    if (!details) return std::unexpected(std::move(details.error()));
    std::vector<std::string> args;
    // Neither a diff program nor a text conversion the repository names runs for a patch.
    if (request.path) {
      if (auto bad = check_relative_path(*request.path)) return fail(*bad);
      auto changes = read_commit_changes(*context, *details);
      if (!changes) return std::unexpected(std::move(changes.error()));
      auto range = commit_range_args(*details);
      args = argv("diff-tree", "-p", "-M", "--no-color", "--no-ext-diff", "--no-textconv", "--no-commit-id", range[0],
                  range[1], "--", literal_pathspec(*request.path));
      // A path limit hides the old name from git, and a rename would then show as a new file. The
      // change list knows the old name, and adding it lets -M pair the two.
      for (const auto& change : *changes)
        if (change.path == *request.path) {
          if (change.old_path) args.push_back(literal_pathspec(*change.old_path));
          break;
        }
    } else if (details->parents.size() < 2) {
      // format-patch passes over merges, so it serves only commits with at most one parent.
      args = argv("format-patch", "-1", "--stdout", "--no-color", "--no-ext-diff", "--no-textconv", details->hash);
    } else {
      // -m with --first-parent gives a merge one plain diff against its first parent, matching the
      // file list, instead of a combined diff.
      args = argv("show", "--no-color", "--no-ext-diff", "--no-textconv", "--no-show-signature", "-M", "-m",
                  "--first-parent", "--format=email", details->hash, "--");
    }
    std::string output;
    auto ran = run_git_streamed(*context, args, [&output](std::string_view chunk) {
      output.append(chunk);
      // Stopping only above the limit lets patch_text tell the cases apart: exactly 4 MiB is a
      // whole patch, one byte more is cut and gets the marker.
      return output.size() > kMaxPatchBytes ? StreamControl::Stop : StreamControl::Continue;
    });
    if (!ran) return std::unexpected(std::move(ran.error()));
    // A run stopped at the limit has no exit code to judge, and its output is still wanted.
    if (ran->exited && ran->exited->exit_code != 0)
      return failf("git diff failed: {}",
                   git_failure_detail("", ran->exited->stderr_text,
                                      fmt::format("git exited with code {}", ran->exited->exit_code)));
    return patch_text(output);
  });
  if (!result)
    co_return ServerMessage::make(sm::GitHistoryError{request.request_id, request.project_id, result.error().message()});
  co_return ServerMessage::make(sm::GitCommitDiffResult{request.request_id, request.project_id, std::move(request.hash),
                                                        std::move(request.path), std::move(*result)});
}

}  // namespace wendro::daemon::git
