// The opencode server's wire: the listen line, the event stream's decoding and classification,
// the request bodies and ids, and the turn's activity queue and steps.
#include "daemon/session/agent_program/opencode_serve.hpp"

#include <chrono>
#include <random>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "daemon/core/logging.hpp"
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

const Log& opencode_log() {
  static const Log log("wendro_daemon::session::opencode_serve");
  return log;
}

constexpr auto kConnectTimeout = std::chrono::seconds(10);

std::int64_t now_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wendro::Clock::real().now_system().time_since_epoch()).count();
}

// Gives null for a value that is not an object, so callers can look up keys in unchecked server
// JSON and test just the pointer.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// Accepts a null pointer, so a field that member() did not find simply fails to match.
bool string_is(const json::Value* v, std::string_view text) { return v && v->is_string() && v->as_string() == text; }

std::string hex_of(const Uuid& id) {
  std::string out;
  // Two digits per byte keep the leading zero: 0x0a becomes "0a", which makes the length the same
  // for each id.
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
  // At most five digits keeps the sum within 99999, so it cannot overflow. "70000" passes this
  // length check and is turned down by the range check after the loop.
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
  // Bytes collect here until a newline completes a line, so chunk borders may fall anywhere. A
  // chunk ending in the middle of a line leaves that tail in pending, and the next chunk continues
  // it.
  decoder.pending.append(chunk);
  std::size_t start = 0;
  for (;;) {
    auto nl = decoder.pending.find('\n', start);
    if (nl == std::string::npos) break;
    std::string line;
    // Decoded per whole line, not per chunk: a newline byte never occurs inside a multi-byte UTF-8
    // character, so a character split across two chunks is complete by now.
    text::append_lossy_utf8(line, std::string_view(decoder.pending).substr(start, nl - start), false);
    start = nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) {
      // A blank line ends an event. The exchange hands the text over and empties data for the next
      // event; blank lines with nothing collected produce no event.
      if (!decoder.data.empty()) decoder.events.push_back(std::exchange(decoder.data, {}));
      decoder.collecting = false;
      continue;
    }
    // Lines with another field name, and comment lines, are passed over; the event's type is read
    // later from the JSON itself.
    if (line.starts_with("data:")) {
      std::string_view rest = std::string_view(line).substr(5);
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      // Several data lines of one event are joined with newlines: "data: a" and "data: b" before a
      // blank line give one event, "a\nb".
      if (!decoder.data.empty()) decoder.data += '\n';
      decoder.data.append(rest);
      decoder.collecting = true;
    }
  }
  // One erase after the loop drops all finished lines together, leaving the unfinished tail at
  // offset 0 for the next call.
  decoder.pending.erase(0, start);
}

OpencodeOptions opencode_agent_options(const std::vector<std::string>& args) {
  OpencodeOptions o;
  // Looks for the first occurrence of the flag and returns the argument after it. A flag in last
  // place has no value and counts as not given.
  auto after = [&](std::string_view flag) -> std::optional<std::string> {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == flag) return args[i + 1];
    return std::nullopt;
  };
  if (auto model = after("--model")) {
    // Split at the first slash only, so "a/b/c" gives provider "a" and model "b/c". A value
    // without a slash leaves both ids unset, and the prompt body then carries no model.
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
  // Both halves are needed to name a model. Options that were not given are left out of the body
  // instead of being sent as null.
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
  // These rules deny the permissions for a new session at its creation. The turn has no step that
  // would answer a question or a plan change, as classify_opencode_event passes on only
  // "permission.asked".
  for (const char* permission : {"question", "plan_enter", "plan_exit"}) rules.push_back(opencode_deny_rule(permission));
  return json::Object{{"permission", std::move(rules)}};
}

bool is_opencode_id(std::string_view id) {
  // Ids are spliced into request paths, so the accepted characters leave out the slash, dot,
  // percent and question mark that would alter the path. An empty id is refused as it would
  // address a different path.
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  return true;
}

Result<std::string> check_opencode_id(std::string_view id) {
  if (!is_opencode_id(id)) return failf("not an opencode id: {}", id);
  return std::string(id);
}

// The turn uses this to recognise the error that its own abort brings about, and leaves that one
// unpublished.
bool is_message_aborted_error(const json::Value& error) { return string_is(member(error, "name"), "MessageAbortedError"); }

// Each id contributes 16 bytes as 32 digits, so the password is 64 hex characters and needs no
// escaping in an environment variable or before encoding.
std::string opencode_server_password() { return hex_of(Uuid::v4()) + hex_of(Uuid::v4()); }

