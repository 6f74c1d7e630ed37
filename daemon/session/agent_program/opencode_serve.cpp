/*
 * Starts an "opencode serve" process on a loopback port and runs one turn against it over HTTP.
 * Spawning returns a back end at once, while a task on the loop reads the server's output for its
 * URL and then waits for the prompt. The turn opens or looks up a session, subscribes to the event
 * stream, and only then posts the prompt. Two spawned coroutines feed the stream and the prompt's
 * answer into one activity queue, which the turn drains together with interrupts. Shared pointers
 * tie the back end, the turn and the exit watcher together, and finishing the turn is the task's
 * last act.
 */
#include "daemon/session/agent_program/opencode_serve.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <random>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/output_pacing.hpp"
#include "daemon/session/session_events.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"
#include "util/http/body_sink.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/text/utf8.hpp"
#include "util/uuid.hpp"
#include "util/within.hpp"

namespace wendro::daemon::session {

namespace asio = boost::asio;

namespace {

const Log& opencode_log() {
  static const Log log("wendro_daemon::session::opencode_serve");
  return log;
}

// The two failure messages in scan_opencode_listen_url spell out this limit as 60 s, so they have
// to change along with it.
constexpr auto kListenWait = std::chrono::seconds(60);
constexpr auto kConnectTimeout = std::chrono::seconds(10);

std::int64_t now_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wendro::Clock::real().now_system().time_since_epoch()).count();
}

// Server JSON is not trusted to have any shape: a non-object yields null here instead of a failed
// lookup.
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
  // The length limit keeps the arithmetic small: five digits reach 99999 at most, and values such
  // as 65536 fail the range check below.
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
  // Works on whole lines only. Given "data: {" and then "}\n\n", the first call finds no newline
  // and keeps the bytes; the second completes the line, and the blank line after it queues "{}" as
  // an event.
  decoder.pending.append(chunk);
  std::size_t start = 0;
  for (;;) {
    auto nl = decoder.pending.find('\n', start);
    if (nl == std::string::npos) break;
    std::string line;
    // Invalid bytes are replaced instead of failing the stream. Decoding waits for the full line
    // so that a character cut by a chunk border is not mistaken for an invalid one.
    text::append_lossy_utf8(line, std::string_view(decoder.pending).substr(start, nl - start), false);
    start = nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) {
      // An event is released only by its blank line, so text still being collected when the stream
      // ends is never turned into one.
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

OpencodeOptions opencode_agent_options(const std::vector<std::string>& args) {
  OpencodeOptions o;
  auto after = [&](std::string_view flag) -> std::optional<std::string> {
    // The bound i + 1 keeps the read of the following argument inside the vector, also when args
    // is empty.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == flag) return args[i + 1];
    return std::nullopt;
  };
  if (auto model = after("--model")) {
    // Model names may contain slashes themselves, so just the first one separates the provider.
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
  // A provider without a model, or the reverse, is not sent. Each optional key appears only when
  // its flag was given.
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
  // Sent when a session is created. A resumed session is only looked up, so these rules are not
  // sent for it again.
  for (const char* permission : {"question", "plan_enter", "plan_exit"}) rules.push_back(opencode_deny_rule(permission));
  return json::Object{{"permission", std::move(rules)}};
}

bool is_opencode_id(std::string_view id) {
  // Applied to every id before it goes into a path, whether it came from the caller's resume id or
  // from the server's own answer.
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

// Made afresh for each spawned server, which receives it through its environment while the client
// sends it with each request.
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
  // Appended after the common fields, at the top level beside "error", so a reader can tell an
  // interrupted turn without parsing the error's name.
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
    // A null error is treated as no error, so the turn does not record a failure for it.
    if (!ours || !error || error->is_null()) return std::nullopt;
    return OpencodeSignal{OpencodeSignal::Kind::error, *error};
  }
  if (t == "session.status") {
    if (!ours) return std::nullopt;
    // Other status values yield no signal and leave the turn waiting; only busy and idle move it
    // on.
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
      // Pending and running states give no kind and fall through to the empty check below.
      if (status == "error" || status == "completed") kind = "tool_use";
    } else if (part_type == "text" || part_type == "reasoning") {
      const auto* end = json_at(*part, "/time/end");
      const bool ended = end && ((end->is_unsigned() && end->as_unsigned() != 0) || (end->is_signed() && end->as_signed() != 0) ||
                                 (end->is_float() && end->as_float() != 0));
      // The record's kind is the part's own type here, "text" or "reasoning", whereas the other
      // branches rename it, as with "tool" to "tool_use".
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
  // Only connecting is limited here. The event stream and the prompt request use the same client
  // and may last as long as the turn does.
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
    // Added only with a body, so the session lookup, the stream request and the abort go out
    // without a content type.
    r.headers.push_back({"Content-Type", "application/json"});
  }
  return r;
}

namespace {

// A finished HTTP exchange of whatever status. Callers judge the status, since a 404 can be an
// expected answer.
struct Answer {
  int status = 0;
  std::string body;
};
// Gathers the whole body in a sink before returning. The error side means that no answer was
// obtained; a 4xx or 5xx status arrives as a normal Answer.
asio::awaitable<std::expected<Answer, Error>> call(const OpencodeClient& c, http::Request request) {
  http::BodySink sink;
  auto sending = c.http->send(std::move(request), sink);
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent.error().error));
  co_return Answer{sink.status, std::move(sink.body)};
}

