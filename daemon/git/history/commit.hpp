#pragma once
// One commit of a project's history as a client opens it: its details (authors, times, the
// whole message and the files it changed against its first parent) and its patch, whole or for
// one file. A patch is read as a stream and cut at 4 MiB: git is killed once the limit passed.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/git/services.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/git/git_log.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::git {

inline constexpr std::size_t kMaxPatchBytes = 4 * 1024 * 1024;
inline constexpr std::string_view kShowFormat = "--format=%H%x1f%P%x1f%an%x1f%ae%x1f%at%x1f%cn%x1f%ce%x1f%ct%x1f%B";

// The nine U+001F-separated fields of kShowFormat; none when a field is missing or does not read.
std::optional<GitCommitDetails> parse_show_output(std::string_view text);
// The commit's details with no files yet. Errors: "invalid commit hash: {}", "git show failed: {}",
// "unexpected git show output for {}".
Result<GitCommitDetails> read_commit_details(const GitContext& context, std::string_view hash);
// The first parent (or "--root" for a root commit), then the commit: a merge is compared with its
// first parent.
std::array<std::string, 2> commit_range_args(const GitCommitDetails& details);
// The files the commit changed. Error: "git diff-tree failed: {}".
Result<std::vector<GitChange>> read_commit_changes(const GitContext& context, const GitCommitDetails& details);
// The NUL-separated output of `diff-tree -z --name-status`; a change cut short ends the list.
std::vector<GitChange> parse_name_status(std::string_view bytes);
// The patch text of git's output: whole up to 4 MiB, else cut there with a marker line.
std::string patch_text(std::string_view bytes);

// `git_commit_details_result` or `git_history_error`.
boost::asio::awaitable<ServerMessage> serve_git_commit_details(const GitServices& services,
                                                               client_message::GitCommitDetails request);
// `git_commit_diff_result` or `git_history_error`.
boost::asio::awaitable<ServerMessage> serve_git_commit_diff(const GitServices& services,
                                                            client_message::GitCommitDiff request);

}  // namespace wendro::daemon::git
