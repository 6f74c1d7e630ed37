/*
 * Answers a prompt by asking the chat endpoint, running the tools the answer names, and asking
 * again with their outputs added. The conversation lives in the context's messages: the prompt,
 * the assistant replies and the tool results are appended there, and the next request body is
 * built from them. A reply is stored before the results that point back to its call ids. Output
 * lines go to the session's ring after a wait for its readers. The loop ends with an answer that
 * has no tool calls, a failure, a stop or the request limit.
 */
#include "daemon/session/agent_program/openrouter/turn.hpp"

// One turn of the built-in agent: the streamed requests, the tool rounds on the blocking pool
// and the lines they publish.

#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/output/pacing.hpp"
#include "util/http/async_http_client.hpp"
#include "util/http/body_sink.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session {

namespace asio = boost::asio;

const Log& openrouter_log() {
  static const Log log("wendro_daemon::session::openrouter_backend");
  return log;
}

namespace {

constexpr std::string_view kKeyMissing =
    "OpenRouter API key is not configured; set OPENROUTER_API_KEY or [openrouter].api_key in config.toml";
constexpr auto kKeyTimeout = std::chrono::seconds(10);

// Publishes at once: the turn waits for the capture before each step (async_wait_for_reliable_readers).
void emit_openrouter_event(const SessionOutput& output, const json::Value& line) { publish_output_chunk(output, json::to_canonical(line)); }

// The text sits at error.data.message beside a fixed name; finish_failed follows it with a
// wendro_result line that carries the same text.
void emit_openrouter_error(const SessionOutput& output, const std::string& text) {
  emit_openrouter_event(output, json::Object{{"error", json::Object{{"data", json::Object{{"message", text}}}, {"name", "OpenRouterError"}}}, {"type", "error"}});
}

// The published message has the same content as the one pushed to the history.
// openrouter_turn_context finds these lines by their type and "message" member when it rebuilds a
// conversation, so both strings must match there.
void emit_openrouter_message(const SessionOutput& output, const json::Value& message) {
  emit_openrouter_event(output, json::Object{{"message", message}, {"type", "openrouter_message"}});
}

// Publishes once every reader that must see each line has room: the turn waits on the loop
// while the agent's capture is a ring's budget behind.
asio::awaitable<void> emit_paced(const SessionOutput& output, json::Value line) {
  // The line is held by value in the coroutine's frame and survives this suspension; the output is
  // a reference and must outlive the call.
  co_await async_wait_for_reliable_readers(*output.ring);
  emit_openrouter_event(output, line);
}

// The streamed answer: text, reasoning and usage lines are published as they come, each piece
// of the body once the capture has room for it; a refused request's body is kept for its error.
struct StreamSink {
  StreamSink(const SessionOutput& output, std::shared_ptr<TurnUsageMeter> usage) : reader(output, std::move(usage)) {}
  int status = 0;
  std::string error_body;
  OpenRouterStreamReader reader;
};

// Outermost text only, as the turn shows it.
std::string own_message(const Error& e) {
  // A request that could not be sent shows as "sending OpenRouter request", the context added
  // last, and not as the cause beneath it.
  auto chain = e.chain();
  return chain.empty() ? std::string() : chain.front();
}

asio::awaitable<Result<StreamedCompletion>> stream_openrouter_completion(http::AsyncHttpClient& http, const OpenRouterTurnContext& c,
                                                                         const OpenRouterTurnState& state) {
  // The cancelled callback reads the stop flag through a reference, so the state must outlive the
  // request.
  http::Request request{.url = openrouter_url(c.base_url, "/chat/completions"),
                        .headers = {{"Authorization", "Bearer " + c.api_key},
                                    {"HTTP-Referer", "https://wendro.dev"},
                                    {"X-OpenRouter-Title", "Wendro"},
                                    {"Content-Type", "application/json"}},
                        .body = json::to_canonical(openrouter_request_body(c)),
                        .method = "POST",
                        .cancelled = [&state] { return state.killed.load(); }};
  auto stream = http.open(std::move(request));
  StreamSink sink(c.output, c.usage);
  auto head = co_await stream->head();
  if (!head) co_return std::unexpected(std::move(head.error().error).context("sending OpenRouter request"));
  sink.status = head->status;
  // A status of 204 is read as a stream, while 302 or 429 is refused.
  const bool refused = sink.status < 200 || sink.status > 299;
  for (;;) {
    // The wait comes before the next piece is pulled, so a slow reader holds back the download
    // itself. A refused body publishes nothing here and needs no room.
    if (!refused) co_await async_wait_for_reliable_readers(*c.output.ring);
    auto piece = co_await stream->next();
    if (!piece) co_return std::unexpected(std::move(piece.error().error));
    // A piece without a value marks the end of the body.
    if (!*piece) break;
    if (refused) {
      sink.error_body.append(**piece);
      continue;
    }
    // A malformed event or a provider's error ends the request here; the text lines already
    // published stay published.
    if (auto r = sink.reader.feed(**piece); !r) co_return std::unexpected(std::move(r.error()));
  }
  // Built only after the last piece, because the message is looked up in the whole body as JSON.
  if (refused) co_return fail(openrouter_http_error(sink.status, sink.error_body));
  co_return sink.reader.take();
}

// Trouble here is logged at debug level and goes no further: the turn's own result is already
// decided and does not change.
asio::awaitable<void> read_openrouter_key_credits(http::AsyncHttpClient& http, const OpenRouterTurnContext& c) {
  http::BodySink sink;
  http::Request request{.url = openrouter_url(c.base_url, "/key"),
                        .headers = {{"Authorization", "Bearer " + c.api_key}},
                        .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kKeyTimeout)};
  auto getting = http.get(std::move(request), sink);
  auto sent = co_await std::move(getting);
  // The send, the status and the parse are tested in that order and the first trouble is kept. The
  // reply is set exactly when there is none, so it can be dereferenced below without a test.
  std::optional<std::string> failure;
  if (!sent) failure = sent.error().error.to_string();
  else if (sink.status >= 400) failure = http::status_text(sink.status);
  std::optional<json::Value> reply;
  if (!failure) {
    auto v = json::parse(sink.body);
    if (!v) failure = json::describe(sink.body, v.error());
    else reply = std::move(*v);
  }
  if (failure) {
    openrouter_log().debug("could not read OpenRouter key credits", {kv("error", *failure)});
    co_return;
  }
  auto line = openrouter_key_credits_event(*reply);
  if (!line) {
    openrouter_log().debug("OpenRouter /key reply carried no credit data");
    co_return;
  }
  auto emitting = emit_paced(c.output, std::move(*line));
  co_await std::move(emitting);
}

