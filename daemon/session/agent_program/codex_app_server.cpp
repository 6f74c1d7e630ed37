/*
 * Runs the Codex app-server as a child process and exchanges one JSON message per line with it
 * over its pipes. Listings take a blocking path: spawn, handshake, page through the answers, stop,
 * under one read deadline. A chat turn runs as a coroutine that shakes hands (id 1), opens the
 * thread (2), takes the prompt, starts the turn (3), asks for rate limits (4) and then reads until
 * the turn completes. TurnChannel brings the prompt and interrupts in, events leave through the
 * session output, and TurnDone carries the outcome to the exit watcher.
 */
#include "daemon/session/agent_program/codex_app_server.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/core/run_as_helper.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/output_pacing.hpp"
#include "util/clock.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/platform/process.hpp"
#include "util/platform/program_lookup.hpp"
#include "util/text/ascii.hpp"
#include "util/version.hpp"

namespace wendro::daemon::session {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

namespace {

const Log& codex_log() {
  static const Log log("wendro_daemon::session::codex_app_server");
  return log;
}

// Lets the code below look up members of replies whose shape is not known yet: null stands both
// for a non-object and for an absent key.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// Used for message ids as well as counts, so an id sent as text, such as "3", does not match
// request 3.
std::optional<std::uint64_t> whole_number(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_unsigned()) return v->as_unsigned();
  return std::nullopt;
}

// Works byte by byte on ASCII capitals: "agentMessage" becomes "agent_message", the spelling
// item_delta_event's callers already use. Consecutive capitals are split, so "ID" would give
// "_i_d".
std::string camel_to_snake(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// Keeps an existing member's position and changes only its value; a new key goes to the end. The
// linear search assumes small objects.
void set_member(json::Object& object, std::string_view key, json::Value value) {
  for (auto& m : object)
    if (m.key == key) {
      m.value = std::move(value);
      return;
    }
  object.push_back({std::string(key), std::move(value)});
}

// Carries just the added text, not the item so far, so a reader has to append deltas by item id in
// the order they arrive.
std::optional<json::Value> item_delta_event(const json::Value& params, std::string_view kind) {
  const auto* id = member(params, "itemId");
  const auto* delta = member(params, "delta");
  if (!id || !id->is_string() || !delta || !delta->is_string()) return std::nullopt;
  return json::Value(json::Object{{"item", json::Object{{"delta", *delta}, {"id", *id}, {"type", std::string(kind)}}},
                                  {"type", "item.updated"}});
}

// Gives nothing without a numeric usedPercent, and the caller then leaves the whole window out of
// the record.
std::optional<json::Value> window_object(const json::Value* source) {
  if (!source) return std::nullopt;
  const auto* used = member(*source, "usedPercent");
  if (!used || !used->is_number()) return std::nullopt;
  // The share may arrive as 12, 12.5 or a negative number, which the parser holds in three
  // different types; all become a double so that readers see one.
  double percent = used->is_float() ? used->as_float() : used->is_unsigned() ? static_cast<double>(used->as_unsigned())
                                                                             : static_cast<double>(used->as_signed());
  json::Object w{{"used_percent", percent}};
  if (auto minutes = whole_number(member(*source, "windowDurationMins"))) w.push_back({"window_minutes", *minutes});
  if (const auto* resets = member(*source, "resetsAt")) {
    // The signed case is tested first and taken as it is. An unsigned one is converted only if it
    // fits, so an oversized time is omitted instead of wrapping.
    if (resets->is_signed()) w.push_back({"resets_at", resets->as_signed()});
    else if (resets->is_unsigned() && resets->as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX))
      w.push_back({"resets_at", static_cast<std::int64_t>(resets->as_unsigned())});
  }
  return json::Value(std::move(w));
}

// The text of an "error" notification: "/error/message" when it resolves (it must be text, even
// when a plain "message" would be), else "message".
std::optional<std::string> error_text(const json::Value& params) {
  if (const auto* at = json_at(params, "/error/message")) {
    if (at->is_string()) return at->as_string();
    return std::nullopt;
  }
  const auto* m = member(params, "message");
  if (m && m->is_string()) return m->as_string();
  return std::nullopt;
}

// Relies on the turn/plan/updated branch having checked that "plan" is an array. A step without
// text is skipped, and the remaining ones keep their order.
json::Value todo_list_item(const json::Value& params) {
  json::Array items;
  for (const auto& entry : member(params, "plan")->as_array()) {
    const auto* step = member(entry, "step");
    if (!step || !step->is_string()) continue;
    const auto* status = member(entry, "status");
    std::string state = "pending";
    if (status && status->is_string()) {
      if (status->as_string() == "inProgress") state = "in_progress";
      else if (status->as_string() == "completed") state = "completed";
    }
    // "completed" repeats what the status says as a flag: an inProgress step gives completed false
    // and status "in_progress".
    items.push_back(json::Object{{"completed", state == "completed"}, {"status", state}, {"text", *step}});
  }
  const auto* turn = member(params, "turnId");
  json::Object item{{"id", "plan:" + (turn && turn->is_string() ? turn->as_string() : std::string())},
                    {"items", std::move(items)},
                    {"type", "todo_list"}};
  // An explanation of nothing but white space is left out; otherwise it is copied untrimmed.
  if (const auto* why = member(params, "explanation"); why && why->is_string() && !text::trim_space(why->as_string()).empty())
    item.push_back({"explanation", *why});
  return json::Value(std::move(item));
}

Translation turn_completed(const json::Value& params) {
  // Without a turn the lookups run on null, and the result is a failure rather than a turn left
  // hanging.
  const json::Value null_turn;
  const auto* turn_ptr = member(params, "turn");
  const json::Value& turn = turn_ptr ? *turn_ptr : null_turn;
  const auto* status = member(turn, "status");
  if (status && status->is_string() && (status->as_string() == "completed" || status->as_string() == "interrupted")) {
    // An interrupted turn counts as ended, not failed, and differs from a completed one only by
    // the extra "interrupted" member.
    json::Object event{{"type", "turn.completed"}, {"usage", json::Object{}}};
    if (status->as_string() == "interrupted") event.push_back({"interrupted", true});
    return {json::Value(std::move(event)), TurnOutcome::ended};
  }
  const std::string status_text = status && status->is_string() ? status->as_string() : "failed";
  // The default names the status, so a status of "cancelled" with no error text gives "Codex turn
  // cancelled". A message found below replaces it.
  std::string message = "Codex turn " + status_text;
  if (const auto* at = json_at(turn, "/error/message")) {
    if (at->is_string()) message = at->as_string();
  } else if (const auto* m = member(turn, "message"); m && m->is_string()) {
    message = m->as_string();
  }
  return {json::Value(json::Object{{"error", json::Object{{"message", message}}}, {"type", "turn.failed"}}), TurnOutcome::failed};
}

}  // namespace

