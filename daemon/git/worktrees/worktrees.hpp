#pragma once
// A project's git worktrees: made in its "worktrees" folder on a "wt/" branch, listed from
// git's own list joined with the stored rows, and removed with their branch and row. A pull
// request is checked out in a worktree of its own.

#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/git/services.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::git {

// One entry of `git worktree list --porcelain`.
struct ListedWorktree {
  std::string path;
  std::optional<std::string> head;
  std::optional<std::string> branch;  // without "refs/heads/"; none when detached
};
std::vector<ListedWorktree> parse_worktree_list(std::string_view out);

// 1 to 64 bytes of letters, digits, "-" and "_", not starting with "-" or ".".
std::optional<std::string> validate_short_desc(std::string_view text);

boost::asio::awaitable<ServerMessage> serve_create_worktree(const GitServices& services,
                                                            client_message::CreateWorktree request);
// A pull request's head (or its named source branch) fetched into "refs/wendro/pr-{n}" and
// checked out in "worktrees/pr-{n}" on "wt/pr-{n}"; a second call resets that worktree.
boost::asio::awaitable<ServerMessage> serve_create_pull_worktree(const GitServices& services,
                                                                 client_message::CreatePullWorktree request);
boost::asio::awaitable<ServerMessage> handle_list_worktrees(const GitServices& services,
                                                           client_message::ListWorktrees request);
boost::asio::awaitable<ServerMessage> serve_remove_worktree(const GitServices& services,
                                                            client_message::RemoveWorktree request);

}  // namespace wendro::daemon::git