// Checks only that the body is JSON with a string id. Whether that id may go into a path is tested
// by run_opencode_turns.
Result<std::string> opencode_session_id(const std::string& body) {
  auto v = json::parse(body);
  if (!v) return failf("{}", json::describe(body, v.error()));
  const auto* id = member(*v, "id");
  if (!id || !id->is_string()) return fail("opencode did not return a session id");
  return id->as_string();
}

// Set once a prompt was offered or the back end closed: the turn waits for it on the loop.
struct PromptWake {
  // Never reset, so a turn that starts to wait after the wake sees it at once instead of needing a
  // second notice.
  std::atomic<bool> ready{false};
  async::ChangeSignal changed;
  void wake() {
    // Stored before the notice goes out, so a waiter that wakes and reads ready finds it true.
    ready.store(true);
    changed.notify();
  }
};

// Everything the turn needs from the spawn, moved into the server task and living in its frame.
// The channel and prompt_wake are also held by the back end, which is how a prompt, an interrupt
// or a close reaches the running turn. An empty resume_id asks for a new session.
struct OpencodeTurnRun {
  std::string password;
  OpencodeOptions options;
  std::optional<std::string> resume_id;
  std::shared_ptr<TurnChannel> channel;
  std::shared_ptr<PromptWake> prompt_wake;
  std::shared_ptr<ConversationSlot> conversation;
  SessionOutput output;
};

// Publishes once every reader that must see each line has room for it.
asio::awaitable<void> publish_opencode_event(const OpencodeTurnRun& run, json::Value event) {
  auto type = json_string_at(event, "/type");
  if (type && *type != "error" && *type != "wendro_result")
    if (auto sid = json_string_at(event, "/sessionID")) {
      // The lock covers just the assignment: its scope ends before the co_await below, so the
      // mutex is not held while the coroutine is suspended.
      std::lock_guard lock(run.conversation->mutex);
      run.conversation->id = std::string(*sid);
    }
  co_await async_wait_for_reliable_readers(*run.output.ring);
  publish_output_chunk(run.output, json::to_canonical(event));
}

std::string error_chain(const Error& e) { return e.to_string(); }

// Turns both kinds of failure into one error with the caller's wording as context. A missing
// answer is tested first, because there is no status to read then. For example, a 503 yields that
// status text under "could not create an opencode session".
Result<void> check_status(const std::expected<Answer, Error>& answer, std::string_view failure) {
  if (!answer) return std::unexpected(Error(answer.error()).context(std::string(failure)));
  if (answer->status >= 400) return std::unexpected(Error(http::status_text(answer->status)).context(std::string(failure)));
  return {};
}

}  // namespace

void TurnActivityQueue::push(TurnActivity activity) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(activity));
  }
  // Outside the lock on purpose: the reader woken by this goes on to take the same mutex in pop().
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
  // Without the random order, a busy stream looked at first on every pass could keep an interrupt
  // waiting indefinitely.
  thread_local std::minstd_rand coin(std::random_device{}());
  auto executor = co_await asio::this_coro::executor;
  // The interrupt channel's wake pipe, watched through a descriptor of our own.
  std::optional<asio::posix::stream_descriptor> interrupt_pipe;
  for (;;) {
    // The listener exists before the queue is examined, closing the gap in which a push could fall
    // between the last look and the wait.
    auto listener = queue.listen(executor);
    const bool queue_first = !interrupts || coin() % 2 == 0;
    for (int look = 0; look < 2; ++look) {
      if ((look == 0) == queue_first) {
        if (auto a = queue.pop()) co_return std::move(*a);
      } else if (interrupts) {
        // Pending requests are taken ahead of the closed test, so closing the channel does not
        // swallow an interrupt, and a count of two or more still gives one activity.
        if (interrupts->take_interrupts() > 0) co_return TurnActivity{.kind = TurnActivity::Kind::interrupt};
        if (interrupts->closed()) co_return TurnActivity{.kind = TurnActivity::Kind::interrupts_closed};
      }
    }
    if (interrupts && !interrupt_pipe) {
      // The duplicate belongs to this call and is closed with interrupt_pipe, leaving the
      // channel's descriptor open. It is made once, on the first pass that finds nothing to
      // return, and kept for later passes.
      const int own = ::fcntl(interrupts->wake_fd(), F_DUPFD_CLOEXEC, 3);
      if (own >= 0) interrupt_pipe.emplace(executor, own);
    }
    if (!interrupt_pipe) {
      (void)co_await listener.wait();
      continue;
    }
    using namespace asio::experimental::awaitable_operators;
    // Receives the pipe wait's error so that it does not surface as an exception; the value itself
    // is not examined.
    boost::system::error_code ec;
    (void)co_await (listener.wait() || interrupt_pipe->async_wait(asio::posix::stream_descriptor::wait_read,
                                                                  asio::redirect_error(asio::use_awaitable, ec)));
  }
}