json::Value opencode_event_record(std::string_view kind, std::string_view session_id, std::string_view name, json::Value value) {
  // The payload sits under a key chosen by the caller, "part" for forwarded events and "error" for
  // errors. The timestamp is the moment the record is built, not a time taken from the server's
  // event.
  return json::Object{{std::string(name), std::move(value)},
                      {"sessionID", std::string(session_id)},
                      {"timestamp", now_unix_ms()},
                      {"type", std::string(kind)}};
}

json::Value opencode_interrupted_event(std::string_view session_id) {
  auto event = opencode_event_record("error", session_id, "error",
                                   json::Object{{"data", json::Object{{"message", "Interrupted"}}}, {"name", "MessageAbortedError"}});
  // The extra flag sets this record apart from an abort error that the server reported by itself.
  event.as_object().push_back({"interrupted", true});
  return event;
}

std::optional<OpencodeSignal> classify_opencode_event(const json::Value& event, std::string_view session_id) {
  const auto* props = member(event, "properties");
  const auto* type = member(event, "type");
  if (!props || !type || !type->is_string()) return std::nullopt;
  const auto& t = type->as_string();
  // One stream can carry events of several sessions, so this is what keeps another session's
  // status or error from steering the turn.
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
    // The id is checked to be a string here, which is why the turn may call as_string() on the
    // payload without testing it.
    if (!ours || !id || !id->is_string()) return std::nullopt;
    return OpencodeSignal{OpencodeSignal::Kind::permission, *id};
  }
  if (t == "message.part.updated") {
    const auto* part = member(*props, "part");
    // For part updates the session is read from the part and not from the properties, so ours is
    // not consulted in this branch.
    if (!part || !string_is(member(*part, "sessionID"), session_id)) return std::nullopt;
    auto part_type = json_string_at(*part, "/type");
    std::string kind;
    if (part_type == "tool") {
      auto status = json_string_at(*part, "/state/status");
      // A tool part is updated while it runs; only its final state is forwarded, so readers get
      // one record with the outcome.
      if (status == "error" || status == "completed") kind = "tool_use";
    } else if (part_type == "text" || part_type == "reasoning") {
      const auto* end = json_at(*part, "/time/end");
      // Text is forwarded once it has an end time, so partial updates stay out of the output. The
      // JSON number may be held as unsigned, signed or floating point, and a zero in any of these
      // counts as not ended.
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
  // The user name must match the one given to the server in its environment when it is spawned, or
  // every request fails to authenticate. The HTTP client is held by a shared pointer, so copies of
  // this struct use the same one.
  return OpencodeClient{.base_url = std::move(base_url),
                        .authorization = "Basic " + base64::encode("opencode:" + password),
                        .http = std::make_shared<http::AsyncHttpClient>(executor, std::move(config))};
}

http::Request opencode_request(const OpencodeClient& c, std::string method, const std::string& path,
                               const std::optional<json::Value>& body) {
  http::Request r{.url = c.base_url + path, .headers = {{"Authorization", c.authorization}}, .method = std::move(method)};
  if (body) {
    // The content type goes with the body: a request without one carries just the authorization
    // header.
    r.body = json::to_canonical(*body);
    r.headers.push_back({"Content-Type", "application/json"});
  }
  return r;
}

void TurnActivityQueue::push(TurnActivity activity) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(activity));
  }
  changed_.notify();
}

std::optional<TurnActivity> TurnActivityQueue::pop() {
  std::lock_guard lock(mutex_);
  if (items_.empty()) return std::nullopt;
  auto a = std::move(items_.front());
  items_.pop_front();
  return a;
}

