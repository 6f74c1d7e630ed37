#pragma once
// The OpenCode server back end of a durable agent's session: "serve --port 0 --hostname
// 127.0.0.1" with a user name and a fresh 64-hex password in its environment, its listen
// address read from its output (at most 60 s), then one turn over HTTP with basic
// authentication: the session created (three deny rules) or looked up, the event stream
// subscribed, the prompt sent, events published until the session goes idle; permission
// requests answered, an interrupt sent as an abort once the session was busy. The turn, its
// event stream and its prompt are tasks on the daemon's loop.

#include <atomic>
#include <deque>
#include <mutex>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "daemon/session/agent_program/server/backend.hpp"
#include "daemon/session/agent_program/usage_tokens.hpp"
#include "util/async/change_signal.hpp"
#include "util/clock.hpp"
#include "util/http/async_http_client.hpp"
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
OpencodeOptions parse_opencode_options(const std::vector<std::string>& args);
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

// One OpenCode server's client on the turn's loop: every request carries basic authentication
// (the header is never logged); connections time out after 10 s, requests never.
struct OpencodeClient {
  std::string base_url;
  std::string authorization;
  std::shared_ptr<http::AsyncHttpClient> http;
};
OpencodeClient opencode_client(const boost::asio::any_io_executor& executor, std::string base_url, const std::string& password);
http::Request opencode_request(const OpencodeClient& client, std::string method, const std::string& path,
                               const std::optional<json::Value>& body = std::nullopt);

// What the turn waits on besides the session's interrupt requests: the event stream's answer
// and body and the prompt request's outcome, each handed over by the task that runs it.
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

// Pushed from any thread; waited for on the loop.
class TurnActivityQueue {
 public:
  void push(TurnActivity activity);
  std::optional<TurnActivity> pop();
  // Take the listener before looking at the queue: a push after it wakes its wait.
  async::ChangeSignal::Listener listen(const boost::asio::any_io_executor& executor) { return changed_.listen(executor); }
  // The turn is over: its tasks stop handing over and their requests are abandoned.
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

 private:
  std::mutex mutex_;
  std::deque<TurnActivity> items_;
  async::ChangeSignal changed_;
  std::atomic<bool> cancelled_{false};
};

// The oldest well-formed event already decoded; a malformed one is skipped with a DEBUG line.
// None when no whole event is waiting.
std::optional<json::Value> next_opencode_event(EventStreamDecoder& decoder);

// Waits for the first ready source: the queue, and the interrupt requests of `interrupts` when
// it is given (a request gives `interrupt`, several pending ones count once; a closed channel
// `interrupts_closed`). When both are ready, the one looked at first is picked at random.
boost::asio::awaitable<TurnActivity> next_turn_activity(TurnActivityQueue& queue, TurnChannel* interrupts);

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
boost::asio::awaitable<OpencodeTurnStep> await_opencode_turn_step(EventStreamDecoder& decoder, TurnActivityQueue& queue,
                                                                  TurnChannel* interrupts);

// Posts the prompt: nothing when the server took it (2xx), else the server's error object (its
// body as JSON, or an "UnknownError" naming the status and body). Error: "the opencode prompt
// request failed" with the cause.
boost::asio::awaitable<Result<std::optional<json::Value>>> send_opencode_prompt(const OpencodeClient& client, const std::string& session_id,
                                                                                const json::Value& body);

// The server's output lines, read on the loop: a line ends at a line feed (a carriage return
// before it removed); a line longer than the agent line limit is an error, as is one that is
// not UTF-8; what stands after the last line feed is a line of its own.
class ServerOutputLines {
 public:
  ServerOutputLines(const boost::asio::any_io_executor& executor, platform::UniqueFd fd);
  // The next line; none at the end of the output.
  boost::asio::awaitable<Result<std::optional<std::string>>> next();

 private:
  boost::asio::posix::stream_descriptor stream_;
  std::string buffer_;
  bool eof_ = false;
};

// The listen address from the server's output lines, within the deadline. Errors: "opencode serve
// exited before it started listening", "opencode serve did not start listening within 60 s".
boost::asio::awaitable<Result<std::string>> scan_opencode_listen_url(ServerOutputLines& lines, wendro::Clock::SteadyTime deadline);
// The address, with the rest of the output drained into the debug log by a task of its own.
boost::asio::awaitable<Result<std::string>> wait_opencode_listening(platform::UniqueFd out);
boost::asio::awaitable<void> drain_opencode_output(std::shared_ptr<ServerOutputLines> lines);
void forward_opencode_stderr(platform::UniqueFd err, SessionOutput output, ProgramRuntime runtime = {});
inline void relay_opencode_stderr(platform::UniqueFd err, SessionOutput output) { forward_opencode_stderr(std::move(err), std::move(output)); }
std::optional<std::int32_t> stop_opencode_server(platform::Child& child);
void watch_opencode_exit(platform::Child child, std::shared_ptr<WakePipe> stop, std::shared_ptr<TurnDone> done,
                         std::shared_ptr<std::atomic<bool>> exited, ExitCompletion completion,
                         ProgramRuntime runtime = {});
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
  std::shared_ptr<TurnUsageMeter> usage;  // none: the usage events are not counted
  SessionOutput output;
  ExitCompletion completion;
  // The loop the turn and its requests run on (a strand of its own), and the daemon's blocking
  // pool, for the server's exit watch.
  boost::asio::any_io_executor loop;
  boost::asio::thread_pool* blocking = nullptr;
};
// Error: "internal error: an agent program needs the daemon's loop" without `loop`.
Result<std::shared_ptr<TurnBackend>> spawn_opencode_server_backend(OpencodeSpawnRequest request);

}  // namespace wendro::daemon::session