// ---- The link

std::string app_server_message_line(const json::Value& message) { return json::to_canonical(message) + "\n"; }

Result<void> write_app_server_message(int fd, const json::Value& message) {
  // The trailing newline ends the message for the reader at the other end, so the line has to go
  // out whole; a partial write followed by another message would merge the two.
  const std::string line = app_server_message_line(message);
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = platform::write_no_sigpipe(fd, rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // A write that takes nothing without an error would repeat forever, so it is treated as a
    // failure.
    if (n == 0) return fail("failed to write whole buffer");
    if (errno == EINTR) continue;
    // A full pipe is waited on for up to a second at a time. The result of poll is ignored because
    // the next write shows whether there is room or the pipe has failed.
    if (errno == EAGAIN) {
      struct pollfd p{fd, POLLOUT, 0};
      (void)::poll(&p, 1, 1000);
      continue;
    }
    return fail(std::strerror(errno));
  }
  return {};
}

namespace {

// What a line read while waiting for the answer to `id` means: the answer or its failure, or
// nothing (the line is skipped and the next one read).
std::optional<Result<json::Value>> answer_in(const FdLineReader::Next& next, std::uint64_t id) {
  // End, timeout and error finish the wait with a failure, since no answer can follow. For an
  // error the reader has put its text in the line.
  if (next.status == FdLineReader::Status::end) return failf("Codex app-server exited while waiting for request {}", id);
  if (next.status == FdLineReader::Status::timeout) return fail(std::string(kAppServerTimedOut));
  if (next.status == FdLineReader::Status::error) return fail(next.line);
  if (next.status != FdLineReader::Status::line) return std::nullopt;
  auto value = json::parse(next.line);
  // Lines that are not JSON objects are skipped, and so below are messages with another id.
  // Notifications that arrive during a wait are therefore dropped, not queued.
  if (!value || !value->is_object()) return std::nullopt;
  auto got = whole_number(value->find("id"));
  if (!got || *got != id) return std::nullopt;
  // An "error" member decides the matter even if a "result" is present too.
  if (const auto* error = value->find("error")) {
    const auto* message = member(*error, "message");
    return failf("Codex app-server request failed: {}",
                 message && message->is_string() ? message->as_string() : std::string("unknown app-server error"));
  }
  const auto* result = value->find("result");
  // An answer without a result is a success holding null, so callers must probe the value before
  // using it.
  return result ? *result : json::Value();
}

}  // namespace

// Blocks the calling thread until the answer comes or the reader reports an end, an error or its
// deadline. The loop has no limit of its own.
Result<json::Value> await_app_server_response(FdLineReader& reader, std::uint64_t id) {
  for (;;) {
    if (auto answer = answer_in(reader.next(), id)) return std::move(*answer);
  }
}

// The coroutine form of the blocking writer. It holds `message` by reference across suspensions,
// which is why its callers pass named locals that outlive the await.
asio::awaitable<Result<void>> async_write_app_server_message(Descriptor& in, const json::Value& message) {
  // The text lives in the coroutine's frame, so `rest` stays valid while the write is suspended.
  const std::string line = app_server_message_line(message);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = platform::write_no_sigpipe(in.native_handle(), rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) co_return fail("failed to write whole buffer");
    if (errno == EINTR) continue;
    if (errno != EAGAIN) co_return fail(std::strerror(errno));
    boost::system::error_code ec;
    // A full pipe suspends this task and leaves the loop free for others. redirect_error puts a
    // failed wait into `ec`, so it comes back as a Result and not as an exception.
    co_await in.async_wait(Descriptor::wait_write, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec.message());
  }
  co_return Result<void>{};
}

asio::awaitable<Result<json::Value>> async_await_app_server_response(AsyncLineReader& reader, std::uint64_t id) {
  for (;;) {
    // Waits without a wake channel, so interrupts that arrive before the turn has started are not
    // looked at here.
    const auto next = co_await reader.next();
    if (auto answer = answer_in(next, id)) co_return std::move(*answer);
  }
}

json::Value initialize_request() {
  // Id 1 belongs to the handshake; later requests on the same pipes start at 2.
  return json::Object{
      {"id", std::uint64_t{1}},
      {"method", "initialize"},
      {"params", json::Object{{"capabilities", json::Object{{"experimentalApi", true}}},
                              {"clientInfo", json::Object{{"name", "wendro"}, {"title", "Wendro"}, {"version", std::string(kVersion)}}}}}};
}