asio::awaitable<TurnActivity> next_turn_activity(TurnActivityQueue& queue, TurnChannel* interrupts) {
  thread_local std::minstd_rand coin(std::random_device{}());
  auto executor = co_await asio::this_coro::executor;
  // The interrupt channel's wake pipe, watched through a descriptor of our own.
  std::optional<asio::posix::stream_descriptor> interrupt_pipe;
  for (;;) {
    auto listener = queue.listen(executor);
    const bool queue_first = !interrupts || coin() % 2 == 0;
    for (int look = 0; look < 2; ++look) {
      if ((look == 0) == queue_first) {
        if (auto a = queue.pop()) co_return std::move(*a);
      } else if (interrupts) {
        // Several requests taken together become one activity. They are taken before closed() is
        // tested, so an interrupt made just before the channel closed is still delivered.
        if (interrupts->take_interrupts() > 0) co_return TurnActivity{.kind = TurnActivity::Kind::interrupt};
        if (interrupts->closed()) co_return TurnActivity{.kind = TurnActivity::Kind::interrupts_closed};
      }
    }
    if (interrupts && !interrupt_pipe) {
      const int own = ::fcntl(interrupts->wake_fd(), F_DUPFD_CLOEXEC, 3);
      if (own >= 0) interrupt_pipe.emplace(executor, own);
    }
    if (!interrupt_pipe) {
      (void)co_await listener.wait();
      continue;
    }
    using namespace asio::experimental::awaitable_operators;
    boost::system::error_code ec;
    (void)co_await (listener.wait() || interrupt_pipe->async_wait(asio::posix::stream_descriptor::wait_read,
                                                                  asio::redirect_error(asio::use_awaitable, ec)));
  }
}

std::optional<json::Value> next_opencode_event(EventStreamDecoder& decoder) {
  while (!decoder.events.empty()) {
    auto text = std::move(decoder.events.front());
    decoder.events.pop_front();
    auto v = json::parse(text);
    if (v) return std::move(*v);
    opencode_log().debug("skipping a malformed opencode event", {kv("error", json::describe(text, v.error()))});
  }
  return std::nullopt;
}

asio::awaitable<OpencodeTurnStep> await_opencode_turn_step(EventStreamDecoder& decoder, TurnActivityQueue& queue, TurnChannel* interrupts) {
  using Kind = OpencodeTurnStep::Kind;
  for (;;) {
    if (auto event = next_opencode_event(decoder)) co_return OpencodeTurnStep{.kind = Kind::event, .event = std::move(*event)};
    auto a = co_await next_turn_activity(queue, interrupts);
    switch (a.kind) {
      case TurnActivity::Kind::chunk: push_event_bytes(decoder, a.text); break;
      case TurnActivity::Kind::subscribed:
        // An accepted subscription is no step of its own: the loop goes on until the first event
        // arrives.
        if (a.status >= 400)
          co_return OpencodeTurnStep{.kind = Kind::event,
                                     .failure = Error(http::status_text(a.status)).context("could not subscribe to opencode events")};
        break;
      case TurnActivity::Kind::stream_end: co_return OpencodeTurnStep{.kind = Kind::event};
      case TurnActivity::Kind::stream_failed:
        co_return OpencodeTurnStep{.kind = Kind::event, .failure = Error(a.text).context("the opencode event stream failed")};
      case TurnActivity::Kind::prompt_ok: co_return OpencodeTurnStep{.kind = Kind::prompt_reply};
      case TurnActivity::Kind::prompt_error: co_return OpencodeTurnStep{.kind = Kind::prompt_reply, .prompt_error = std::move(a.error)};
      case TurnActivity::Kind::prompt_failed: co_return OpencodeTurnStep{.kind = Kind::prompt_reply, .failure = Error(a.text)};
      case TurnActivity::Kind::interrupt: co_return OpencodeTurnStep{.kind = Kind::interrupt, .interrupt = true};
      case TurnActivity::Kind::interrupts_closed: co_return OpencodeTurnStep{.kind = Kind::interrupt, .interrupt = false};
    }
  }
}

asio::awaitable<Result<std::optional<json::Value>>> send_opencode_prompt(const OpencodeClient& client, const std::string& session_id,
                                                                         const json::Value& body) {
  // Three outcomes: an error when the request could not be made or completed, an empty optional
  // when the server accepted the prompt, and a JSON value when it answered with an error.
  auto id = check_opencode_id(session_id);
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto request = opencode_request(client, "POST", "/session/" + *id + "/message", body);
  http::BodySink sink;
  auto sending = client.http->send(std::move(request), sink);
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(Error(sent.error().error).context("the opencode prompt request failed"));
  if (sink.status >= 200 && sink.status < 300) co_return std::optional<json::Value>();
  if (auto v = json::parse(sink.body)) co_return std::optional<json::Value>(std::move(*v));
  // A body that is not JSON is wrapped in the name and data.message form that the other error
  // records use, so the turn can publish either kind alike.
  co_return std::optional<json::Value>(json::Value(json::Object{
      {"data", json::Object{{"message", fmt::format("opencode answered {}: {}", http::status_text(sink.status), sink.body)}}},
      {"name", "UnknownError"}}));
}

}  // namespace wendro::daemon::session
