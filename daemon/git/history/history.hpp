#pragma once
// The history requests: a page of the commit log (with the references at each commit) and
// the operations on branches, tags and history (daemon/git/history/ref_operation.cpp), each checked before git sees it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/git/services.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/git/git_log.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::git {

inline constexpr std::uint32_t kMaxLogPage = 1000;
inline constexpr std::string_view kLogFormat = "--format=%H%x1f%P%x1f%an%x1f%ae%x1f%at%x1f%D%x1f%s";

// The labels of one %D field printed with full names; the checked-out branch first.
std::vector<GitRefLabel> parse_decorations(std::string_view text);
// One NUL-ended record of the log format; none when it does not parse.
std::optional<GitLogCommit> parse_log_record(std::string_view record);

// One page of the log as its records arrive: the time window and the commits before the page
// are dropped here, the page keeps one commit more than it shows (which tells `has_more`).
struct LogPage {
  std::uint64_t skip = 0;
  std::uint32_t limit = 1;
  std::optional<std::int64_t> since, until;
  std::vector<GitLogCommit> commits;
  std::uint64_t matched = 0;  // in the window, kept or skipped
  std::string pending;        // output not yet ended by a NUL
};
// Keeps or drops one record; an unparsable one is logged and never counts.
void push_log_record(LogPage& page, std::string_view record);
// The commits the page shows, and whether there are more.
std::pair<std::vector<GitLogCommit>, bool> finish_log_page(LogPage page);

// `git_log_result` or `git_history_error`.
boost::asio::awaitable<ServerMessage> serve_git_log(const GitServices& services, client_message::GitLog request);
// The action a reference operation is reported as, by its variant's index.
GitAction ref_op_action(std::size_t index);
// `git_action_result` or `git_action_error`.
boost::asio::awaitable<ServerMessage> serve_git_ref_operation(const GitServices& services,
                                                              client_message::GitRefOperation request);

// git's rules for a branch or tag name, asked of git itself (blocking). Texts: check_git_arg's
// with "branch name" / "tag name", "invalid branch name: {}", "invalid tag name: {}".
std::optional<std::string> check_branch_name(const GitContext& context, const std::string& name);
std::optional<std::string> check_tag_name(const GitContext& context, const std::string& name);

// The operation under way ("merge", "rebase", "cherry-pick", "revert"), from the files git
// keeps while it runs; none when nothing is. Blocking.
Result<std::optional<std::string>> probe_in_progress(const GitContext& context);

// `git_refs_result` or `git_history_error`.
boost::asio::awaitable<ServerMessage> serve_git_refs(const GitServices& services, client_message::GitRefs request);

// One line of `git remote -v`: (remote name, fetch address) for a "<name>\t<address> (fetch)"
// line, none for a push line or a line without a tab.
std::optional<std::pair<std::string, std::string>> parse_git_remote_fetch_line(std::string_view line);

// One line of the for-each-ref format of `serve_git_refs`; none for a symbolic reference or a
// line that does not read.
std::optional<GitRef> parse_ref_line(std::string_view line);

// The one line a failed history command reports: git's "CONFLICT" line, else its first
// "fatal: " or "error: " line without the prefix, else the first line, else `fallback`.
std::string git_failure_detail(std::string_view out, std::string_view err, std::string_view fallback);

}  // namespace wendro::daemon::git
