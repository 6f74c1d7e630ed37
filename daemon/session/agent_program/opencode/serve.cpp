// The opencode back end: the server child, the task that waits for its address and runs its
// turn (daemon/session/agent_program/opencode/turn.cpp), and the back end the session drives.
#include "daemon/session/agent_program/opencode/serve.hpp"

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/agent_program/opencode/turn.hpp"
#include "daemon/session/events.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::session {

namespace asio = boost::asio;

namespace {

// Runs in two stages: wait for the listen address in the server's output, then build the HTTP
// client and drive the turn on the same executor. The client is made only once the address is
// known, because the server picks its own port. `run` is a reference, so the caller must keep it
// alive until this coroutine ends.
asio::awaitable<Result<bool>> run_opencode_server(platform::UniqueFd out, OpencodeTurnRun& run) {
  auto executor = co_await asio::this_coro::executor;
  auto listening = wait_opencode_listening(std::move(out));
  auto url = co_await std::move(listening);
  if (!url) co_return std::unexpected(std::move(url.error()));
  const OpencodeClient client = opencode_client(executor, *url, run.password);
  co_return co_await run_opencode_turns(client, run);
}

// The whole life of a turn as one detached task. `run` is taken by value so that the coroutine
// frame owns it while run_opencode_server works through a reference to it.
asio::awaitable<void> opencode_server_task(platform::UniqueFd out, OpencodeTurnRun run, std::shared_ptr<TurnDone> done) {
  auto serving = run_opencode_server(std::move(out), run);
  auto outcome = co_await std::move(serving);
  // Closed on every outcome, before the failure is published and before `done` is finished.
  run.channel->close();
  if (!outcome) {
    // Only an Error is published here: a plain false means run_opencode_turns has already
    // published the reason. The event has the form
    // {"type":"error","error":{"name":"UnknownError","data":{"message":"..."}}}.
    json::Value line = json::Object{{"error", json::Object{{"data", json::Object{{"message", outcome.error().to_string()}}},
                                                           {"name", "UnknownError"}}},
                                    {"type", "error"}};
    auto publishing = relay_agent_event(run, std::move(line));
    co_await std::move(publishing);
  }
  // Finished last, so the failure event is out before the exit watch, which shares `done`, learns
  // the result. An Error counts as false.
  done->finish(outcome.value_or(false));
}

// The server back end, and the wake-up of a turn waiting on the loop for its prompt.
class OpencodeBackend final : public TurnBackend {
 public:
  OpencodeBackend(std::shared_ptr<TurnChannel> channel, std::shared_ptr<std::atomic<bool>> exited, std::shared_ptr<WakePipe> stop,
                  std::shared_ptr<PromptWake> prompt_wake)
      : server_(std::move(channel), std::move(exited), std::move(stop)), prompt_wake_(std::move(prompt_wake)) {}
  ~OpencodeBackend() override { close(); }
  // The server back end is closed before the wake-up: the woken turn calls take() on the channel
  // at once, and on a channel still open and empty that call could hold up the loop. The
  // destructor calls this again after an explicit close.
  void close() override {
    server_.close();
    prompt_wake_->wake();
  }
  // The turn is woken only for a prompt the channel accepted; after a refusal it keeps waiting,
  // since take() would find nothing new.
  Result<void> send_turn(std::string prompt) override {
    auto offered = server_.send_turn(std::move(prompt));
    if (offered) prompt_wake_->wake();
    return offered;
  }
  bool exited() const override { return server_.exited(); }
  Result<void> interrupt() override { return server_.interrupt(); }

 private:
  ServerBackend server_;
  std::shared_ptr<PromptWake> prompt_wake_;
};

}  // namespace

// Starts the child first, then the turn task, the stderr forwarding and the exit watch, and
// returns the handle the session keeps. A missing loop or a failed spawn returns before any task
// is started.
Result<std::shared_ptr<TurnBackend>> spawn_opencode_server_backend(OpencodeSpawnRequest request) {
  if (!request.loop) return fail("internal error: an agent program needs the daemon's loop");
  // One password per spawn, given to the child through its environment and to the turn for its
  // requests; the two must match.
  const std::string password = opencode_server_password();
  // Port 0 lets the system choose a free port, which is why the address must be read from the
  // output. The workload name is WORKLOAD_ID, else SESSION_ID, else the generated name.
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
  // These objects outlive this call through shared ownership: the turn and the back end share
  // `channel` and `prompt_wake`, the exit watch and the back end share `exited` and `stop`, and
  // the turn and the exit watch share `done`.
  auto channel = std::make_shared<TurnChannel>("opencode server");
  auto exited = std::make_shared<std::atomic<bool>>(false);
  auto stop = std::make_shared<WakePipe>();
  auto done = std::make_shared<TurnDone>();
  auto prompt_wake = std::make_shared<PromptWake>();
  OpencodeTurnRun run{.password = password,
                      .options = parse_opencode_options(request.extra_args),
                      .resume_id = request.resume_id,
                      .channel = channel,
                      .prompt_wake = prompt_wake,
                      .conversation = request.conversation,
                      .usage = request.usage,
                      .output = request.output};
  // The turn, its event stream and its prompt share one strand.
  spawn_logged(asio::make_strand(request.loop), "opencode server", opencode_server_task(std::move(child->out), std::move(run), done));
  const ProgramRuntime runtime{.loop = request.loop, .blocking = request.blocking};
  forward_opencode_stderr(std::move(child->err), request.output, runtime);
  // `completion` is moved out of the request here, so nothing after this line may use it.
  watch_opencode_exit(std::move(child->child), stop, done, exited, std::move(request.completion), runtime);
  return std::shared_ptr<TurnBackend>(
      std::make_shared<OpencodeBackend>(std::move(channel), std::move(exited), std::move(stop), std::move(prompt_wake)));
}

}  // namespace wendro::daemon::session
