#pragma once
// `wendro watch-token`: mint a watch API token on the connected node (shown once, or written
// to a new owner-only file), list the node's tokens and revoke one. Scopes and the lifetime
// are checked before anything is sent.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/watch/watch_token.hpp"

namespace wendro::client {

bool is_watch_token_command(const cli::Matches& command);

struct WatchTokenCommand {
  struct Create {
    std::string label;
    std::vector<std::string> scopes;
    std::string expires;
    std::optional<std::filesystem::path> out;
  };
  struct List {};
  struct Revoke {
    std::string id;
  };
  std::variant<Create, List, Revoke> v;
};
// The parser's matches of `watch-token <sub>` as the record; values are checked by the body.
Result<WatchTokenCommand> read_watch_token_command(const cli::Matches& matches);

// Trimmed; "read", "act", "message" or "terminal" exactly.
Result<WatchScope> parse_watch_scope(std::string_view text);
// The request of `create`: blank scope texts skipped, at least one scope, a lifetime "never"
// or a positive number with d, h or m added to `now`.
Result<client_message::CreateWatchToken> build_watch_token_request(std::string label,
                                                                   const std::vector<std::string>& scopes,
                                                                   std::string_view lifetime, const Timestamp& now);
// One line per token (id, status, label, scopes, expiry, last use), or "No watch tokens.".
std::string watch_tokens_text(const std::vector<WatchTokenInfo>& tokens, const Timestamp& now);
void print_watch_tokens(const std::vector<WatchTokenInfo>& tokens, const Timestamp& now, const Console& console);
// A new file, owner-only before anything is written, holding the token and a line end.
Result<void> write_token_file(const std::filesystem::path& path, std::string_view token);

Task<Result<void>> watch_token_command(const cli::Matches& command, DaemonConnection& connection,
                                           const Console& console);

}  // namespace wendro::client