// The three steps must keep their order: the request, its answer, then the "initialized"
// notification. That last message has no id, so no answer is awaited, and the answer to the first
// is checked only for success.
Result<void> initialize_app_server(int fd, FdLineReader& reader) {
  if (auto r = write_app_server_message(fd, initialize_request()); !r) return r;
  if (auto r = await_app_server_response(reader, 1); !r) return std::unexpected(std::move(r.error()));
  return write_app_server_message(fd, json::Object{{"method", "initialized"}, {"params", json::Object{}}});
}

// ---- Translation

std::optional<json::Value> convert_app_server_item(const json::Value& item) {
  const auto* type = member(item, "type");
  // Hook prompts and the user's own messages give no event. An item that gets past this line has a
  // text type and is therefore an object, as the copy below requires.
  if (!type || !type->is_string() || type->as_string() == "hookPrompt" || type->as_string() == "userMessage") return std::nullopt;
  json::Object out = item.as_object();
  const std::string kind = camel_to_snake(type->as_string());
  set_member(out, "type", kind);
  for (auto [from, to] : {std::pair{"aggregatedOutput", "aggregated_output"}, {"exitCode", "exit_code"}, {"durationMs", "duration_ms"}}) {
    // For durationMs 850 the member is removed and duration_ms 850 is set. The break is required,
    // as `it` is no longer valid after the erase.
    for (auto it = out.begin(); it != out.end(); ++it)
      if (it->key == from) {
        auto value = std::move(it->value);
        out.erase(it);
        set_member(out, to, std::move(value));
        break;
      }
  }
  if (kind == "reasoning") {
    // Joins the strings of "summary" and then "content" with newlines: ["a", "b"] and ["c"] give
    // "a\nb\nc". Entries that are not strings are passed over.
    std::string joined;
    // A separate flag is needed because a first entry may be empty: ["", "x"] gives "\nx", and a
    // lone empty string still sets "text".
    bool any = false;
    for (const char* key : {"summary", "content"})
      if (const auto* list = member(item, key); list && list->is_array())
        for (const auto& e : list->as_array())
          if (e.is_string()) {
            if (any) joined += '\n';
            joined += e.as_string();
            any = true;
          }
    if (any) set_member(out, "text", joined);
  }
  return json::Value(std::move(out));
}

json::Value codex_token_usage(const json::Value& breakdown) {
  // Reading a bad or absent count as 0 keeps the record's shape fixed, so readers need not test
  // for each key.
  auto count = [&](std::string_view key) { return whole_number(member(breakdown, key)).value_or(0); };
  return json::Object{{"cached_input_tokens", count("cachedInputTokens")}, {"input_tokens", count("inputTokens")},
                      {"output_tokens", count("outputTokens")},        {"reasoning_output_tokens", count("reasoningOutputTokens")},
                      {"total_tokens", count("totalTokens")}};
}

std::optional<json::Value> codex_rate_limits_event(const json::Value& rate_limits) {
  json::Object record;
  for (const char* key : {"primary", "secondary"})
    if (auto w = window_object(member(rate_limits, key))) record.push_back({key, std::move(*w)});
  if (const auto* credits = member(rate_limits, "credits"); credits && credits->is_object()) {
    const auto* has = member(*credits, "hasCredits");
    const auto* unlimited = member(*credits, "unlimited");
    const auto* balance = member(*credits, "balance");
    // A missing flag reads as false, while a missing balance stays visible as null, which differs
    // from a balance of zero.
    record.push_back({"credits", json::Object{{"balance", balance ? *balance : json::Value()},
                                              {"has_credits", has && has->is_bool() && has->as_bool()},
                                              {"unlimited", unlimited && unlimited->is_bool() && unlimited->as_bool()}}});
  }
  if (const auto* plan = member(rate_limits, "planType"); plan && plan->is_string()) record.push_back({"plan_type", *plan});
  if (const auto* reached = member(rate_limits, "rateLimitReachedType"); reached && reached->is_string())
    record.push_back({"limit_reached", *reached});
  // Nothing recognised means no event; the turn loop logs that case for the answer to its own
  // request.
  if (record.empty()) return std::nullopt;
  return json::Value(json::Object{{"rate_limits", std::move(record)}, {"type", "rate_limits"}});
}

json::Value item_started_event(json::Value item) { return json::Object{{"item", std::move(item)}, {"type", "item.started"}}; }
json::Value item_completed_event(json::Value item) { return json::Object{{"item", std::move(item)}, {"type", "item.completed"}}; }

Translation translate_app_server_notification(std::string_view method, const json::Value& params) {
  // Returned for unknown methods and for known ones whose params lack what the event needs, so a
  // new kind of notification is ignored rather than ending the turn.
  Translation none;
  if (method == "error") {
    auto text = error_text(params);
    if (!text) return none;
    return {json::Value(json::Object{{"data", *text}, {"type", "stderr"}}), TurnOutcome::running};
  }
  if (method == "item/started" || method == "item/completed") {
    const auto* item = member(params, "item");
    if (!item) return none;
    auto converted = convert_app_server_item(*item);
    if (!converted) return none;
    return {method == "item/started" ? item_started_event(std::move(*converted)) : item_completed_event(std::move(*converted)),
            TurnOutcome::running};
  }
  // Malformed params make item_delta_event give nothing, and the result then holds no event but
  // still says running.
  if (method == "item/agentMessage/delta") return {item_delta_event(params, "agent_message"), TurnOutcome::running};
  if (method == "item/reasoning/summaryTextDelta") return {item_delta_event(params, "reasoning"), TurnOutcome::running};
  if (method == "turn/plan/updated") {
    const auto* plan = member(params, "plan");
    if (!plan || !plan->is_array()) return none;
    return {item_completed_event(todo_list_item(params)), TurnOutcome::running};
  }
  if (method == "thread/tokenUsage/updated") {
    const auto* usage = member(params, "tokenUsage");
    // `usage` is known to be non-null after the check on `total`, because `total` is null whenever
    // `usage` is; the lookups that follow rely on it.
    const auto* total = usage ? member(*usage, "total") : nullptr;
    if (!total) return none;
    const auto* window = member(*usage, "modelContextWindow");
    json::Object info{{"model_context_window", window ? *window : json::Value()}, {"total_token_usage", codex_token_usage(*total)}};
    if (const auto* last = member(*usage, "last")) info.push_back({"last_token_usage", codex_token_usage(*last)});
    return {json::Value(json::Object{{"info", std::move(info)}, {"type", "token_count"}}), TurnOutcome::running};
  }
  if (method == "account/rateLimits/updated") {
    const auto* limits = member(params, "rateLimits");
    if (!limits) return none;
    return {codex_rate_limits_event(*limits), TurnOutcome::running};
  }
  if (method == "turn/completed") return turn_completed(params);
  return none;
}

