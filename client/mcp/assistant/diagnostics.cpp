#include "client/mcp/assistant/diagnostics.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/mcp/assistant/report_history.hpp"
#include "client/mcp/record_lookup.hpp"
#include "client/mcp/redaction.hpp"
#include "client/mcp/tool_args.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/node/diagnostics.hpp"
#include "util/json/parser.hpp"
#include "util/text/case_map.hpp"

namespace wendro::client::mcp {

namespace cm = client_message;
namespace sm = server_message;
using Kind = ServerMessageKind;

namespace {

constexpr std::uint32_t kFilteredFetch = 2000;
constexpr std::size_t kStringBudget = 4000;

// An optional text: a string, trimmed, with something left.
std::optional<std::string> text_arg(const json::Value& args, std::string_view key) {
  auto s = string_arg(args, key);
  if (!s) return std::nullopt;
  const auto first = s->find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return std::nullopt;
  return s->substr(first, s->find_last_not_of(" \t\n\r\f\v") - first + 1);
}

// The optional `node_id` argument: read as a UUID only when it is given.
Result<std::optional<Uuid>> node_uuid_arg(const json::Value& args) {
  if (!arg_member(args, "node_id")) return std::optional<Uuid>();
  auto id = uuid_argument(args, "node_id");
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<Uuid>(*id);
}

template <class Reply>
Task<Result<Reply>> ask(const ToolConnectSettings& settings, ClientMessage request, Kind kind, std::string_view name) {
  DaemonConnection::Accepts accepts = accept_kind(kind);
  auto reply = co_await tool_request(settings, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* payload = reply->template get<Reply>();
  if (!payload) co_return std::unexpected(unexpected_response(name));
  co_return *payload;
}

std::string log_answer(std::string head, const std::vector<std::string>& kept) {
  return clip_chars(fmt::format("{}, {} lines\n{}", head, kept.size(), fmt::join(kept, "\n")), kToolTextBudget);
}

Task<Result<std::string>> daemon_log(const json::Value& args, const ToolConnectSettings& settings) {
  const std::uint32_t lines = bounded_count(args, "lines", 100, 500);
  const auto contains = text_arg(args, "contains");
  cm::GetDaemonLog request{.lines = contains ? kFilteredFetch : lines, .node_id = text_arg(args, "node_id")};
  ClientMessage message = ClientMessage::make(std::move(request));
  auto log = co_await ask<sm::DaemonLog>(settings, std::move(message), Kind::DaemonLog, "GetDaemonLog");
  if (!log) co_return std::unexpected(std::move(log.error()));
  co_return log_answer("node " + log->node_id, filter_log_lines(log->lines, contains, lines, settings.token));
}

Task<Result<std::string>> app_log(const json::Value& args, const ToolConnectSettings& settings) {
  auto client = text_arg(args, "client_id");
  if (!client) co_return fail("client_id is required");
  auto node = node_uuid_arg(args);
  if (!node) co_return std::unexpected(std::move(node.error()));
  const std::string source = text_arg(args, "source").value_or("app");
  if (source != "app" && source != "frontend") co_return failf("source must be app or frontend, not {}", source);
  const std::uint32_t lines = bounded_count(args, "lines", 300, 1500);
  const auto contains = text_arg(args, "contains");
  const std::uint32_t fetch = contains ? kFilteredFetch : lines;
  std::vector<std::string> got;
  std::optional<std::string> error;
  if (source == "app") {
    ClientMessage request = ClientMessage::make(cm::GetAppLog{.client_id = *client, .lines = fetch, .node_id = *node});
    auto log = co_await ask<sm::AppLog>(settings, std::move(request), Kind::AppLog, "GetAppLog");
    if (!log) co_return std::unexpected(std::move(log.error()));
    got = std::move(log->lines);
    error = std::move(log->error);
  } else {
    ClientMessage request =
        ClientMessage::make(cm::GetFrontendDiagnostics{.client_id = *client, .lines = fetch, .node_id = *node});
    auto log = co_await ask<sm::FrontendDiagnostics>(settings, std::move(request), Kind::FrontendDiagnostics,
                                                     "GetFrontendDiagnostics");
    if (!log) co_return std::unexpected(std::move(log.error()));
    got = std::move(log->lines);
    error = std::move(log->error);
  }
  if (error) co_return fail(redact_secrets(*error, settings.token));
  const std::string label = source == "app" ? "app log" : "frontend diagnostics";
  co_return log_answer(fmt::format("{} of client {}", label, *client), filter_log_lines(got, contains, lines, settings.token));
}

Task<Result<std::string>> app_clients(const json::Value& args, const ToolConnectSettings& settings) {
  auto wanted = node_uuid_arg(args);
  if (!wanted) co_return std::unexpected(std::move(wanted.error()));
  ClientMessage status_request = ClientMessage::of(ClientMessageKind::ClusterStatus);
  auto status = co_await ask<sm::ClusterStatus>(settings, std::move(status_request), Kind::ClusterStatus, "ClusterStatus");
  if (!status) co_return std::unexpected(std::move(status.error()));
  struct Target {
    Uuid id;
    std::string name;
  };
  std::vector<Target> targets;
  const auto& cluster = status->cluster;
  targets.push_back({cluster.node_id, cluster.display_name.value_or(cluster.node_id.to_string())});
  for (const auto& peer : cluster.peers)
    if (peer.connected && peer.id != cluster.node_id) targets.push_back({peer.id, peer.display_name.value_or(peer.id.to_string())});
  if (*wanted) std::erase_if(targets, [&](const Target& t) { return t.id != **wanted; });
  if (targets.empty()) co_return fail("no connected node has that id");
  json::Array nodes;
  for (const auto& t : targets) {
    json::Object entry{json::Member{"node", json::Value(t.name)}, json::Member{"node_id", json::Value(t.id.to_string())}};
    ClientMessage request = ClientMessage::make(cm::ListConnectedClients{.node_id = t.id});
    auto clients = co_await ask<sm::ClientList>(settings, std::move(request), Kind::ClientList, "ListConnectedClients");
    if (clients) {
      json::Array list;
      for (const auto& c : clients->clients) list.push_back(rec::to_value(c));
      entry.push_back(json::Member{"clients", json::Value(std::move(list))});
    } else {
      entry.push_back(json::Member{"error", json::Value(clients.error().to_string())});
    }
    nodes.push_back(json::Value(std::move(entry)));
  }
  json::Object out{json::Member{"nodes", json::Value(std::move(nodes))}};
  co_return render_tool_json(json::Value(std::move(out)), kStringBudget, settings.token);
}

Task<Result<std::string>> app_perf(const json::Value& args, const ToolConnectSettings& settings) {
  auto client = text_arg(args, "client_id");
  if (!client) co_return fail("client_id is required");
  auto action_text = string_arg(args, "action");
  if (!action_text) co_return fail("action is required");
  auto action = parse_perf_action(*action_text);
  if (!action) co_return std::unexpected(std::move(action.error()));
  std::optional<std::uint32_t> minutes;
  if (const json::Value* m = arg_member(args, "minutes"); m && !m->is_null()) {
    if (!m->is_unsigned() || m->as_unsigned() == 0 || m->as_unsigned() > 4294967295u)
      co_return fail("minutes must be a positive whole number");
    minutes = static_cast<std::uint32_t>(m->as_unsigned());
  }
  auto node = node_uuid_arg(args);
  if (!node) co_return std::unexpected(std::move(node.error()));
  ClientMessage request =
      ClientMessage::make(cm::AppPerf{.client_id = *client, .action = *action, .minutes = minutes, .node_id = *node});
  auto perf = co_await ask<sm::AppPerf>(settings, std::move(request), Kind::AppPerf, "AppPerf");
  if (!perf) co_return std::unexpected(std::move(perf.error()));
  if (perf->error) co_return fail(redact_secrets(*perf->error, settings.token));
  if (!perf->json) co_return fmt::format("performance recorder of client {}: no data", *client);
  auto value = json::parse(*perf->json);
  if (!value) co_return clip_chars(redact_secrets(*perf->json, settings.token), kToolTextBudget);
  if (*action == AppPerfAction::Stop || *action == AppPerfAction::Report) *value = perf_report_view(*value);
  co_return render_tool_json(std::move(*value), kStringBudget, settings.token);
}

}  // namespace

Result<AppPerfAction> parse_perf_action(std::string_view text) {
  if (text == "start") return AppPerfAction::Start;
  if (text == "stop") return AppPerfAction::Stop;
  if (text == "status") return AppPerfAction::Status;
  if (text == "report") return AppPerfAction::Report;
  return failf("action must be start, stop, status or report, not {}", text);
}

json::Value perf_report_view(const json::Value& report) {
  if (!report.is_object() || (!report.find("summary") && !report.find("hotspots"))) return report;
  json::Object kept;  // in key order
  for (std::string_view name : {"hotspots", "summary"})
    if (auto picked = pick_json_member(report, name)) kept.push_back(json::Member{std::move(picked->first), std::move(picked->second)});
  return json::Value(std::move(kept));
}

bool is_diagnostics_tool(std::string_view name) {
  return name == "wendro_daemon_log" || name == "wendro_app_log" || name == "wendro_app_clients" || name == "wendro_app_perf";
}

Task<Result<std::string>> run_diagnostics_tool(const std::string& name, const json::Value& arguments,
                                               const ToolConnectSettings& settings) {
  if (name == "wendro_daemon_log") co_return co_await daemon_log(arguments, settings);
  if (name == "wendro_app_log") co_return co_await app_log(arguments, settings);
  if (name == "wendro_app_clients") co_return co_await app_clients(arguments, settings);
  if (name == "wendro_app_perf") co_return co_await app_perf(arguments, settings);
  co_return failf("unknown tool: {}", name);
}

std::vector<std::string> filter_log_lines(const std::vector<std::string>& lines, const std::optional<std::string>& contains,
                                          std::size_t keep, std::string_view token) {
  const std::string wanted = contains ? text::unicode_lower(*contains) : std::string();
  std::vector<std::string> out;
  for (const auto& line : lines)
    if (!contains || text::unicode_lower(line).find(wanted) != std::string::npos) out.push_back(redact_secrets(line, token));
  if (out.size() > keep) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(keep));
  return out;
}

std::uint32_t bounded_count(const json::Value& args, std::string_view key, std::uint32_t fallback, std::uint32_t maximum) {
  const json::Value* v = arg_member(args, key);
  if (!v || !v->is_unsigned()) return fallback;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(v->as_unsigned(), 1, maximum));
}

}  // namespace wendro::client::mcp
