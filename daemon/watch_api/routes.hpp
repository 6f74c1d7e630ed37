#pragma once
// The route bodies of the watch API: what a proven request gets for its route.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/db/agents/agents.hpp"
#include "daemon/watch_api/reply.hpp"
#include "daemon/watch_api/route.hpp"
#include "daemon/watch_api/watch_services.hpp"
#include "protocol/session/info.hpp"
#include "protocol/watch/watch_reply.hpp"
#include "protocol/watch/watch_request.hpp"

namespace wendro::daemon::watch_api {

// A request that passed every check, as its route body sees it.
struct WatchRequest {
  WatchRoute route;
  std::string token_id;
  std::vector<WatchScope> scopes;  // sorted, without repeats
  std::string body;
  std::int64_t received_ms = 0;
  std::optional<audit::Peer> peer_address;
  std::optional<TranscriptionPermit> permit;  // held by `Transcribe` until the answer is sent
};

boost::asio::awaitable<WatchReply> serve_watch_route(const WatchServices& services, const WatchRequest& request);

WatchReply serve_watch_health();
boost::asio::awaitable<WatchReply> serve_watch_overview(const WatchServices& services, const WatchRequest& request);
boost::asio::awaitable<WatchReply> serve_watch_interrupt(const WatchServices& services, const WatchRequest& request);
boost::asio::awaitable<WatchReply> serve_watch_send_message(const WatchServices& services, const WatchRequest& request);
boost::asio::awaitable<WatchReply> serve_watch_screen(const WatchServices& services, const WatchRequest& request);
boost::asio::awaitable<WatchReply> serve_watch_terminal_input(const WatchServices& services,
                                                             const WatchRequest& request);
boost::asio::awaitable<WatchReply> serve_watch_transcribe(const WatchServices& services, const WatchRequest& request);
WatchReply watch_not_implemented_reply(std::string_view message);

// The agent the route names, or 404 "no such agent" / 503.
boost::asio::awaitable<std::variant<db::AgentInfoRow, WatchReply>> watch_load_agent(const WatchServices& services,
                                                                                  const Uuid& agent_id);
// Any `error` is 409 "rejected" (INFO); else an `agent_deleted` is 404; else `WatchOk`.
WatchReply agent_request_reply(const std::vector<ServerMessage>& replies, const Uuid& agent_id,
                               std::string_view request_text);
boost::asio::awaitable<WatchReply> run_watch_agent_action(const WatchServices& services, const Uuid& agent_id,
                                                          ClientMessage request);

// The trimmed text as a `send_agent_message`, or 400 for an empty or too long text.
std::variant<ClientMessage, WatchReply> validate_watch_message(const Uuid& agent_id, const WatchMessage& message);

// Terminals ----------------------------------------------------------------

// The sessions a desktop client would be shown.
boost::asio::awaitable<std::vector<SessionInfo>> list_watch_sessions(const WatchServices& services);

// The first session with the id that is shown, not in process mode and not a dev server.
std::variant<SessionInfo, WatchReply> find_watch_terminal(const std::vector<SessionInfo>& sessions, const Uuid& id);
WatchScreen build_watch_screen(const std::vector<std::string>& pieces, bool truncated, std::uint16_t cols,
                               std::uint16_t rows);
// The pieces to type (the text, then each key), or the 400 refusal.
std::variant<std::vector<std::string>, WatchReply> validate_watch_terminal_input(const WatchTerminalInput& input);
// None: the claim holds.
std::optional<WatchReply> read_claim_outcome(const std::vector<ServerMessage>& replies, const Uuid& terminal_id,
                                             std::string_view connection_id);
// None: the input was taken.
std::optional<WatchReply> read_input_outcome(const std::vector<ServerMessage>& replies, const Uuid& terminal_id);
std::string watch_input_audit_detail(std::string_view token_id, const Uuid& terminal_id,
                                     const WatchTerminalInput& input);

}  // namespace wendro::daemon::watch_api
