#include "daemon/session/agent_program/openrouter/backend.hpp"

// The built-in agent's back end: the prompt channel, the stop and the task that waits for the
// prompt and runs its turn (daemon/session/agent_program/openrouter/turn.cpp) on a strand of the daemon's loop. Requests and
// tools: daemon/session/agent_program/openrouter/requests.cpp, openrouter_tools.cpp.

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/agent_program/openrouter/turn.hpp"
#include "util/async/change_signal.hpp"
#include "util/http/async_http_client.hpp"
#include "util/http/http_client.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session {

namespace {

namespace asio = boost::asio;

// One prompt, one turn, then the report: 0 when the turn ran well (or never ran), 1 when it
// failed. The turn waits for its prompt on the loop.
asio::awaitable<void> run_openrouter_turn_task(OpenRouterTurnContext context, std::shared_ptr<TurnChannel> channel,
                                               std::shared_ptr<OpenRouterTurnState> state, std::shared_ptr<http::AsyncHttpClient> http,
                                               std::shared_ptr<std::atomic<bool>> exited, ExitCompletion completion,
                                               asio::thread_pool* pool) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto listener = state->changed.listen(executor);
    if (state->ready.load()) break;
    co_await listener.wait();
  }
  bool failed = false;
  // The prompt is there, or the channel closed: take() returns at once.
  if (auto prompt = channel->take(); prompt && !state->killed.load()) {
    auto r = co_await run_openrouter_session(context, *prompt, *http, *state, *pool);
    if (!r) {
      openrouter_log().warn("native OpenRouter turn failed", {kv("error", r.error().to_string())});
      failed = true;
    }
  }
  channel->close();
  exited->store(true);
  // The receiver may block (the session's event queue, its input lock): on the pool.
  auto report = [&completion, failed] {
    completion.set_value(failed ? 1 : 0);
    return true;
  };
  co_await run_blocking(*pool, report);
}

// The back end: the prompt channel, the stop, the exited flag.
class OpenRouterBackend final : public TurnBackend {
 public:
  OpenRouterBackend(std::shared_ptr<TurnChannel> channel, std::shared_ptr<OpenRouterTurnState> state, std::shared_ptr<std::atomic<bool>> exited)
      : channel_(std::move(channel)), state_(std::move(state)), exited_(std::move(exited)) {}
  ~OpenRouterBackend() override { close(); }
  void close() override {
    state_->killed.store(true);
    channel_->close();
    state_->wake();
    // A request in flight ends now, not at its next piece.
    asio::post(state_->strand, [http = state_->http] {
      if (auto client = http.lock()) client->cancel();
    });
  }
  Result<void> send_turn(std::string prompt) override {
    auto offered = channel_->offer(std::move(prompt));
    if (offered) state_->wake();
    return offered;
  }
  bool exited() const override { return exited_->load(); }
  Result<void> interrupt() override { return fail("this agent can only be stopped"); }

 private:
  std::shared_ptr<TurnChannel> channel_;
  std::shared_ptr<OpenRouterTurnState> state_;
  std::shared_ptr<std::atomic<bool>> exited_;
};

}  // namespace

Result<std::shared_ptr<TurnBackend>> spawn_openrouter_backend(OpenRouterSpawnRequest request) {
  if (!request.loop || !request.blocking) return fail("internal error: an agent program needs the daemon's loop");
  auto context = openrouter_turn_context(request.working_dir, request.extra_args, request.earlier_lines, request.env);
  context.run_as_user = request.run_as_user;
  context.output = request.output;
  context.usage = request.usage;
  auto channel = std::make_shared<TurnChannel>("OpenRouter agent");
  auto state = std::make_shared<OpenRouterTurnState>(asio::make_strand(request.loop));
  auto http = std::make_shared<http::AsyncHttpClient>(state->strand, http::build_http_client());
  state->http = http;
  auto exited = std::make_shared<std::atomic<bool>>(false);
  spawn_logged(state->strand, "OpenRouter turn",
               run_openrouter_turn_task(std::move(context), channel, state, std::move(http), exited, std::move(request.completion),
                                        request.blocking));
  return std::shared_ptr<TurnBackend>(std::make_shared<OpenRouterBackend>(std::move(channel), std::move(state), std::move(exited)));
}

}  // namespace wendro::daemon::session