// ---- Requests

std::vector<std::string> app_server_config_args(const std::vector<std::string>& args) {
  // Only these flags reach the child's command line. Both elements of a pair are kept together, so
  // {"--enable", "x", "--sandbox", "s"} leaves {"--enable", "x"}.
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "-c" || a == "--config" || a == "--enable" || a == "--disable" || a == "--code-mode-host") {
      // A flag that ends the list without a value is dropped, so it cannot swallow or break what
      // follows on the final command line.
      if (i + 1 < args.size()) {
        kept.push_back(a);
        kept.push_back(args[++i]);
      }
    } else if (a == "--strict-config") {
      kept.push_back(a);
    }
  }
  return kept;
}

json::Value codex_thread_params(const std::vector<std::string>& args, const std::string& working_dir) {
  // The folder is always given, the model and sandbox only when the arguments name them.
  json::Object params{{"cwd", working_dir}};
  auto after = [&](std::string_view flag) -> std::optional<std::string> {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == flag) return args[i + 1];
    return std::nullopt;
  };
  if (auto model = after("--model")) params.push_back({"model", *model});
  if (auto sandbox = after("--sandbox")) params.push_back({"sandbox", *sandbox});
  return json::Value(std::move(params));
}

json::Value codex_thread_request(const std::optional<std::string>& resume_id, const json::Value& thread_params) {
  if (!resume_id) return json::Object{{"id", std::uint64_t{2}}, {"method", "thread/start"}, {"params", thread_params}};
  // A resumed thread is asked for without its past turns; the turns are listed separately by
  // list_codex_turns.
  json::Object params{{"excludeTurns", true}, {"threadId", *resume_id}};
  for (const auto& m : thread_params.as_object()) set_member(params, m.key, m.value);
  return json::Object{{"id", std::uint64_t{2}}, {"method", "thread/resume"}, {"params", std::move(params)}};
}

json::Value codex_turn_request(const std::string& thread_id, const std::string& prompt) {
  // The comparison uses the trimmed prompt, but an ordinary turn sends the prompt as typed, spaces
  // included.
  if (text::trim_space(prompt) == "/compact")
    return json::Object{{"id", std::uint64_t{3}}, {"method", "thread/compact/start"}, {"params", json::Object{{"threadId", thread_id}}}};
  return json::Object{{"id", std::uint64_t{3}},
                      {"method", "turn/start"},
                      {"params", json::Object{{"input", json::Array{json::Object{{"text", prompt}, {"type", "text"}}}},
                                              {"threadId", thread_id}}}};
}

json::Value codex_server_reply(const json::Value& id, const json::Value* method) {
  const std::string name = method && method->is_string() ? method->as_string() : std::string();
  // The reply has to reuse the server's id so that the server can match it. Both kinds of approval
  // are refused, and a method that is absent or not text ends up in the error with an empty name.
  if (name == "item/commandExecution/requestApproval" || name == "item/fileChange/requestApproval")
    return json::Object{{"id", id}, {"result", json::Object{{"decision", "decline"}}}};
  return json::Object{{"error", json::Object{{"code", std::int64_t{-32601}}, {"message", "unsupported app-server request: " + name}}},
                      {"id", id}};
}

std::string codex_chat_tag() {
  // A function-local static, so the count runs across all sessions in the process and starts at 1.
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format("codex-chat-{}-{}", ::getpid(), counter.fetch_add(1) + 1);
}