std::optional<json::Value> next_opencode_event(EventStreamDecoder& decoder) {
  while (!decoder.events.empty()) {
    auto text = std::move(decoder.events.front());
    // Removed before the parse, so a malformed text is skipped and cannot stop the events behind
    // it.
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
    // The queue and the interrupts are consulted only when no decoded event is left. Events
    // therefore keep the order of the stream, and a chunk holding three of them yields three steps
    // before the next wait.
    if (auto event = next_opencode_event(decoder)) co_return OpencodeTurnStep{.kind = Kind::event, .event = std::move(*event)};
    auto a = co_await next_turn_activity(queue, interrupts);
    switch (a.kind) {
      case TurnActivity::Kind::chunk: push_event_bytes(decoder, a.text); break;
      case TurnActivity::Kind::subscribed:
        // A refused subscription ends the turn through an event step with a failure. An accepted
        // one produces no step, so the caller's next step is a real event or the end of the
        // stream.
        if (a.status >= 400)
          co_return OpencodeTurnStep{.kind = Kind::event,
                                     .failure = Error(http::status_text(a.status)).context("could not subscribe to opencode events")};
        break;
      // Neither event nor failure is set: this is how the caller recognises that the stream closed
      // by itself.
      case TurnActivity::Kind::stream_end: co_return OpencodeTurnStep{.kind = Kind::event};
      case TurnActivity::Kind::stream_failed:
        co_return OpencodeTurnStep{.kind = Kind::event, .failure = Error(a.text).context("the opencode event stream failed")};
      // The plain reply means the prompt was accepted. It does not end the turn, which waits for
      // the session to turn idle.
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
  // Refused before any request is built, so a bad id never reaches the server as part of a path.
  auto id = check_opencode_id(session_id);
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto request = opencode_request(client, "POST", "/session/" + *id + "/message", body);
  http::BodySink sink;
  auto sending = client.http->send(std::move(request), sink);
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(Error(sent.error().error).context("the opencode prompt request failed"));
  // Anything outside 200 to 299 is taken as the server's error, and its JSON body is passed on
  // unchanged as the value to publish.
  if (sink.status >= 200 && sink.status < 300) co_return std::optional<json::Value>();
  if (auto v = json::parse(sink.body)) co_return std::optional<json::Value>(std::move(*v));
  // Used when the body does not parse, so that the status and the raw text still reach the reader
  // in the usual error form.
  co_return std::optional<json::Value>(json::Value(json::Object{
      {"data", json::Object{{"message", fmt::format("opencode answered {}: {}", http::status_text(sink.status), sink.body)}}},
      {"name", "UnknownError"}}));
}

namespace {

// The event stream's answer and body, handed to the turn chunk by chunk. The next piece is read
// once the capture has room, so a slow capture holds the stream instead of the queue growing.
asio::awaitable<void> read_opencode_events(std::unique_ptr<http::HttpStream> stream, std::shared_ptr<TurnActivityQueue> queue,
                                           SessionOutput output) {
  auto head = co_await stream->head();
  // Tested after waiting and before pushing: the turn may have ended during the wait, and its
  // queue then takes nothing more from here.
  if (queue->cancelled()) co_return;
  if (!head) {
    queue->push({.kind = TurnActivity::Kind::stream_failed, .text = error_chain(head.error().error)});
    co_return;
  }
  // Pushed whatever the status is, so await_opencode_turn_step can turn a refusal into the turn's
  // failure.
  queue->push({.kind = TurnActivity::Kind::subscribed, .status = head->status});
  if (head->status >= 400) co_return;  // refused: the subscription answer says so
  for (;;) {
    co_await async_wait_for_reliable_readers(*output.ring);
    auto piece = co_await stream->next();
    if (queue->cancelled()) co_return;
    // The outer level tells a broken transfer from a good one; the inner optional is empty when
    // the body ended normally. The two become different activities, since only the first carries
    // an error text.
    if (!piece) {
      queue->push({.kind = TurnActivity::Kind::stream_failed, .text = error_chain(piece.error().error)});
      co_return;
    }
    if (!*piece) {
      queue->push({.kind = TurnActivity::Kind::stream_end});
      co_return;
    }
    queue->push({.kind = TurnActivity::Kind::chunk, .text = std::move(**piece)});
  }
}

asio::awaitable<void> post_opencode_prompt(OpencodeClient client, std::string session_id, json::Value body,
                                           std::shared_ptr<TurnActivityQueue> queue) {
  // The parameters are taken by value because this coroutine is spawned and runs beside the turn;
  // its frame holds its own copies for as long as the request lasts.
  auto sent = co_await send_opencode_prompt(client, session_id, body);
  if (queue->cancelled()) co_return;
  // Keeps the three outcomes apart: a request that failed ends the turn as a failure, while an
  // error the server answered with is published as an event.
  if (!sent) queue->push({.kind = TurnActivity::Kind::prompt_failed, .text = sent.error().to_string()});
  else if (!*sent) queue->push({.kind = TurnActivity::Kind::prompt_ok});
  else queue->push({.kind = TurnActivity::Kind::prompt_error, .error = std::move(**sent)});
}

// The turn: true when it ended normally or was interrupted, false when the server reported an
// error; failures are the run's own.
asio::awaitable<Result<bool>> run_opencode_turns(const OpencodeClient& client, OpencodeTurnRun& run) {
  // Goes through fixed stages: wait for the prompt, settle the session id, subscribe, post the
  // prompt, then act on steps until the session is idle. Each co_return before the subscription
  // leaves nothing running, and those after it rely on the Cancel guard to stop the spawned
  // readers.
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // Listening starts before ready is read; in the other order, a wake between the two would be
    // missed and the turn would sleep on.
    auto listener = run.prompt_wake->changed.listen(executor);
    if (run.prompt_wake->ready.load()) break;
    (void)co_await listener.wait();
  }
  // The prompt is there, or the channel closed: take() returns at once.
  auto prompt = run.channel->take();
  // Reached when the back end was closed without a prompt, since close() wakes this wait as well.
  if (!prompt) co_return fail("OpenCode prompt channel closed before the turn started");

  std::string session_id;
  // Without a resume id the server creates a session with the deny rules; otherwise the given one
  // is looked up first, so that a missing session is noticed before the prompt is sent.
  if (!run.resume_id) {
    auto creating = call(client, opencode_request(client, "POST", "/session", opencode_new_session_body()));
    auto created = co_await std::move(creating);
    if (auto r = check_status(created, "could not create an opencode session"); !r) co_return std::unexpected(std::move(r.error()));
    auto id = opencode_session_id(created->body);
    if (!id) co_return std::unexpected(std::move(id.error()));
    session_id = *id;
  } else {
    // Tested ahead of the lookup, because the id becomes part of that request's path.
    if (!is_opencode_id(*run.resume_id)) co_return failf("not an opencode id: {}", *run.resume_id);
    auto looking = call(client, opencode_request(client, "GET", "/session/" + *run.resume_id));
    auto found = co_await std::move(looking);
    // An unknown session is an expected outcome, not a failure of the run: it is reported as a
    // stderr line and the turn returns false, so no error event follows from the server task.
    if (found && found->status == 404) {
      co_await async_wait_for_reliable_readers(*run.output.ring);
      publish_output_chunk(run.output, json::to_canonical(json::Object{{"data", "Session not found"}, {"type", "stderr"}}));
      co_return false;
    }
    // Comes after the 404 case, which it would otherwise report as a failed lookup.
    if (auto r = check_status(found, "opencode session lookup failed"); !r) co_return std::unexpected(std::move(r.error()));
    auto id = opencode_session_id(found->body);
    if (!id) co_return std::unexpected(std::move(id.error()));
    // The id in the server's answer is the one used from here on, both in paths and when matching
    // events.
    session_id = *id;
  }
  // Covers both branches. The id of a new session has not been checked until now, and it goes into
  // the prompt and abort paths.
  if (!is_opencode_id(session_id)) co_return failf("not an opencode id: {}", session_id);

  // Shared because the two spawned coroutines may still hold it after this frame is gone.
  auto queue = std::make_shared<TurnActivityQueue>();
  // Whatever way the turn ends, the stream and the prompt request stop being read, and their
  // transfers end.
  struct Cancel {
    // Runs on each way out below, including the early failures. The queue is cancelled first, so a
    // reader that resumes because its transfer was cut finds cancelled() true and pushes nothing.
    std::shared_ptr<TurnActivityQueue> q;
    std::shared_ptr<http::AsyncHttpClient> http;
    ~Cancel() {
      q->cancel();
      http->cancel();
    }
  } cancel{queue, client.http};
  {
    auto request = opencode_request(client, "GET", "/event");
    request.headers.push_back({"Accept", "text/event-stream"});
    // The reader gets the shared queue and its own copy of the output, so it depends on no local
    // of this frame.
    spawn_logged(executor, "opencode event stream", read_opencode_events(client.http->open(std::move(request)), queue, run.output));
  }

  // Only this coroutine touches the decoder; the stream reader hands over raw chunks through the
  // queue.
  EventStreamDecoder decoder;
  // The first event only shows that the subscription is live, so no event of the turn is
  // missed; it is dropped unread. Interrupt requests wait in their channel meanwhile.
  auto first = co_await await_opencode_turn_step(decoder, *queue, nullptr);
  // With no prompt posted and no interrupt channel passed, the first step can only be an event
  // step: a failure, the end of the stream or a first event.
  if (first.failure) co_return std::unexpected(std::move(*first.failure));
  if (!first.event) co_return fail("opencode closed its event stream at once");

  // Spawned and not awaited, so that events are relayed while the request is still open; its
  // answer comes back as an activity.
  spawn_logged(executor, "opencode prompt", post_opencode_prompt(client, session_id, opencode_prompt_body(run.options, *prompt), queue));

  // An interrupt goes through interrupt_wanted, then abort_sent once busy_seen is true. abort_sent
  // changes how later errors and idle are read, and error_seen decides the result of a turn that
  // ends by itself.
  bool interrupts_open = true, busy_seen = false, interrupt_wanted = false, abort_sent = false, error_seen = false;
  for (;;) {
    // Once the channel is closed it is no longer passed in: closed() would stay true, and every
    // call could return at once with the same step.
    auto step = co_await await_opencode_turn_step(decoder, *queue, interrupts_open ? run.channel.get() : nullptr);
    if (step.failure) co_return std::unexpected(std::move(*step.failure));
    switch (step.kind) {
      case OpencodeTurnStep::Kind::prompt_reply:
        // After an abort the prompt's error is taken as its consequence and dropped; the turn then
        // ends on idle with the interrupted event. Without an abort the error is published and
        // ends the turn as unsuccessful.
        if (step.prompt_error && !abort_sent) {
          auto record = opencode_event_record("error", session_id, "error", std::move(*step.prompt_error));
          auto publishing = publish_opencode_event(run, std::move(record));
          co_await std::move(publishing);
          co_return false;
        }
        break;
      case OpencodeTurnStep::Kind::interrupt:
        // A closed channel only stops the watch for interrupts; the turn itself carries on.
        if (step.interrupt) interrupt_wanted = true;
        else interrupts_open = false;
        break;
      case OpencodeTurnStep::Kind::event: {
        // The turn normally ends on idle, so a stream that closes earlier leaves the outcome
        // unknown and counts as a failure.
        if (!step.event) co_return fail("opencode closed its event stream before the turn ended");
        auto signal = classify_opencode_event(*step.event, session_id);
        // Leaves the switch but not the loop pass, so the interrupt check at the bottom is still
        // made.
        if (!signal) break;
        switch (signal->kind) {
          case OpencodeSignal::Kind::forward: {
            auto publishing = publish_opencode_event(run, std::move(signal->payload));
            co_await std::move(publishing);
            break;
          }
          case OpencodeSignal::Kind::error: {
            // The abort's own error is dropped because the interrupted event published on idle
            // takes its place. Any other error is still published, even after an abort.
            if (abort_sent && is_message_aborted_error(signal->payload)) break;
            auto record = opencode_event_record("error", session_id, "error", signal->payload);
            auto publishing = publish_opencode_event(run, std::move(record));
            co_await std::move(publishing);
            // An error does not end the turn, so events that follow it are still relayed. Error
            // and then idle therefore returns false.
            error_seen = true;
            break;
          }
          case OpencodeSignal::Kind::permission: {
            // The id comes from the server's event and is about to enter a path, so it gets the
            // same check as a session id.
            const auto id = signal->payload.as_string();
            if (!is_opencode_id(id)) co_return failf("not an opencode id: {}", id);
            // Answered on the spot, with no user involved: the --auto argument grants this one
            // request, and without it the request is rejected.
            auto answering = call(client, opencode_request(client, "POST", "/permission/" + id + "/reply",
                                                           json::Object{{"reply", run.options.auto_approve ? "once" : "reject"}}));
            auto answered = co_await std::move(answering);
            if (!answered) co_return std::unexpected(Error(answered.error()).context("could not answer an opencode permission request"));
            if (answered->status >= 400) co_return fail("opencode refused the permission answer");
            break;
          }
          case OpencodeSignal::Kind::busy: busy_seen = true; break;
          case OpencodeSignal::Kind::idle:
            // Idle after an abort confirms that the session stopped. The interrupted event goes
            // out first, and the turn counts as ended normally.
            if (abort_sent) {
              auto record = opencode_interrupted_event(session_id);
              auto publishing = publish_opencode_event(run, std::move(record));
              co_await std::move(publishing);
              co_return true;
            }
            co_return !error_seen;
        }
        break;
      }
    }
    // An interrupt is held until the server reports the session busy, and sent once.
    if (interrupt_wanted && busy_seen && !abort_sent) {
      // Placed after the switch so that either order works: an interrupt that came early is sent
      // on the step that reports busy, and one that comes later is sent in its own step.
      auto aborting = call(client, opencode_request(client, "POST", "/session/" + session_id + "/abort"));
      auto aborted = co_await std::move(aborting);
      if (!aborted) co_return std::unexpected(Error(aborted.error()).context("could not interrupt the opencode turn"));
      if (aborted->status >= 400) co_return fail("opencode refused to interrupt the turn");
      // Set only after the server accepted the request, since from here on abort errors are
      // dropped and idle is read as an interruption.
      abort_sent = true;
    }
  }
}

}  // namespace

ServerOutputLines::ServerOutputLines(const asio::any_io_executor& executor, platform::UniqueFd fd) : stream_(executor) {
  boost::system::error_code ec;
  stream_.assign(fd.get(), ec);
  // Ownership passes to stream_ only if assign() succeeded; otherwise the UniqueFd keeps it. After
  // a failure stream_ is not open, and next() reports that the output cannot be read.
  if (!ec) fd.release();
  if (!ec) stream_.non_blocking(true, ec);
}

// Returns one line without its line ending, an empty optional at the end of the output, or a
// failure. Output of "a\r\nb" followed by the end gives "a", then "b", then the empty optional.
asio::awaitable<Result<std::optional<std::string>>> ServerOutputLines::next() {
  auto checked = [](std::string line) -> Result<std::optional<std::string>> {
    if (text::first_invalid_utf8(line) != std::string_view::npos) return fail("stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(line));
  };
  std::array<char, 8192> chunk;
  for (;;) {
    // Buffered lines are served before the limit, the end or another read is considered, since a
    // single read can bring in many lines.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      co_return checked(std::move(line));
    }
    // Reached only when the buffer holds no newline, so it bounds an unfinished line. Each read
    // adds at most 8192 bytes, which keeps the buffer from growing far past the limit.
    if (buffer_.size() > kMaxAgentLine) co_return failf("an output line longer than {} bytes", kMaxAgentLine);
    if (eof_) {
      if (buffer_.empty()) co_return std::optional<std::string>();
      // The last line may lack a newline. The exchange empties the buffer, so the call after this
      // one reports the end.
      co_return checked(std::exchange(buffer_, {}));
    }
    if (!stream_.is_open()) co_return fail("the output cannot be read");
    boost::system::error_code ec;
    const std::size_t n = co_await stream_.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) {
      // Goes round again instead of returning, so that text left in the buffer is handed out
      // first.
      eof_ = true;
      continue;
    }
    if (ec) co_return fail(ec.message());
    buffer_.append(chunk.data(), n);
  }
}

