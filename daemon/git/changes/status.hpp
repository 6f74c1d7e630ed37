#pragma once
// The read-only working-tree requests: status (parsed from porcelain v2 with NUL-ended
// records) and the patch of one path, with an untracked file shown as added.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/git/services.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/files/git.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::git {

inline constexpr std::size_t kMaxIgnored = 2000;

// Files one changed entry of a two-character code XY (X the index, Y the working tree): into
// `staged` when X is not ".", into `unstaged` when Y is not ".", the letter upper-cased.
void push_git_change(std::string_view xy, std::string path, std::optional<std::string> old_path,
                     server_message::GitStatusResult& status);
inline void add_status_change(std::string_view xy, std::string path, std::optional<std::string> old_path,
                              server_message::GitStatusResult& status) {
  push_git_change(xy, std::move(path), std::move(old_path), status);
}

// Fills branch, upstream, ahead, behind and the four lists; never fails.
void parse_porcelain_status(std::string_view out, server_message::GitStatusResult& status);
// The same reader under the name the working-tree requests use.
inline void parse_status_porcelain(std::string_view out, server_message::GitStatusResult& status) {
  parse_porcelain_status(out, status);
}

boost::asio::awaitable<ServerMessage> serve_git_status(const GitServices& services, client_message::GitStatus request);
boost::asio::awaitable<ServerMessage> serve_git_diff(const GitServices& services, client_message::GitDiff request);

}  // namespace wendro::daemon::git