namespace {

// What the turn task owns while it runs. The pipes belong to it alone, whereas the channel is
// shared with the backend that the session holds and the conversation slot with whoever made the
// request.
struct CodexTurnRun {
  platform::UniqueFd in, out;
  std::optional<std::string> resume_id;
  json::Value thread_params;
  std::shared_ptr<TurnChannel> channel;
  std::shared_ptr<ConversationSlot> conversation;
  SessionOutput output;
};

// Publishes one event once no reader that must see every line is a ring's budget behind.
asio::awaitable<void> publish_event(const SessionOutput& output, const json::Value& event) {
  // The text is made before the wait, so the order is serialise, wait, publish. Publishing first
  // would let output run ahead of the readers this wait is for.
  std::string text = json::to_canonical(event);
  co_await async_wait_for_reliable_readers(*output.ring);
  publish_output_chunk(output, std::move(text));
}

// The child's two pipes, on the task's loop; closed when the turn's run ends.
struct CodexLink {
  Descriptor in;
  AsyncLineReader reader;
};

asio::awaitable<Result<void>> initialize_link(CodexLink& link) {
  // The messages are named locals because the writer keeps a reference to them while it is
  // suspended.
  const json::Value hello = initialize_request();
  auto written = co_await async_write_app_server_message(link.in, hello);
  if (!written) co_return written;
  // "initialized" may go out only after the answer to request 1, so a refused handshake stops here
  // and the thread is never asked for.
  auto answer = co_await async_await_app_server_response(link.reader, 1);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  const json::Value initialized = json::Object{{"method", "initialized"}, {"params", json::Object{}}};
  co_return co_await async_write_app_server_message(link.in, initialized);
}

// The turn: true when it completed or was interrupted, false when it failed.
asio::awaitable<Result<bool>> run_codex_turns(CodexTurnRun& run) {
  auto executor = co_await asio::this_coro::executor;
  std::string why;
  auto in = descriptor_on_loop(executor, std::move(run.in), why);
  if (!in) co_return fail(why);
  // From here both pipe ends belong to this coroutine's frame, so whichever co_return is taken
  // closes them.
  CodexLink link{.in = std::move(*in), .reader = AsyncLineReader(executor, std::move(run.out))};
  auto ready = co_await initialize_link(link);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  const json::Value open_thread = codex_thread_request(run.resume_id, run.thread_params);
  auto asked = co_await async_write_app_server_message(link.in, open_thread);
  if (!asked) co_return std::unexpected(std::move(asked.error()));
  // Thread events sent before this answer are skipped by the wait; the session learns of the
  // thread from the event published below.
  auto thread = co_await async_await_app_server_response(link.reader, 2);
  if (!thread) co_return std::unexpected(std::move(thread.error()));
  // Later requests name the thread by this id, so its absence ends the run even though the request
  // itself succeeded.
  auto thread_id_text = json_string_at(*thread, "/thread/id");
  if (!thread_id_text) co_return fail("Codex app-server did not return a thread id");
  const std::string thread_id(*thread_id_text);
  {
    // The lock covers just the assignment and is released before the next co_await. Holding a
    // mutex across a suspension could block other users of the slot for as long as the task
    // sleeps.
    std::lock_guard lock(run.conversation->mutex);
    run.conversation->id = thread_id;
  }
  const json::Value started_event = json::Object{{"thread_id", thread_id}, {"type", "thread.started"}};
  co_await publish_event(run.output, started_event);

  // The prompt is taken only once the thread is open, so the child can be started and made ready
  // before there is one. A channel closed in the meantime gives nothing, and the run fails here.
  auto prompt = co_await run.channel->async_take();
  if (!prompt) co_return fail("Codex prompt channel closed before the turn started");
  const json::Value turn_request = codex_turn_request(thread_id, *prompt);
  auto sent = co_await async_write_app_server_message(link.in, turn_request);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto started = co_await async_await_app_server_response(link.reader, 3);
  if (!started) co_return std::unexpected(std::move(started.error()));
  // Needed only for interrupting. An answer without a turn id leaves it empty, and a later
  // turn/started can still fill it in.
  std::optional<std::string> turn_id;
  if (auto id = json_string_at(*started, "/turn/id")) turn_id = std::string(*id);
  const json::Value limits_request = json::Object{{"id", std::uint64_t{4}}, {"method", "account/rateLimits/read"}};
  // The answer is not awaited here, because a wait would skip the turn's notifications; the loop
  // below picks it out by id 4. A failed write is just logged, as the turn does not depend on the
  // limits.
  auto limits_asked = co_await async_write_app_server_message(link.in, limits_request);
  if (!limits_asked) codex_log().debug("could not request Codex rate limits", {kv("error", limits_asked.error().to_string())});

  // A borrowed pointer, kept valid by run.channel. Setting it to null later makes the reader wait
  // for lines alone.
  const TurnChannel* wake = run.channel.get();
  for (;;) {
    auto next = co_await link.reader.next(wake);
    switch (next.status) {
      case FdLineReader::Status::end: co_return fail("Codex app-server stopped before completing the turn");
      case FdLineReader::Status::error:
      case FdLineReader::Status::timeout: co_return fail(next.line);
      case FdLineReader::Status::woken: {
        // One wake can stand for several interrupts, so the whole count is taken and one request
        // is sent for each.
        const int interrupts = run.channel->take_interrupts();
        // A stopped session: the exit watcher ends the child, which ends the reads.
        if (run.channel->closed()) wake = nullptr;
        for (int i = 0; i < interrupts; ++i) {
          // Without a turn id there is nothing to name in the request. The interrupt is logged and
          // given up, and the turn goes on.
          if (!turn_id) {
            codex_log().warn("Codex did not name its turn, so it cannot be interrupted");
            continue;
          }
          // The answer to id 5 is not awaited. An interrupted turn shows itself by a
          // turn/completed notification with that status, which ends the loop in the usual way.
          const json::Value interrupt = json::Object{
              {"id", std::uint64_t{5}}, {"method", "turn/interrupt"}, {"params", json::Object{{"threadId", thread_id}, {"turnId", *turn_id}}}};
          auto written = co_await async_write_app_server_message(link.in, interrupt);
          if (!written) co_return std::unexpected(std::move(written.error()));
        }
        // Goes back to the outer loop for another read; falling out of the switch would parse a
        // wake as if it were a line.
        continue;
      }
      case FdLineReader::Status::line: break;
    }
    auto line = json::parse(next.line);
    if (!line || !line->is_object()) continue;
    // The two members tell the message kinds apart: an id alone is an answer, an id with a method
    // is a request from the server, and a method alone is a notification.
    const auto* method = line->find("method");
    const auto* id = line->find("id");
    // whole_number gives an empty optional for an id that is not unsigned, and that never equals
    // 4.
    if (!method && id && whole_number(id) == 4u) {
      const auto* limits = json_at(*line, "/result/rateLimits");
      std::optional<json::Value> event;
      // A missing or empty set of limits is logged and otherwise ignored, so it cannot fail the
      // turn.
      if (limits) event = codex_rate_limits_event(*limits);
      if (event) co_await publish_event(run.output, *event);
      else codex_log().debug("Codex reported no rate limits", {kv("reply", json::to_canonical(*line))});
      continue;
    }
    if (id && method) {
      // Requests from the server are answered at once and never shown to the user. If the reply
      // cannot be written the run fails, since the pipe is of no further use.
      const json::Value reply = codex_server_reply(*id, method);
      auto written = co_await async_write_app_server_message(link.in, reply);
      if (!written) co_return std::unexpected(std::move(written.error()));
      continue;
    }
    // Answers to other ids, such as the one to an interrupt, have no method and are dropped here.
    if (!method || !method->is_string()) continue;
    const json::Value null_params;
    const auto* params_ptr = line->find("params");
    const json::Value& params = params_ptr ? *params_ptr : null_params;
    // The first id wins, so one already taken from the answer to the turn request is not
    // overwritten.
    if (method->as_string() == "turn/started" && !turn_id)
      if (auto t = json_string_at(params, "/turn/id")) turn_id = std::string(*t);
    auto translated = translate_app_server_notification(method->as_string(), params);
    // The event goes out before the outcome is looked at, so readers see turn.completed or
    // turn.failed before the run returns.
    if (translated.event) co_await publish_event(run.output, *translated.event);
    if (translated.outcome == TurnOutcome::ended) co_return true;
    if (translated.outcome == TurnOutcome::failed) co_return false;
  }
}

// The turn task: the run, then its failure published as an "error" event and the outcome
// (false after a failure) handed to the exit watcher.
asio::awaitable<void> codex_turn_task(CodexTurnRun run, std::shared_ptr<TurnDone> done) {
  // The pipes go first (they close as the run ends): the child sees its input closed before it
  // is killed.
  auto outcome = co_await run_codex_turns(run);
  // Closed as soon as the run is over, whatever its result, since nobody is left to take a prompt
  // or an interrupt.
  run.channel->close();
  // Covers runs that broke off, such as a closed pipe. A turn that Codex itself reported as failed
  // comes back as false and has already published its turn.failed event.
  if (!outcome) {
    const auto chain = outcome.error().chain();
    const json::Value event = json::Object{{"message", chain.empty() ? std::string() : chain.front()}, {"type", "error"}};
    co_await publish_event(run.output, event);
  }
  // Comes last, so the error event is out before the exit watcher learns the outcome. Both a
  // broken run and a failed turn count as false.
  done->finish(outcome.value_or(false));
}

// The same task under the name the process supervision gives it.
asio::awaitable<void> run_codex_turn_task(CodexTurnRun run, std::shared_ptr<TurnDone> done) {
  // Not a coroutine itself: the arguments are moved into the inner coroutine's frame, so nothing
  // refers to this function's parameters after it returns.
  return codex_turn_task(std::move(run), std::move(done));
}

}  // namespace

