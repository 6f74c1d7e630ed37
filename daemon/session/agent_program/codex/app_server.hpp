#pragma once
// The Codex app-server back end of a durable agent's session: the program started as
// "app-server --stdio", spoken to in JSON-RPC style lines (one compact object a line, members in
// key order, no version member). One child serves one turn: the handshake (id 1), the thread
// opened or resumed (id 2), the turn (id 3), the rate-limit request (id 4), then the child's
// notifications translated into the program's own event lines until the turn ends; an interrupt
// writes "turn/interrupt" (id 5). Approval requests of the child are declined. The turn, the
// exit watch and the standard-error relay are tasks on the daemon's loop; the listings below are
// blocking calls, run on the blocking pool by their callers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/session/agent_program/server/backend.hpp"
#include "daemon/session/agent_program/usage_tokens.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::session {

// ---- The link
// The message as written: canonical JSON and one line feed.
std::string app_server_message_line(const json::Value& message);
Result<void> write_app_server_message(int fd, const json::Value& message);
// Reads until the answer to `id`; other lines are discarded. Errors: "Codex app-server exited
// while waiting for request <id>", "Codex app-server request failed: <message>", read errors.
Result<json::Value> await_app_server_response(FdLineReader& reader, std::uint64_t id);
json::Value initialize_request();
Result<void> initialize_app_server(int fd, FdLineReader& reader);
// The same two for a task on the loop: the input is written without blocking the loop's thread
// (a child that does not read its input holds the task, not the loop).
boost::asio::awaitable<Result<void>> async_write_app_server_message(boost::asio::posix::stream_descriptor& in, const json::Value& message);
boost::asio::awaitable<Result<json::Value>> async_await_app_server_response(AsyncLineReader& reader, std::uint64_t id);
// The link's names in the turn loop.
inline Result<void> write_json_line(int fd, const json::Value& message) { return write_app_server_message(fd, message); }
inline Result<json::Value> await_response(FdLineReader& reader, std::uint64_t id) { return await_app_server_response(reader, id); }
// The error of a read past the reader's deadline.
inline constexpr std::string_view kAppServerTimedOut = "Codex app-server did not answer in time";

// ---- Event translation
enum class TurnOutcome { running, ended, failed };
struct Translation {
  std::optional<json::Value> event;
  TurnOutcome outcome = TurnOutcome::running;
};
Translation translate_app_server_notification(std::string_view method, const json::Value& params);
std::optional<json::Value> codex_rate_limits_event(const json::Value& rate_limits);
json::Value codex_token_usage(const json::Value& breakdown);
std::optional<json::Value> convert_app_server_item(const json::Value& item);
json::Value item_started_event(json::Value item);
json::Value item_completed_event(json::Value item);

// ---- Requests and replies of a turn
// "-c", "--config", "--enable", "--disable", "--code-mode-host" with their values and
// "--strict-config"; nothing else.
std::vector<std::string> app_server_config_args(const std::vector<std::string>& args);
// {"cwd": folder, "model": after "--model", "sandbox": after "--sandbox"}.
json::Value codex_thread_params(const std::vector<std::string>& args, const std::string& working_dir);
json::Value codex_thread_request(const std::optional<std::string>& resume_id, const json::Value& thread_params);
json::Value codex_turn_request(const std::string& thread_id, const std::string& prompt);
// The reply to a request of the child: approvals declined, anything else unsupported.
json::Value codex_server_reply(const json::Value& id, const json::Value* method);
std::string codex_chat_tag();

// ---- Thread and turn listings, each on a short-lived app-server of its own.
struct CodexThreadQuery {
  enum class Kind { folder, all, one } kind = Kind::all;
  std::string value;  // the folder, or the thread id
};
inline constexpr std::uint64_t kThreadPages = 5;
inline constexpr std::uint64_t kTurnPages = 10;
inline constexpr auto kListingLimit = std::chrono::seconds(60);
// "app-server --stdio" with its input and output piped and its errors discarded.
Result<ServerChild> spawn_codex_app_server(const std::string& program, const std::string& working_dir,
                                           const std::optional<std::string>& run_as_user);
void stop_app_server(ServerChild& server);
Result<std::vector<json::Value>> list_codex_threads(int in, FdLineReader& reader, const CodexThreadQuery& query);
// The turns started at or after the cut-off (ms since the epoch), oldest first.
Result<std::vector<json::Value>> list_codex_turns(int in, FdLineReader& reader, const std::string& thread_id, std::int64_t cutoff_ms);
// A turn whose integer `startedAt` second ends before the cut-off.
bool turn_started_before(const json::Value& turn, std::int64_t cutoff_ms);
Result<std::vector<json::Value>> list_codex_threads_with_timeout(const std::string& program, const std::string& working_dir,
                                                                 const std::optional<std::string>& run_as_user,
                                                                 const CodexThreadQuery& query);
Result<std::vector<json::Value>> list_codex_turns_with_timeout(const std::string& program, const std::string& working_dir,
                                                               const std::optional<std::string>& run_as_user,
                                                               const std::string& thread_id, std::int64_t cutoff_ms);

// ---- The back end
// "failed to spawn Codex app-server (<program as configured>)", the system's error its cause.
Error app_server_spawn_error(std::string_view program, Error cause);
void forward_codex_stderr(platform::UniqueFd err, SessionOutput output, ProgramRuntime runtime = {});
void watch_codex_app_server_exit(platform::Child child, std::shared_ptr<WakePipe> stop, std::shared_ptr<TurnDone> done,
                                 std::shared_ptr<std::atomic<bool>> exited, ExitCompletion completion, ProgramRuntime runtime = {});
// The same watcher under the name the process supervision gives it.
inline void watch_app_server_exit(platform::Child child, std::shared_ptr<WakePipe> stop, std::shared_ptr<TurnDone> done,
                                  std::shared_ptr<std::atomic<bool>> exited, ExitCompletion completion, ProgramRuntime runtime = {}) {
  watch_codex_app_server_exit(std::move(child), std::move(stop), std::move(done), std::move(exited), std::move(completion),
                              std::move(runtime));
}

struct CodexSpawnRequest {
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
  // The loop the back end's tasks run on and the pool of its blocking steps; both outlive it.
  boost::asio::any_io_executor loop;
  boost::asio::thread_pool* blocking = nullptr;
};
// Error: "failed to spawn Codex app-server (<program>)" with the system's cause, run-as errors,
// "internal error: an agent program needs the daemon's loop" without `loop` or `blocking`.
Result<std::shared_ptr<TurnBackend>> spawn_codex_app_server_backend(CodexSpawnRequest request);

}  // namespace wendro::daemon::session