asio::awaitable<Result<std::string>> scan_opencode_listen_url(ServerOutputLines& lines, wendro::Clock::SteadyTime deadline) {
  for (;;) {
    // The time left is worked out anew for each line against a fixed deadline, so a server that
    // prints a lot cannot extend the wait: a line after 45 s leaves 15 s for the rest.
    const auto left = deadline - wendro::Clock::real().now_steady();
    if (left <= wendro::Clock::Duration::zero()) co_return fail("opencode serve did not start listening within 60 s");
    auto reading = within(left, lines.next());
    auto next = co_await std::move(reading);
    // Three nested levels are peeled off in order: the time limit, a read failure, and the end of
    // the output. Only past all three is there a line to parse.
    if (!next) co_return fail("opencode serve did not start listening within 60 s");
    if (!*next) co_return std::unexpected(std::move(next->error()));
    if (!**next) co_return fail("opencode serve exited before it started listening");
    // Lines without a usable URL are skipped, and the loop reads on.
    if (auto url = parse_opencode_listen_url(***next)) co_return *url;
  }
}

// Keeps emptying the pipe after the URL was found; a full pipe would block the server on its next
// write. Holding the lines by shared pointer keeps the reader and its buffer alive in this spawned
// task.
asio::awaitable<void> drain_opencode_output(std::shared_ptr<ServerOutputLines> lines) {
  for (;;) {
    auto next = co_await lines->next();
    if (!next || !*next) break;
    opencode_log().debug("opencode serve output", {kv("line", **next)});
  }
}