// Adds the program to the error as context and keeps the cause, so the log can show both what was
// being started and why it failed.
Error app_server_spawn_error(std::string_view program, Error cause) {
  return std::move(cause).context(fmt::format("failed to spawn Codex app-server ({})", program));
}

void forward_codex_stderr(platform::UniqueFd err, SessionOutput output, ProgramRuntime runtime) {
  forward_server_stderr(std::move(err), std::move(output), std::move(runtime));
}

void watch_codex_app_server_exit(platform::Child child, std::shared_ptr<WakePipe> stop, std::shared_ptr<TurnDone> done,
                                 std::shared_ptr<std::atomic<bool>> exited, ExitCompletion completion, ProgramRuntime runtime) {
  watch_server_exit(std::move(child), std::move(stop), std::move(done), std::move(exited), std::move(completion), std::move(runtime));
}

// ---- Listings

Result<ServerChild> spawn_codex_app_server(const std::string& program, const std::string& working_dir,
                                           const std::optional<std::string>& run_as_user) {
  std::vector<std::string> args{"app-server", "--stdio"};
  std::string prog = program;
  // With a user given, the helper becomes the program to start and the Codex command is passed
  // through its arguments.
  if (run_as_user) {
    auto wrapped = build_run_as_helper_command(*run_as_user, prog, args, working_dir);
    if (!wrapped) return std::unexpected(std::move(wrapped.error()));
    prog = wrapped->program.string();
    args = std::move(wrapped->args);
  }
  // Reports `program`, not `prog`, so the error names Codex even when the program that could not
  // be started is the helper.
  auto spawn_error = [&](Error cause) { return std::unexpected(app_server_spawn_error(program, std::move(cause))); };
  auto resolved = platform::resolve_program(prog);
  if (!resolved) return spawn_error(std::move(resolved.error()));
  // Stderr is discarded because nobody reads it on this path, and an unread pipe could fill up and
  // stall the child.
  auto child = platform::spawn({.program = *resolved,
                                .args = std::move(args),
                                .working_dir = working_dir,
                                .env = platform::Environment::inherited(),
                                .in = platform::Stdio::pipe(),
                                .out = platform::Stdio::pipe(),
                                .err = platform::Stdio::null()});
  if (!child) return spawn_error(std::move(child.error()));
  ServerChild out;
  // The pipe ends are taken out while `child` still holds them, before the child itself is moved.
  out.in = std::move(child->in());
  out.out = std::move(child->out());
  out.child = std::move(*child);
  return out;
}

