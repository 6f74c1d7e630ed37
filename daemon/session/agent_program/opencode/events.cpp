// The opencode server's wire: the listen line, the event stream's decoding and classification,
// the request bodies and ids, and the prompt request. The turn's activity queue and steps:
// opencode_turn_steps.cpp.
#include "daemon/session/agent_program/opencode/serve.hpp"

#include <chrono>

#include <fmt/format.h>

#include "daemon/session/agent_program/agent_output.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"
#include "util/http/body_sink.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/text/utf8.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session {

namespace asio = boost::asio;

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(10);

std::int64_t now_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wendro::Clock::real().now_system().time_since_epoch()).count();
}

const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

bool string_is(const json::Value* v, std::string_view text) { return v && v->is_string() && v->as_string() == text; }

std::string hex_of(const Uuid& id) {
  std::string out;
  for (auto b : id.bytes()) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

std::optional<std::string> parse_opencode_listen_url(std::string_view line) {
  auto at = line.find("http://");
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = line.substr(at);
  auto end = rest.find_first_of(" \t\r\n\v\f");
  auto url = rest.substr(0, end);
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!url.starts_with(prefix)) return std::nullopt;
  auto port = url.substr(prefix.size());
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return std::string(url);
}

void push_event_bytes(EventStreamDecoder& decoder, std::string_view chunk) {
  decoder.pending.append(chunk);
  std::size_t start = 0;
  for (;;) {
    auto nl = decoder.pending.find('\n', start);
    if (nl == std::string::npos) break;
    std::string line;
    text::append_lossy_utf8(line, std::string_view(decoder.pending).substr(start, nl - start), false);
    start = nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) {
      if (!decoder.data.empty()) decoder.events.push_back(std::exchange(decoder.data, {}));
      decoder.collecting = false;
      continue;
    }
    if (line.starts_with("data:")) {
      std::string_view rest = std::string_view(line).substr(5);
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      if (!decoder.data.empty()) decoder.data += '\n';
      decoder.data.append(rest);
      decoder.collecting = true;
    }
  }
  decoder.pending.erase(0, start);
}

OpencodeOptions parse_opencode_options(const std::vector<std::string>& args) {
  OpencodeOptions o;
  auto after = [&](std::string_view flag) -> std::optional<std::string> {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == flag) return args[i + 1];
    return std::nullopt;
  };
  if (auto model = after("--model")) {
    if (auto slash = model->find('/'); slash != std::string::npos) {
      o.provider_id = model->substr(0, slash);
      o.model_id = model->substr(slash + 1);
    }
  }
  o.agent = after("--agent");
  o.variant = after("--variant");
  for (const auto& a : args)
    if (a == "--auto") o.auto_approve = true;
  return o;
}

json::Value opencode_prompt_body(const OpencodeOptions& options, const std::string& prompt) {
  json::Object body{{"parts", json::Array{json::Object{{"text", prompt}, {"type", "text"}}}}};
  if (options.provider_id && options.model_id)
    body.push_back({"model", json::Object{{"modelID", *options.model_id}, {"providerID", *options.provider_id}}});
  if (options.agent) body.push_back({"agent", *options.agent});
  if (options.variant) body.push_back({"variant", *options.variant});
  return json::Value(std::move(body));
}

json::Value opencode_deny_rule(std::string_view permission) {
  return json::Object{{"action", "deny"}, {"pattern", "*"}, {"permission", std::string(permission)}};
}

json::Value opencode_new_session_body() {
  json::Array rules;
  for (const char* permission : {"question", "plan_enter", "plan_exit"}) rules.push_back(opencode_deny_rule(permission));
  return json::Object{{"permission", std::move(rules)}};
}

bool is_opencode_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  return true;
}

Result<std::string> check_opencode_id(std::string_view id) {
  if (!is_opencode_id(id)) return failf("not an opencode id: {}", id);
  return std::string(id);
}

bool is_message_aborted_error(const json::Value& error) { return string_is(member(error, "name"), "MessageAbortedError"); }

std::string opencode_server_password() { return hex_of(Uuid::v4()) + hex_of(Uuid::v4()); }

json::Value opencode_event_record(std::string_view kind, std::string_view session_id, std::string_view name, json::Value value) {
  return json::Object{{std::string(name), std::move(value)},
                      {"sessionID", std::string(session_id)},
                      {"timestamp", now_unix_ms()},
                      {"type", std::string(kind)}};
}

