#pragma once
// The frame every tool body shares: a daemon connection per tool call or per request, the
// wait that picks a request's reply out of everything else the daemon sends, and the renderer
// that turns a structured answer into the tool's text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/connection/daemon_connection.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

// What a tool server was started with, lent to every tool call.
struct ToolConnectSettings {
  std::string host;
  std::uint16_t port = 9178;
  std::string token;
  bool tls = false;
};

// A connection for one tool call; a failure reads "connecting to Wendro daemon: <cause>".
Task<Result<DaemonConnection>> connect_for_tools(const ToolConnectSettings& settings);

// Reads until `accepts` takes a reply or an `error` reply arrives (both handed back);
// `unsupported_request` fails with "error: " and its message; everything else is dropped.
Task<Result<ServerMessage>> wait_for_reply(DaemonConnection& connection, DaemonConnection::Accepts accepts);

// How long a tool's request waits for its reply. A daemon that never answers (a request it
// drops, a handler that hangs) ends the call with an error rather than holding it, and the
// server's later calls behind it, for ever.
inline constexpr std::chrono::milliseconds kToolReplyLimit = std::chrono::minutes(5);
// The limit of a request that itself waits up to `own_ms` on the daemon (a team wait or a
// hand-off): its own wait and a minute more, never less than the usual limit.
std::chrono::milliseconds reply_limit_for(std::optional<std::uint64_t> own_ms);

// Sends on a held connection and waits, at most `limit`; an `error` or `knowledge_error`
// reply fails with its message, and so does a wait that reaches the limit ("the Wendro daemon
// did not answer within N s"). The test is taken by value: a coroutine keeps its own copy,
// never a reference to a caller's temporary.
Task<Result<ServerMessage>> tool_roundtrip(DaemonConnection& connection, ClientMessage request,
                                           DaemonConnection::Accepts accepts,
                                           std::chrono::milliseconds limit = kToolReplyLimit);

// A tool body's request: one round trip on a connection of its own, closed on every way out,
// its wait bounded as `tool_roundtrip`'s. An `error` reply fails with its message; every other
// reply the test takes is handed back.
Task<Result<ServerMessage>> tool_request(const ToolConnectSettings& settings, ClientMessage request,
                                         DaemonConnection::Accepts accepts);

// The commands' form of `tool_request` (knowledge, lessons, `tool call`, the doctor's update
// step): a `knowledge_error` reply also ends the wait and fails with its message.
Task<Result<ServerMessage>> daemon_request(const ToolConnectSettings& settings, ClientMessage request,
                                         DaemonConnection::Accepts accepts);

// The closing handshakes of a tool call's own connections, put off until its answer is out:
// while a tool server holds one (one at a time, on the server's thread), `tool_request` and
// `daemon_request` leave each connection here once its reply is in, and the server closes them
// all right after writing the answer, before it reads the next call. Each sends its close frame
// and ends at once: the daemon's close in answer is not waited for, so the next call never waits
// on it. The agent reads its answer while they close; the next call still finds none open.
// Without one, a connection is closed before its request returns.
class CloseAfterAnswer {
 public:
  CloseAfterAnswer();
  ~CloseAfterAnswer();
  CloseAfterAnswer(const CloseAfterAnswer&) = delete;
  CloseAfterAnswer& operator=(const CloseAfterAnswer&) = delete;

  Task<void> close_all();

 private:
  friend Task<void> close_after_answer(DaemonConnection connection);
  CloseAfterAnswer* outer_;
  std::vector<DaemonConnection> open_;
};

// Closes `connection` now, or after the answer while a `CloseAfterAnswer` is held.
Task<void> close_after_answer(DaemonConnection connection);

// "unexpected response to <RequestType>", the fallback of a reply kind a body does not handle.
Error unexpected_response(std::string_view request_type);

inline constexpr std::size_t kToolStringBudget = 4000;
inline constexpr std::size_t kToolTextBudget = 60000;

// Pretty JSON with sorted keys; every string has the token (when 8 bytes or longer) and every
// credential-like run replaced by "[redacted]" and is clipped to `string_budget` characters,
// the whole text to 60000 ("... [clipped]" marks a cut).
std::string render_tool_json(json::Value value, std::size_t string_budget, std::string_view token);

// The first `limit` characters of `text` and "... [clipped]", or `text` when it is no longer.
std::string clip_chars(std::string text, std::size_t limit);

}  // namespace wendro::client::mcp