// Closing the pipes first lets the child see the end of its input; the kill then covers one that
// is still running. A failed kill is ignored because nothing more can be done with it here.
void stop_app_server(ServerChild& server) {
  server.in.reset();
  server.out.reset();
  if (server.child.running()) (void)server.child.kill();
}

Result<std::vector<json::Value>> list_codex_threads(int in, FdLineReader& reader, const CodexThreadQuery& query) {
  // The handshake uses id 1, so this must be the first exchange on the pipes, and a reader can
  // serve one listing only.
  if (auto r = initialize_app_server(in, reader); !r) return std::unexpected(std::move(r.error()));
  if (query.kind == CodexThreadQuery::Kind::one) {
    if (auto r = write_app_server_message(in, json::Object{{"id", std::uint64_t{2}},
                                                           {"method", "thread/read"},
                                                           {"params", json::Object{{"includeTurns", false}, {"threadId", query.value}}}});
        !r)
      return std::unexpected(std::move(r.error()));
    auto result = await_app_server_response(reader, 2);
    if (!result) return std::unexpected(std::move(result.error()));
    if (const auto* thread = result->is_object() ? result->find("thread") : nullptr) return std::vector<json::Value>{*thread};
    // An answer without a "thread" member is an empty listing, not a failure.
    return std::vector<json::Value>{};
  }
  std::vector<json::Value> threads;
  std::optional<std::string> cursor;
  // Ids follow the pages: page 1 is request 2, page 2 is request 3. The page limit bounds the loop
  // even if the server keeps handing out cursors.
  for (std::uint64_t page = 1; page <= kThreadPages; ++page) {
    // Sorted by latest update first, so when the page limit cuts the listing short it is the
    // longest untouched threads that are missing.
    json::Object params{{"limit", std::uint64_t{100}},
                        {"sortDirection", "desc"},
                        {"sortKey", "updated_at"},
                        {"sourceKinds", json::Array{"cli", "vscode", "exec", "appServer", "unknown"}}};
    if (query.kind == CodexThreadQuery::Kind::folder) params.push_back({"cwd", query.value});
    if (cursor) params.push_back({"cursor", *cursor});
    if (auto r = write_app_server_message(in, json::Object{{"id", page + 1}, {"method", "thread/list"}, {"params", std::move(params)}}); !r)
      return std::unexpected(std::move(r.error()));
    auto result = await_app_server_response(reader, page + 1);
    if (!result) return std::unexpected(std::move(result.error()));
    const auto* data = result->is_object() ? result->find("data") : nullptr;
    // An empty array is a valid page, but an answer without the array is an error, so that a
    // changed reply is not mistaken for having no threads.
    if (!data || !data->is_array()) return fail("Codex app-server listed no threads");
    for (const auto& t : data->as_array()) threads.push_back(t);
    auto next = json_string_at(*result, "/nextCursor");
    // A nextCursor that is absent or not text marks the last page.
    if (!next) break;
    cursor = std::string(*next);
  }
  return threads;
}

Result<std::vector<json::Value>> list_codex_turns(int in, FdLineReader& reader, const std::string& thread_id, std::int64_t cutoff_ms) {
  if (auto r = initialize_app_server(in, reader); !r) return std::unexpected(std::move(r.error()));
  std::vector<json::Value> turns;
  std::optional<std::string> cursor;
  bool older = false;
  // Pages run from newest to oldest, so once a turn from before the cutoff turns up, further pages
  // are not asked for.
  for (std::uint64_t page = 1; page <= kTurnPages && !older; ++page) {
    json::Object params{{"itemsView", "full"}, {"limit", std::uint64_t{20}}, {"sortDirection", "desc"}, {"threadId", thread_id}};
    if (cursor) params.push_back({"cursor", *cursor});
    if (auto r = write_app_server_message(in, json::Object{{"id", page + 1}, {"method", "thread/turns/list"}, {"params", std::move(params)}});
        !r)
      return std::unexpected(std::move(r.error()));
    auto result = await_app_server_response(reader, page + 1);
    if (!result) return std::unexpected(std::move(result.error()));
    const auto* data = result->is_object() ? result->find("data") : nullptr;
    if (!data || !data->is_array()) return fail("Codex app-server listed no turns");
    for (const auto& t : data->as_array()) {
      if (turn_started_before(t, cutoff_ms)) {
        older = true;
        // Continues instead of breaking, so later entries of the same page are still judged one by
        // one and a recent one among them is kept.
        continue;
      }
      turns.push_back(t);
    }
    auto next = json_string_at(*result, "/nextCursor");
    if (!next) break;
    cursor = std::string(*next);
  }
  // Collected newest first and handed back oldest first: pages [t5, t4] and [t3] become t3, t4,
  // t5.
  std::reverse(turns.begin(), turns.end());
  return turns;
}

bool turn_started_before(const json::Value& turn, std::int64_t cutoff_ms) {
  const auto* started = member(turn, "startedAt");
  // A start time that is absent or not a whole number in range counts as not before the cutoff, so
  // the turn is kept instead of being silently lost.
  if (!started) return false;
  std::int64_t seconds;
  if (started->is_signed()) seconds = started->as_signed();
  else if (started->is_unsigned() && started->as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX))
    seconds = static_cast<std::int64_t>(started->as_unsigned());
  else
    return false;
  // seconds * 1000 + 999, clamped to the signed range.
  std::int64_t ms;
  // The builtin returns true on overflow and leaves a wrapped value in `ms`, so that value is
  // replaced by the limit on the side of the sign.
  if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &ms)) ms = seconds < 0 ? INT64_MIN : INT64_MAX;
  if (__builtin_add_overflow(ms, std::int64_t{999}, &ms)) ms = INT64_MAX;
  // The start is known only to the second, so the turn is judged by that second's last
  // millisecond. A start of 1700 becomes 1700999: a cutoff of 1700500 keeps the turn and one of
  // 1701000 makes it older.
  return ms < cutoff_ms;
}