json::Value opencode_interrupted_event(std::string_view session_id) {
  auto event = opencode_event_record("error", session_id, "error",
                                   json::Object{{"data", json::Object{{"message", "Interrupted"}}}, {"name", "MessageAbortedError"}});
  event.as_object().push_back({"interrupted", true});
  return event;
}

std::optional<OpencodeSignal> classify_opencode_event(const json::Value& event, std::string_view session_id) {
  const auto* props = member(event, "properties");
  const auto* type = member(event, "type");
  if (!props || !type || !type->is_string()) return std::nullopt;
  const auto& t = type->as_string();
  const bool ours = string_is(member(*props, "sessionID"), session_id);
  if (t == "session.error") {
    const auto* error = member(*props, "error");
    if (!ours || !error || error->is_null()) return std::nullopt;
    return OpencodeSignal{OpencodeSignal::Kind::error, *error};
  }
  if (t == "session.status") {
    if (!ours) return std::nullopt;
    auto status = json_string_at(*props, "/status/type");
    if (status == "busy") return OpencodeSignal{OpencodeSignal::Kind::busy, {}};
    if (status == "idle") return OpencodeSignal{OpencodeSignal::Kind::idle, {}};
    return std::nullopt;
  }
  if (t == "permission.asked") {
    const auto* id = member(*props, "id");
    if (!ours || !id || !id->is_string()) return std::nullopt;
    return OpencodeSignal{OpencodeSignal::Kind::permission, *id};
  }
  if (t == "message.part.updated") {
    const auto* part = member(*props, "part");
    if (!part || !string_is(member(*part, "sessionID"), session_id)) return std::nullopt;
    auto part_type = json_string_at(*part, "/type");
    std::string kind;
    if (part_type == "tool") {
      auto status = json_string_at(*part, "/state/status");
      if (status == "error" || status == "completed") kind = "tool_use";
    } else if (part_type == "text" || part_type == "reasoning") {
      const auto* end = json_at(*part, "/time/end");
      const bool ended = end && ((end->is_unsigned() && end->as_unsigned() != 0) || (end->is_signed() && end->as_signed() != 0) ||
                                 (end->is_float() && end->as_float() != 0));
      if (ended) kind = std::string(*part_type);
    } else if (part_type == "step-start") {
      kind = "step_start";
    } else if (part_type == "step-finish") {
      kind = "step_finish";
    }
    if (kind.empty()) return std::nullopt;
    return OpencodeSignal{OpencodeSignal::Kind::forward, opencode_event_record(kind, session_id, "part", *part)};
  }
  return std::nullopt;
}

OpencodeClient opencode_client(const asio::any_io_executor& executor, std::string base_url, const std::string& password) {
  auto config = http::build_http_client();
  config.connect_timeout = kConnectTimeout;
  return OpencodeClient{.base_url = std::move(base_url),
                        .authorization = "Basic " + base64::encode("opencode:" + password),
                        .http = std::make_shared<http::AsyncHttpClient>(executor, std::move(config))};
}

http::Request opencode_request(const OpencodeClient& c, std::string method, const std::string& path,
                               const std::optional<json::Value>& body) {
  http::Request r{.url = c.base_url + path, .headers = {{"Authorization", c.authorization}}, .method = std::move(method)};
  if (body) {
    r.body = json::to_canonical(*body);
    r.headers.push_back({"Content-Type", "application/json"});
  }
  return r;
}

asio::awaitable<Result<std::optional<json::Value>>> send_opencode_prompt(const OpencodeClient& client, const std::string& session_id,
                                                                         const json::Value& body) {
  auto id = check_opencode_id(session_id);
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto request = opencode_request(client, "POST", "/session/" + *id + "/message", body);
  http::BodySink sink;
  auto sending = client.http->send(std::move(request), sink);
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(Error(sent.error().error).context("the opencode prompt request failed"));
  if (sink.status >= 200 && sink.status < 300) co_return std::optional<json::Value>();
  if (auto v = json::parse(sink.body)) co_return std::optional<json::Value>(std::move(*v));
  co_return std::optional<json::Value>(json::Value(json::Object{
      {"data", json::Object{{"message", fmt::format("opencode answered {}: {}", http::status_text(sink.status), sink.body)}}},
      {"name", "UnknownError"}}));
}

}  // namespace wendro::daemon::session