asio::awaitable<Result<std::string>> wait_opencode_listening(platform::UniqueFd out) {
  auto executor = co_await asio::this_coro::executor;
  auto lines = std::make_shared<ServerOutputLines>(executor, std::move(out));
  auto url = co_await scan_opencode_listen_url(*lines, wendro::Clock::real().now_steady() + kListenWait);
  // The same reader is handed on, so lines already buffered behind the URL are logged too. Without
  // a URL no drain starts, and the reader goes away with this frame.
  if (url) spawn_logged(executor, "opencode output", drain_opencode_output(std::move(lines)));
  co_return url;
}

void forward_opencode_stderr(platform::UniqueFd err, SessionOutput output, ProgramRuntime runtime) {
  forward_server_stderr(std::move(err), std::move(output), std::move(runtime));
}

std::optional<std::int32_t> stop_opencode_server(platform::Child& child) {
  // The server's whole process group goes with it.
  auto status = child.kill();
  // No exit code is given when the kill reports a failure; otherwise code and signal are folded
  // into one number.
  if (!status) return std::nullopt;
  return exit_code_of(status->code, status->signal);
}

void watch_opencode_exit(platform::Child child, std::shared_ptr<WakePipe> stop, std::shared_ptr<TurnDone> done,
                         std::shared_ptr<std::atomic<bool>> exited, ExitCompletion completion, ProgramRuntime runtime) {
  watch_server_exit(std::move(child), std::move(stop), std::move(done), std::move(exited), std::move(completion),
                    std::move(runtime));
}