namespace {

// Gives one listing a server of its own: spawn, set the deadline, run, stop. The listing receives
// the pipes on loan and must not keep them, as they are closed before this returns.
template <class Listing>
Result<std::vector<json::Value>> with_listing_server(const std::string& program, const std::string& working_dir,
                                                     const std::optional<std::string>& run_as_user, std::string_view timed_out,
                                                     Listing listing) {
  auto server = spawn_codex_app_server(program, working_dir, run_as_user);
  if (!server) return std::unexpected(std::move(server.error()));
  FdLineReader reader(server->out.get());
  // One deadline is set for the handshake and all pages together, so a long listing does not get
  // fresh time with each page.
  reader.set_deadline(wendro::Clock::real().now_steady() + kListingLimit);
  auto result = listing(server->in.get(), reader);
  // The server is stopped before the result is looked at, so success, failure and timeout all go
  // through the same shutdown.
  stop_app_server(*server);
  // A timeout is recognised by its exact text, so the listing must pass that error up without
  // adding context. The caller's own wording then replaces it.
  if (!result && result.error().to_string() == kAppServerTimedOut) return fail(std::string(timed_out));
  return result;
}

}  // namespace

Result<std::vector<json::Value>> list_codex_threads_with_timeout(const std::string& program, const std::string& working_dir,
                                                                 const std::optional<std::string>& run_as_user,
                                                                 const CodexThreadQuery& query) {
  // The query is captured by reference, which holds because the listing runs to its end inside
  // this call.
  return with_listing_server(program, working_dir, run_as_user, "Codex app-server did not list its threads in time",
                             [&](int in, FdLineReader& reader) { return list_codex_threads(in, reader, query); });
}

Result<std::vector<json::Value>> list_codex_turns_with_timeout(const std::string& program, const std::string& working_dir,
                                                               const std::optional<std::string>& run_as_user,
                                                               const std::string& thread_id, std::int64_t cutoff_ms) {
  return with_listing_server(program, working_dir, run_as_user, "Codex app-server did not list the thread's turns in time",
                             [&](int in, FdLineReader& reader) { return list_codex_turns(in, reader, thread_id, cutoff_ms); });
}

Result<std::shared_ptr<TurnBackend>> spawn_codex_app_server_backend(CodexSpawnRequest request) {
  // Shared by all spawns in the process, so each chat server can be given its own workload number.
  static std::atomic<std::uint64_t> workloads{0};
  if (!request.loop || !request.blocking) return fail("internal error: an agent program needs the daemon's loop");
  const ProgramRuntime runtime{.loop = request.loop, .blocking = request.blocking};
  std::vector<std::string> args{"app-server", "--stdio"};
  // Settings that are filtered out here are not all lost: the model and sandbox are read from the
  // same arguments for the thread parameters below.
  for (auto& a : app_server_config_args(request.extra_args)) args.push_back(std::move(a));
  ServerSpawn spawn{.program = request.program,
                    .args = std::move(args),
                    .working_dir = request.working_dir,
                    .env = request.env,
                    .run_as_user = request.run_as_user,
                    .pipe_stdin = true,
                    .workload = server_workload_id(request.env, "codex-chat-", workloads),
                    .spawn_error = fmt::format("failed to spawn Codex app-server ({})", request.program),
                    .log_target = "wendro_daemon::session::codex_app_server",
                    .log_message = "spawning Codex app-server"};
  auto child = spawn_server_child(spawn);
  if (!child) return std::unexpected(std::move(child.error()));
  std::error_code ec;
  // The folder named to the thread falls back to the temporary directory when the requested one is
  // not a directory. The error_code overloads keep a failed lookup from throwing.
  const std::string folder = std::filesystem::is_directory(request.working_dir, ec) ? request.working_dir
                                                                                    : std::filesystem::temp_directory_path(ec).string();
  auto channel = std::make_shared<TurnChannel>("Codex app-server");
  auto exited = std::make_shared<std::atomic<bool>>(false);
  auto stop = std::make_shared<WakePipe>();
  auto done = std::make_shared<TurnDone>();
  // The run takes the child's two pipes, and the child itself goes to the exit watcher further
  // down. The shared pointers are copied here because the backend needs them too.
  CodexTurnRun run{.in = std::move(child->in),
                   .out = std::move(child->out),
                   .resume_id = request.resume_id,
                   .thread_params = codex_thread_params(request.extra_args, folder),
                   .channel = channel,
                   .conversation = request.conversation,
                   .output = request.output};
  // A turn task that ends without an outcome (an escaped exception) counts as a failed turn.
  spawn_logged(
      asio::make_strand(runtime.loop), "codex turn",
      [run = std::move(run), done]() mutable { return run_codex_turn_task(std::move(run), done); }, [done] { done->finish(false); });
  // Started beside the turn task, so stderr is drained even while the task waits for a prompt.
  forward_codex_stderr(std::move(child->err), request.output, runtime);
  // The watcher gets the same `done` the turn task finishes, `stop` from the backend's side, and
  // the `exited` flag that it shares with the backend.
  watch_codex_app_server_exit(std::move(child->child), stop, done, exited, std::move(request.completion), runtime);
  // The last owners are moved into the backend, which is returned without waiting for the
  // handshake. A failure from then on reaches the session as an "error" event, not as this
  // function's result.
  return std::shared_ptr<TurnBackend>(std::make_shared<ServerBackend>(std::move(channel), std::move(exited), std::move(stop)));
}

}  // namespace wendro::daemon::session
