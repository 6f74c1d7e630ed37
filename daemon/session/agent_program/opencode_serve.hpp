#pragma once
// The OpenCode server back end of a durable agent's session: "serve --port 0 --hostname
// 127.0.0.1" with a user name and a fresh 64-hex password in its environment, its listen
// address read from its output (at most 60 s), then one turn over HTTP with basic
// authentication: the session created (three deny rules) or looked up, the event stream
// subscribed, the prompt sent, events published until the session goes idle; permission
// requests answered, an interrupt sent as an abort once the session was busy.

#include <atomic>
#include <deque>
#include <mutex>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/session/agent_program/server_backend.hpp"
#include "util/http/http_client.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::session {

// "http://127.0.0.1:<port>" when the line's first "http://" address is exactly that.
std::optional<std::string> parse_opencode_listen_url(std::string_view line);

// An event-stream body decoded into the data texts of its events.
struct EventStreamDecoder {
  std::string pending;
  std::string data;
  bool collecting = false;
  std::deque<std::string> events;
};
void push_event_bytes(EventStreamDecoder& decoder, std::string_view chunk);
struct SseReader : EventStreamDecoder {
  void push(std::string_view chunk) { push_event_bytes(*this, chunk); }
};

struct OpencodeOptions {
  std::optional<std::string> provider_id, model_id, agent, variant;
  bool auto_approve = false;
};
OpencodeOptions opencode_agent_options(const std::vector<std::string>& args);
json::Value opencode_prompt_body(const OpencodeOptions& options, const std::string& prompt);
json::Value opencode_deny_rule(std::string_view permission);
// {"permission": the deny rules of "question", "plan_enter" and "plan_exit"}.
json::Value opencode_new_session_body();
// The id, or "not an opencode id: <id>".
Result<std::string> check_opencode_id(std::string_view id);
bool is_message_aborted_error(const json::Value& error);
// Letters, digits, "-" and "_", at least one.
bool is_opencode_id(std::string_view id);
// 64 lowercase hex digits from two random version-4 identifiers.
std::string opencode_server_password();

struct OpencodeSignal {
  enum class Kind { forward, error, permission, busy, idle } kind;
  json::Value payload;  // the event to publish, the error object, or the permission id
};
std::optional<OpencodeSignal> classify_opencode_event(const json::Value& event, std::string_view session_id);
json::Value opencode_event_record(std::string_view kind, std::string_view session_id, std::string_view member, json::Value value);
json::Value opencode_interrupted_event(std::string_view session_id);

// One OpenCode server's client: every request carries basic authentication (the header is never
// logged); connections time out after 10 s, requests never.
struct OpencodeClient {
  std::string base_url;
  std::string authorization;
  http::HttpClient http;
};
OpencodeClient opencode_client(std::string base_url, const std::string& password);
http::Request opencode_request(const OpencodeClient& client, std::string method, const std::string& path,
                               const std::optional<json::Value>& body = std::nullopt);

// What the turn waits on besides the session's interrupt requests: the event stream's answer
// and body and the prompt request's outcome, each handed over by the thread that runs it.
struct TurnActivity {
  enum class Kind {
    subscribed, chunk, stream_end, stream_failed,  // the event stream
    prompt_ok, prompt_error, prompt_failed,        // the prompt request
    interrupt, interrupts_closed                   // the session's interrupt channel
  } kind;
  std::string text;   // a chunk of the body, or a failure's text
  int status = 0;     // the subscription's status
  json::Value error;  // the server's answer to a refused prompt
};

class TurnActivityQueue {
 public:
  void push(TurnActivity activity);
  std::optional<TurnActivity> pop();
  int wake_fd() const { return wake_.read_fd(); }
  // The turn is over: the threads stop handing over and their requests are abandoned.
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

 private:
  std::mutex mutex_;
  std::deque<TurnActivity> items_;
  WakePipe wake_;
  std::atomic<bool> cancelled_{false};
};

// The oldest well-formed event already decoded; a malformed one is skipped with a DEBUG line.
// None when no whole event is waiting.
std::optional<json::Value> next_opencode_event(EventStreamDecoder& decoder);

// Waits for the first ready source: the queue, and the interrupt requests of `interrupts` when
// it is given (a request gives `interrupt`, several pending ones count once; a closed channel
// `interrupts_closed`). When both are ready, the one looked at first is picked at random.
TurnActivity next_turn_activity(TurnActivityQueue& queue, TurnChannel* interrupts);

// One step of the turn: the prompt's outcome, an interrupt request (or the channel's closing),
// or the next well-formed event of the stream. Events already decoded come first; chunks are
// decoded as they arrive and a malformed event is skipped with a DEBUG line.
struct OpencodeTurnStep {
  enum class Kind { prompt_reply, interrupt, event } kind;
  std::optional<Error> failure;            // the prompt request's or the stream's failure
  std::optional<json::Value> prompt_error;  // prompt_reply: the server refused the prompt
  bool interrupt = false;                   // interrupt: a request; false: the channel closed
  std::optional<json::Value> event;         // event: none at the end of the stream
};
OpencodeTurnStep await_opencode_turn_step(EventStreamDecoder& decoder, TurnActivityQueue& queue, TurnChannel* interrupts);

// Posts the prompt: nothing when the server took it (2xx), else the server's error object (its
// body as JSON, or an "UnknownError" naming the status and body). Error: "the opencode prompt
// request failed" with the cause.
Result<std::optional<json::Value>> send_opencode_prompt(const OpencodeClient& client, const std::string& session_id,
                                                        const json::Value& body, std::function<bool()> cancelled = {});

// The listen address from the server's output lines, within the deadline. Errors: "opencode serve
// exited before it started listening", "opencode serve did not start listening within 60 s".
Result<std::string> scan_opencode_listen_url(FdLineReader& reader, std::chrono::steady_clock::time_point deadline);
inline Result<std::string> read_opencode_listen_url(FdLineReader& reader, std::chrono::steady_clock::time_point deadline) {
  return scan_opencode_listen_url(reader, deadline);
}
// The address, with the rest of the output drained into the debug log.
Result<std::string> wait_opencode_listening(platform::UniqueFd out);
void drain_opencode_output(platform::UniqueFd out, FdLineReader reader);
void forward_opencode_stderr(platform::UniqueFd err, SessionOutput output);
inline void relay_opencode_stderr(platform::UniqueFd err, SessionOutput output) { forward_opencode_stderr(std::move(err), std::move(output)); }
std::optional<std::int32_t> stop_opencode_server(platform::Child& child);
void watch_opencode_exit(platform::Child child, std::shared_ptr<WakePipe> stop, std::shared_ptr<TurnDone> done,
                         std::shared_ptr<std::atomic<bool>> exited, ExitCompletion completion);
std::string opencode_fallback_workload_name();
// True: this node registers no sandbox containers, so every folder is outside one.
bool folder_outside_sandbox(const std::optional<std::string>& folder);

struct OpencodeSpawnRequest {
  std::string program;
  std::string working_dir;
  std::vector<std::string> extra_args;
  std::optional<std::string> resume_id;
  std::map<std::string, std::string> env;
  std::optional<std::string> run_as_user;
  std::shared_ptr<ConversationSlot> conversation;
  SessionOutput output;
  ExitCompletion completion;
};
Result<std::shared_ptr<TurnBackend>> spawn_opencode_server_backend(OpencodeSpawnRequest request);

}  // namespace wendro::daemon::session