std::string opencode_fallback_workload_name() {
  static std::atomic<std::uint64_t> counter{0};
  // The process id separates daemons running side by side, and the counter separates servers
  // within one. Counting starts at 1, so process 4242 first produces "opencode-chat-4242-1".
  return fmt::format("opencode-chat-{}-{}", ::getpid(), counter.fetch_add(1) + 1);
}

bool folder_outside_sandbox(const std::optional<std::string>& folder) {
  (void)folder;  // no sandbox containers are registered on this node
  return true;
}

namespace {

// Joins the two phases: the client can only be built once the server has printed its port. The run
// is taken by reference and belongs to opencode_server_task, whose frame outlives this one.
asio::awaitable<Result<bool>> run_opencode_server(platform::UniqueFd out, OpencodeTurnRun& run) {
  auto executor = co_await asio::this_coro::executor;
  auto listening = wait_opencode_listening(std::move(out));
  auto url = co_await std::move(listening);
  if (!url) co_return std::unexpected(std::move(url.error()));
  const OpencodeClient client = opencode_client(executor, *url, run.password);
  co_return co_await run_opencode_turns(client, run);
}

asio::awaitable<void> opencode_server_task(platform::UniqueFd out, OpencodeTurnRun run, std::shared_ptr<TurnDone> done) {
  auto serving = run_opencode_server(std::move(out), run);
  auto outcome = co_await std::move(serving);
  // Closed before the outcome is made known, so the channel is already shut when anyone learns
  // that the turn is over.
  run.channel->close();
  if (!outcome) {
    // Built by hand, without a session id or timestamp, because the run may have failed before
    // there was a session.
    json::Value line = json::Object{{"error", json::Object{{"data", json::Object{{"message", outcome.error().to_string()}}},
                                                           {"name", "UnknownError"}}},
                                    {"type", "error"}};
    auto publishing = publish_opencode_event(run, std::move(line));
    co_await std::move(publishing);
  }
  // Comes last, after the error line is published, so whoever waits for the turn finds its output
  // complete. A failed run counts as an unsuccessful turn.
  done->finish(outcome.value_or(false));
}

// The server back end, and the wake-up of a turn waiting on the loop for its prompt.
class OpencodeBackend final : public TurnBackend {
 public:
  OpencodeBackend(std::shared_ptr<TurnChannel> channel, std::shared_ptr<std::atomic<bool>> exited, std::shared_ptr<WakePipe> stop,
                  std::shared_ptr<PromptWake> prompt_wake)
      : server_(std::move(channel), std::move(exited), std::move(stop)), prompt_wake_(std::move(prompt_wake)) {}
  // The turn may still be waiting for its prompt when the back end is dropped; closing here wakes
  // it so that it can end.
  ~OpencodeBackend() override { close(); }
  void close() override {
    // Closed before the wake: the turn then finds no prompt in the channel and fails, instead of
    // waking to an open, empty one.
    server_.close();
    prompt_wake_->wake();
  }
  Result<void> send_turn(std::string prompt) override {
    auto offered = server_.send_turn(std::move(prompt));
    // The wake follows the offer, since the turn takes the prompt as soon as it sees ready. A
    // refused prompt wakes nobody, and the refusal goes back to the caller.
    if (offered) prompt_wake_->wake();
    return offered;
  }
  bool exited() const override { return server_.exited(); }
  Result<void> interrupt() override { return server_.interrupt(); }

