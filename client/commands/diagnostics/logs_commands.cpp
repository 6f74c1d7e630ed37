/*
 * Turns the word after `logs` into one request, sends it on the given connection and waits for the
 * reply of the matching kind. The request and the expected kind are chosen together, and the reply
 * is then told apart by its own type. Headings and notices go to stderr and the fetched content to
 * stdout, so redirected output holds only the content.
 */
#include "client/commands/diagnostics/logs_commands.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "client/mcp/assistant/diagnostics.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/diagnostics.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;

namespace {

std::optional<Uuid> uuid_arg(const cli::Matches& c, std::string_view id) {
  auto text = c.one(id);
  if (!text) return std::nullopt;
  auto parsed = Uuid::parse(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<std::uint32_t> u32_arg(const cli::Matches& c, std::string_view id) {
  auto text = c.one(id);
  if (!text) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(*text));
}

// Ends each line with a newline, the last one included: "a" and "b" give "a\nb\n", and no lines
// give an empty string.
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace

bool is_logs_command(const cli::Matches& c) { return c.is({"logs"}); }

// A recording without data is a success with a notice on stderr; `out` is then not opened, so an
// existing file there stays as it was.
Result<void> emit_perf_recording(const Console& console, const std::string& client_id,
                                const std::optional<std::string>& json,
                                const std::optional<std::filesystem::path>& out) {
  if (!json) {
    console.eprint(fmt::format("[performance recorder - client {}] done, no data returned\n", client_id));
    return {};
  }
  // Parsing decides only the layout. Text that does not parse, such as abc, is still delivered,
  // and with the added newline it counts as 4 bytes in the notice below.
  auto parsed = json::parse(*json);
  const std::string text = (parsed ? json::to_pretty(*parsed) : *json) + "\n";
  if (!out) {
    console.print(text);
    return {};
  }
  std::ofstream file(*out, std::ios::binary | std::ios::trunc);
  // A failed open leaves the stream in a failed state, so the first test catches it too. The flush
  // brings out errors of buffered writes before success is reported.
  if (!(file << text) || !file.flush())
    return std::unexpected(Error(std::strerror(errno)).context(fmt::format("writing {}", out->string())));
  console.eprint(fmt::format("[performance recorder - client {}] wrote {} bytes to {}\n", client_id, text.size(),
                             out->string()));
  return {};
}

Task<Result<void>> run_logs_command(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  // The first path element is the command itself, so the subcommand is the second; without one the
  // empty text leads to the last branch.
  const std::string sub = c.path.size() > 1 ? c.path[1] : "";
  const std::string client = c.one("client").value_or("");
  ClientMessage request;
  ServerMessageKind expected{};
  if (sub == "daemon") {
    // The node goes out as text here, while the app requests below carry it as a parsed Uuid.
    request = ClientMessage::make(cm::GetDaemonLog{u32_arg(c, "lines").value_or(500), c.one("node")});
    expected = ServerMessageKind::DaemonLog;
  } else if (sub == "app") {
    request = ClientMessage::make(cm::GetAppLog{client, u32_arg(c, "lines").value_or(500), uuid_arg(c, "node")});
    expected = ServerMessageKind::AppLog;
  } else if (sub == "frontend") {
    // The default here is 1500 lines, against 500 for the two logs above.
    request = ClientMessage::make(cm::GetFrontendDiagnostics{client, u32_arg(c, "lines").value_or(1500), uuid_arg(c, "node")});
    expected = ServerMessageKind::FrontendDiagnostics;
  } else if (sub == "perf") {
    // A missing action is passed on as empty text, and a refusal returns before anything is sent.
    auto action = mcp::parse_perf_action(c.one("action").value_or(""));
    if (!action) co_return std::unexpected(std::move(action.error()));
    request = ClientMessage::make(cm::AppPerf{client, *action, u32_arg(c, "minutes"), uuid_arg(c, "node")});
    expected = ServerMessageKind::AppPerf;
  } else {
    co_return sub.empty() ? fail("a subcommand is required but one was not provided")
                          : failf("the subcommand '{}' wasn't recognized", sub);
  }
  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return sent;
  DaemonConnection::Accepts accepts = accept_kind(expected);
  auto reply = co_await conn.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // An error can arrive as an ordinary reply, so it is tested before the expected kinds.
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);

  if (const auto* log = reply->get<sm::DaemonLog>()) {
    console.eprint(fmt::format("[daemon log - node {}]\n", log->node_id));
    console.print(joined_lines(log->lines));
  } else if (const auto* app = reply->get<sm::AppLog>()) {
    // The reply can have the right kind and still carry a failed fetch; this returns before the
    // heading is printed.
    if (app->error) co_return failf("app log fetch failed for {}: {}", app->client_id, *app->error);
    console.eprint(fmt::format("[app log - client {}]\n", app->client_id));
    console.print(joined_lines(app->lines));
  } else if (const auto* front = reply->get<sm::FrontendDiagnostics>()) {
    if (front->error) co_return failf("frontend log fetch failed for {}: {}", front->client_id, *front->error);
    console.eprint(fmt::format("[frontend diagnostics - client {}]\n", front->client_id));
    console.print(joined_lines(front->lines));
  } else if (const auto* perf = reply->get<sm::AppPerf>()) {
    if (perf->error) co_return failf("performance recorder request failed for {}: {}", perf->client_id, *perf->error);
    std::optional<std::filesystem::path> out;
    if (auto path = c.one("out")) out = *path;
    co_return emit_perf_recording(console, perf->client_id, perf->json, out);
  }
  co_return Result<void>{};
}

}  // namespace wendro::client
