/*
 * Helpers shared by the history requests: running git for reading, checking and shortening commit
 * ids, finding the state of HEAD and reading ahead and behind counts. Failed runs are turned into
 * one line of text through `git_failure_detail`, so callers can pass the error on as it is.
 */
#include "daemon/git/history/support.hpp"

#include <charconv>

#include <fmt/format.h>

#include "daemon/git/history/history.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::git {

std::string short_commit_id(std::string_view id) {
  // Only a full id is cut, to its first 7 digits. A branch name such as "main", or an id that is
  // already short, comes back whole, so callers may pass any revision.
  if (id.size() >= 40 && id.size() <= 64 && is_commit_hash(id)) return std::string(id.substr(0, 7));
  return std::string(id);
}

Result<GitOutput> run_history_git(const GitContext& context, const std::vector<std::string>& args) {
  return run_git(context, args, GitRun::read);
}

Result<std::string> run_history_git_checked(const GitContext& context, std::string_view label,
                                            const std::vector<std::string>& args) {
  auto ran = run_history_git(context, args);
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->ok()) return std::move(ran->out);
  return failf("{} failed: {}", label,
               git_failure_detail(ran->out, ran->err, fmt::format("git exited with code {}", ran->exit_code)));
}

std::optional<std::string> check_commit_hash(std::string_view text) {
  if (is_commit_hash(text)) return std::nullopt;
  return fmt::format("invalid commit hash: {}", text);
}

Result<GitHeadState> read_head_commit(const GitContext& context) {
  auto ran = run_history_git(context, argv("rev-parse", "--verify", "-q", "HEAD"));
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->ok()) return GitHeadState{GitHeadKind::commit, std::string(text::trim_space(text::lossy_utf8(ran->out)))};
  // Tested before the exit code, so that a missing repository is not mistaken for an unborn
  // branch.
  if (ran->err.find("not a git repository") != std::string::npos) return GitHeadState{GitHeadKind::not_a_repository, {}};
  // With "--verify -q" git exits with 1 when HEAD names no commit yet; other codes are real
  // failures.
  if (ran->exit_code == 1) return GitHeadState{GitHeadKind::unborn, {}};
  return failf("git rev-parse HEAD failed: {}",
               git_failure_detail(ran->out, ran->err, fmt::format("git exited with code {}", ran->exit_code)));
}

std::pair<std::uint32_t, std::uint32_t> parse_track_counts(std::string_view text) {
  auto count = [](std::string_view rest) -> std::uint32_t {
    rest = text::trim_space(rest);
    // `from_chars` does not accept a plus sign.
    if (rest.starts_with('+')) rest.remove_prefix(1);
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    // The whole text must be a number that fits: "12" gives 12, while "12x", an empty text or an
    // overflow gives 0.
    return ec == std::errc() && end == rest.data() + rest.size() && !rest.empty() ? n : 0;
  };
  std::pair<std::uint32_t, std::uint32_t> counts{0, 0};
  std::size_t start = 0;
  for (;;) {
    auto at = text.find(',', start);
    auto part = text::trim_space(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    // "ahead 2, behind 1" gives {2, 1}. A missing part leaves its count at 0, so "gone" gives {0,
    // 0}, the same as a branch level with its upstream.
    if (part.starts_with("ahead ")) counts.first = count(part.substr(6));
    if (part.starts_with("behind ")) counts.second = count(part.substr(7));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return counts;
}

}  // namespace wendro::daemon::git