// The failure's error and result lines, then the key's credits when a request was made.
asio::awaitable<Result<void>> finish_failed(http::AsyncHttpClient* http, const OpenRouterTurnContext& c, std::string text) {
  co_await async_wait_for_reliable_readers(*c.output.ring);
  emit_openrouter_error(c.output, text);
  emit_openrouter_event(c.output, json::Object{{"error", text}, {"success", false}, {"type", "wendro_result"}});
  if (http) co_await read_openrouter_key_credits(*http, c);
  co_return fail(text);
}

}  // namespace

// One turn. A stop ends it at the next step with nothing more published; a stop during a
// request ends the request at once.
asio::awaitable<Result<void>> run_openrouter_session(OpenRouterTurnContext& c, const std::string& prompt, http::AsyncHttpClient& http,
                                                     const OpenRouterTurnState& state, asio::thread_pool& pool) {
  // Ends before step_start and before the prompt joins the history. The null client tells
  // finish_failed to ask for no credits.
  if (c.api_key.empty()) {
    auto failed = finish_failed(nullptr, c, std::string(kKeyMissing));
    co_return co_await std::move(failed);
  }
  co_await async_wait_for_reliable_readers(*c.output.ring);
  emit_openrouter_event(c.output, json::Object{{"type", "step_start"}});
  json::Value user = json::Object{{"content", prompt}, {"role", "user"}};
  emit_openrouter_message(c.output, user);
  // Published first, since the push moves the value away.
  c.messages.push_back(std::move(user));
  // Each pass is one request and its tools; only an answer with tool calls leads to another pass.
  for (int requests = 0; requests < kOpenRouterRequestLimit;) {
    ++requests;
    auto answer = co_await stream_openrouter_completion(http, c, state);
    // Tested before the error: a request cut short by a stop may come back as a failure, which
    // would otherwise be published.
    if (state.killed.load()) co_return Result<void>();
    if (!answer) {
      auto failed = finish_failed(&http, c, own_message(answer.error()));
      co_return co_await std::move(failed);
    }
    // The pieces gathered from the stream are put back into the message form of a request, so the
    // tool results can name their call by id.
    json::Array calls;
    for (const auto& call : answer->tool_calls)
      calls.push_back(json::Object{{"function", json::Object{{"arguments", call.arguments}, {"name", call.name}}},
                                   {"id", call.id},
                                   {"type", "function"}});
    json::Value assistant = json::Object{{"content", answer->content.empty() ? json::Value() : json::Value(answer->content)},
                                         {"role", "assistant"},
                                         {"tool_calls", std::move(calls)}};
    co_await async_wait_for_reliable_readers(*c.output.ring);
    emit_openrouter_message(c.output, assistant);
    c.messages.push_back(std::move(assistant));
    // Comes after the push, so the final answer is part of the history too.
    if (answer->tool_calls.empty()) {
      emit_openrouter_event(c.output, json::Object{{"success", true}, {"summary", answer->content}, {"type", "wendro_result"}});
      co_await read_openrouter_key_credits(http, c);
      co_return Result<void>();
    }
    // One at a time in the answer's order, so a later call sees the files an earlier one wrote.
    for (const auto& call : answer->tool_calls) {
      json::Value args;
      // Empty or unparsable arguments are kept as {"raw": text}. A tool that looks for "path" in
      // them finds nothing and gets an empty string.
      if (auto parsed = json::parse(call.arguments); parsed && !call.arguments.empty()) args = std::move(*parsed);
      else args = json::Object{{"raw", call.arguments}};
      // Tools read and write files and run commands: on the blocking pool.
      auto run_tool = [&call, &args, &c] { return run_openrouter_tool(call.name, args, c); };
      // The callable refers to locals of this coroutine, which stay alive because the turn waits
      // here for the result.
      ToolOutcome outcome = co_await run_blocking(pool, run_tool);
      // The tool is not told of a stop; it runs to its end and its outcome is then dropped.
      if (state.killed.load()) co_return Result<void>();
      co_await async_wait_for_reliable_readers(*c.output.ring);
      emit_openrouter_event(c.output, json::Object{{"part", json::Object{{"id", call.id},
                                                        {"state", json::Object{{"input", args},
                                                                               {"output", outcome.output},
                                                                               {"status", outcome.success ? "completed" : "error"}}},
                                                        {"tool", call.name}}},
                                  {"type", "tool_use"}});
      // A failed tool does not end the turn: its error text goes back to the model as the content,
      // and success or failure shows only in the tool_use line.
      json::Value tool = json::Object{{"content", outcome.output}, {"role", "tool"}, {"tool_call_id", call.id}};
      emit_openrouter_message(c.output, tool);
      c.messages.push_back(std::move(tool));
    }
  }
  // Reached when the last permitted answer still asked for tools; those have run, but no further
  // request carries their results.
  auto failed = finish_failed(&http, c, fmt::format("OpenRouter exceeded {} tool rounds", kOpenRouterRequestLimit));
  co_return co_await std::move(failed);
}

}  // namespace wendro::daemon::session