 private:
  // Does the actual work of the interface; this class adds only the wake-up on send_turn and
  // close.
  ServerBackend server_;
  std::shared_ptr<PromptWake> prompt_wake_;
};

}  // namespace

Result<std::shared_ptr<TurnBackend>> spawn_opencode_server_backend(OpencodeSpawnRequest request) {
  // Everything after the spawn runs as tasks on this loop, so its absence is reported before a
  // process is started.
  if (!request.loop) return fail("internal error: an agent program needs the daemon's loop");
  const std::string password = opencode_server_password();
  // Port 0 lets the system pick a free port, which is why the URL has to be read from the server's
  // output. Standard input is not piped, as the prompt travels over HTTP. The workload name comes
  // from WORKLOAD_ID, then SESSION_ID, then the fallback. The fallback is evaluated even when it
  // is not used, so its counter advances on each spawn.
  ServerSpawn spawn{.program = request.program,
                    .args = {"serve", "--port", "0", "--hostname", "127.0.0.1"},
                    .working_dir = request.working_dir,
                    .env = request.env,
                    .extra_env = {{"OPENCODE_SERVER_USERNAME", "opencode"}, {"OPENCODE_SERVER_PASSWORD", password}},
                    .unset_env = {"CLAUDECODE"},
                    .run_as_user = request.run_as_user,
                    .pipe_stdin = false,
                    .workload = session_env_value(request.env, "WORKLOAD_ID")
                                    .value_or(session_env_value(request.env, "SESSION_ID").value_or(opencode_fallback_workload_name())),
                    .spawn_error = fmt::format("failed to spawn opencode CLI ({}). Is it installed and in PATH? Install via: npm "
                                               "install -g opencode-ai",
                                               request.program),
                    .log_target = "wendro_daemon::session::opencode_serve",
                    .log_message = "spawning opencode serve"};
  auto child = spawn_server_child(spawn);
  if (!child) return std::unexpected(std::move(child.error()));
  // These objects are shared between the turn task, the exit watcher and the returned back end, so
  // none of them depends on another's lifetime.
  auto channel = std::make_shared<TurnChannel>("opencode server");
  auto exited = std::make_shared<std::atomic<bool>>(false);
  auto stop = std::make_shared<WakePipe>();
  auto done = std::make_shared<TurnDone>();
  auto prompt_wake = std::make_shared<PromptWake>();
  // Takes the same password that went into the server's environment. The shared pointers are
  // copied here, as the back end and the watcher below still need theirs.
  OpencodeTurnRun run{.password = password,
                      .options = opencode_agent_options(request.extra_args),
                      .resume_id = request.resume_id,
                      .channel = channel,
                      .prompt_wake = prompt_wake,
                      .conversation = request.conversation,
                      .output = request.output};
  // The turn, its event stream and its prompt share one strand.
  spawn_logged(asio::make_strand(request.loop), "opencode server", opencode_server_task(std::move(child->out), std::move(run), done));
  const ProgramRuntime runtime{.loop = request.loop, .blocking = request.blocking};
  forward_opencode_stderr(std::move(child->err), request.output, runtime);
  // The child handle moves to the watcher, which also gets the completion; from here on a stop
  // request reaches the process through the stop pipe.
  watch_opencode_exit(std::move(child->child), stop, done, exited, std::move(request.completion), runtime);
  // Returned while the server may still be starting. Later failures, such as a server that never
  // listens, show up as an error event and an unsuccessful turn, not in this result.
  return std::shared_ptr<TurnBackend>(
      std::make_shared<OpencodeBackend>(std::move(channel), std::move(exited), std::move(stop), std::move(prompt_wake)));
}

}  // namespace wendro::daemon::session
