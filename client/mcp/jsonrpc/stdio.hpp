#pragma once
// The line loop every stdio tool server of the client runs: JSON-RPC 2.0, one message per
// line in, one compact response per line out (keys sorted, flushed per line), served one
// request at a time. A server is a name, the text of its dropped-line warning, its tool list
// and its tool call; the loop knows no tool.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

template <class T>
using Task = boost::asio::awaitable<T>;

inline constexpr std::string_view kDefaultProtocolVersion = "2024-11-05";
inline constexpr std::int64_t kMethodNotFound = -32601;

// {"id", "jsonrpc": "2.0", "result"} and {"error": {"code", "message"}, "id", "jsonrpc"}.
json::Value jsonrpc_result(const json::Value& id, json::Value result);
json::Value jsonrpc_error(const json::Value& id, std::int64_t code, std::string_view message);

// The compact response line of a tools/call (without its line break), keys sorted at every
// depth: {"id", "jsonrpc": "2.0", "result": {"content": [{"text": T, "type": "text"}],
// "isError": b}}; a failure's T reads "error: " and its chain.
std::string tool_call_response(const json::Value& id, const Result<std::string>& answer);

struct ToolServer {
  std::string name;              // serverInfo.name
  std::string unparseable_warn;  // the WARN text of a line that is not JSON
  std::function<json::Value()> tools;
  std::function<Task<Result<std::string>>(std::string name, json::Value arguments)> call;
  // The tool list as first built, for the argument check of each call.
  mutable std::optional<json::Value> catalog;
};

// The response to one input line, without its line break; none for a blank line, a line that
// is not JSON (logged) or a notification.
Task<std::optional<std::string>> answer_line(const ToolServer& server, std::string_view line);

// Serves until the input ends (success); a read failure, a line that is not UTF-8 or a failed
// write ends it with that error.
Task<Result<void>> run_stdio_server(const ToolServer& server, int in_fd = 0, int out_fd = 1);

}  // namespace wendro::client::mcp
