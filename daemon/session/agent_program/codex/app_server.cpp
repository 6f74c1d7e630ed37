/*
 * Runs one turn of a Codex app-server child and starts the plain child the listings use.
 * `spawn_codex_app_server_backend` starts the child and splits it up: its pipes go to a turn task
 * on a strand, its standard error to a relay, its process to an exit watcher. The turn task makes
 * the handshake, opens the thread, waits for the prompt, then reads lines until a notification
 * ends the turn. Each request waits for the answer before it, as the turn request needs the thread
 * id from the second answer. `TurnChannel` brings prompt and interrupts in, and `TurnDone` carries
 * the outcome to the watcher.
 */
#include "daemon/session/agent_program/codex/app_server.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/core/run_as_helper.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/agent_program/usage_tokens.hpp"
#include "daemon/session/output/pacing.hpp"
#include "util/clock.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::session {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

namespace {

const Log& codex_log() {
  static const Log log("wendro_daemon::session::codex_app_server");
  return log;
}

// A missing value, a negative number or text such as "4" gives nothing, so a comparison of the
// result with 4u is false for all of these.
std::optional<std::uint64_t> whole_number(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_unsigned()) return v->as_unsigned();
  return std::nullopt;
}

// What the turn task owns, moved into its coroutine frame. `in` is written (the child's input) and
// `out` is read (its output); `usage` may be null.
struct CodexTurnRun {
  platform::UniqueFd in, out;
  std::optional<std::string> resume_id;
  json::Value thread_params;
  std::shared_ptr<TurnChannel> channel;
  std::shared_ptr<ConversationSlot> conversation;
  std::shared_ptr<TurnUsageMeter> usage;
  SessionOutput output;
};

// Publishes one event once no reader that must see every line is a ring's budget behind; its
// token usage is counted first.
asio::awaitable<void> publish_event(const CodexTurnRun& run, const json::Value& event) {
  if (run.usage) note_turn_token_usage(*run.usage, AgentProvider::Codex, event);
  const SessionOutput& output = run.output;
  std::string text = json::to_canonical(event);
  // While this waits, the turn task reads no further line of the child, so a slow reader slows the
  // turn instead of losing lines. `run` is held by reference over the wait and has to live in the
  // caller's frame.
  co_await async_wait_for_reliable_readers(*output.ring);
  publish_output_chunk(output, std::move(text));
}

// The child's two pipes, on the task's loop; closed when the turn's run ends.
struct CodexLink {
  Descriptor in;
  AsyncLineReader reader;
};

// Request 1, its answer, then the "initialized" notification. That last message has no id, so
// there is no answer to wait for.
asio::awaitable<Result<void>> initialize_link(CodexLink& link) {
  const json::Value hello = initialize_request();
  auto written = co_await async_write_app_server_message(link.in, hello);
  if (!written) co_return written;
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
  CodexLink link{.in = std::move(*in), .reader = AsyncLineReader(executor, std::move(run.out))};
  auto ready = co_await initialize_link(link);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  const json::Value open_thread = codex_thread_request(run.resume_id, run.thread_params);
  auto asked = co_await async_write_app_server_message(link.in, open_thread);
  if (!asked) co_return std::unexpected(std::move(asked.error()));
  auto thread = co_await async_await_app_server_response(link.reader, 2);
  if (!thread) co_return std::unexpected(std::move(thread.error()));
  // The id is read from the answer for a resumed thread as well, so the steps below do not depend
  // on whether `resume_id` was set.
  auto thread_id_text = json_string_at(*thread, "/thread/id");
  if (!thread_id_text) co_return fail("Codex app-server did not return a thread id");
  const std::string thread_id(*thread_id_text);
  {
    // The lock ends with this block, before the next co_await: a mutex must not be held while the
    // coroutine is suspended. The id is stored before "thread.started" is published, so whoever
    // reacts to that event finds it in the slot.
    std::lock_guard lock(run.conversation->mutex);
    run.conversation->id = thread_id;
  }
  const json::Value started_event = json::Object{{"thread_id", thread_id}, {"type", "thread.started"}};
  co_await publish_event(run, started_event);

  // The thread is open before a prompt exists; the task is suspended here until one arrives. An
  // empty result means that the channel was closed first.
  auto prompt = co_await run.channel->async_take();
  if (!prompt) co_return fail("Codex prompt channel closed before the turn started");
  const json::Value turn_request = codex_turn_request(thread_id, *prompt);
  auto sent = co_await async_write_app_server_message(link.in, turn_request);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto started = co_await async_await_app_server_response(link.reader, 3);
  if (!started) co_return std::unexpected(std::move(started.error()));
  std::optional<std::string> turn_id;
  if (auto id = json_string_at(*started, "/turn/id")) turn_id = std::string(*id);
  // The answer to id 4 is not awaited here, because waiting for an id discards other lines and the
  // turn's notifications are already arriving. The loop below picks it out instead. A failed write
  // is logged and the turn goes on, as nothing in it depends on the limits.
  const json::Value limits_request = json::Object{{"id", std::uint64_t{4}}, {"method", "account/rateLimits/read"}};
  auto limits_asked = co_await async_write_app_server_message(link.in, limits_request);
  if (!limits_asked) codex_log().debug("could not request Codex rate limits", {kv("error", limits_asked.error().to_string())});

  // With the channel given to the reader, an interrupt ends a pending read with `woken` even while
  // the child is silent.
  const TurnChannel* wake = run.channel.get();
  for (;;) {
    auto next = co_await link.reader.next(wake);
    switch (next.status) {
      case FdLineReader::Status::end: co_return fail("Codex app-server stopped before completing the turn");
      case FdLineReader::Status::error:
      // For these two statuses `line` holds the error text, not a line of the child.
      case FdLineReader::Status::timeout: co_return fail(next.line);
      case FdLineReader::Status::woken: {
        // Taken before the closed check, so interrupts still pending when the channel closes are
        // written to the child too.
        const int interrupts = run.channel->take_interrupts();
        // A stopped session: the exit watcher ends the child, which ends the reads.
        if (run.channel->closed()) wake = nullptr;
        for (int i = 0; i < interrupts; ++i) {
          if (!turn_id) {
            codex_log().warn("Codex did not name its turn, so it cannot be interrupted");
            continue;
          }
          // The answer to id 5 is not awaited. It has an id other than 4 and no method, so the
          // loop skips it like an unknown line.
          const json::Value interrupt = json::Object{
              {"id", std::uint64_t{5}}, {"method", "turn/interrupt"}, {"params", json::Object{{"threadId", thread_id}, {"turnId", *turn_id}}}};
          auto written = co_await async_write_app_server_message(link.in, interrupt);
          if (!written) co_return std::unexpected(std::move(written.error()));
        }
        continue;
      }
      case FdLineReader::Status::line: break;
    }
    auto line = json::parse(next.line);
    // A line that is not a JSON object is skipped and does not fail the turn.
    if (!line || !line->is_object()) continue;
    const auto* method = line->find("method");
    const auto* id = line->find("id");
    // The members tell the kind of message: an id alone is an answer, an id with a method is a
    // request of the child, a method alone is a notification. {"id":4,"result":{"rateLimits":{}}}
    // is handled here. An error answer to id 4 has no such result and ends in the debug line.
    if (!method && id && whole_number(id) == 4u) {
      const auto* limits = json_at(*line, "/result/rateLimits");
      std::optional<json::Value> event;
      if (limits) event = codex_rate_limits_event(*limits);
      if (event) co_await publish_event(run, *event);
      else codex_log().debug("Codex reported no rate limits", {kv("reply", json::to_canonical(*line))});
      continue;
    }
    // The child numbers its requests itself, so one of them may carry id 4 as well; the missing
    // method required above keeps it from being taken for the rate-limit answer. The reply is
    // written before the next line is read.
    if (id && method) {
      const json::Value reply = codex_server_reply(*id, method);
      auto written = co_await async_write_app_server_message(link.in, reply);
      if (!written) co_return std::unexpected(std::move(written.error()));
      continue;
    }
    if (!method || !method->is_string()) continue;
    // Gives `params` something to refer to when the notification has none; it has to outlive the
    // reference, hence a named value.
    const json::Value null_params;
    const auto* params_ptr = line->find("params");
    const json::Value& params = params_ptr ? *params_ptr : null_params;
    // Fills in the id when the answer to request 3 had none. An id already known is kept.
    if (method->as_string() == "turn/started" && !turn_id)
      if (auto t = json_string_at(params, "/turn/id")) turn_id = std::string(*t);
    auto translated = translate_app_server_notification(method->as_string(), params);
    // One notification can carry both an event and the outcome, so the event is published before
    // the return.
    if (translated.event) co_await publish_event(run, *translated.event);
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
  // Closed after success and failure alike, and before the error event, whose publishing can
  // suspend this task.
  run.channel->close();
  // An error of the run itself gets an event here. A turn that ended as failed returned false, and
  // its notification has already been translated in the loop.
  if (!outcome) {
    const auto chain = outcome.error().chain();
    const json::Value event = json::Object{{"message", chain.empty() ? std::string() : chain.front()}, {"type", "error"}};
    co_await publish_event(run, event);
  }
  // Comes after the error event, so the watcher learns the outcome once that event is in the
  // output. An error counts as false.
  done->finish(outcome.value_or(false));
}

// The same task under the name the process supervision gives it.
asio::awaitable<void> run_codex_turn_task(CodexTurnRun run, std::shared_ptr<TurnDone> done) {
  // Not a coroutine itself: the arguments move straight into the frame of `codex_turn_task`.
  return codex_turn_task(std::move(run), std::move(done));
}

}  // namespace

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
  // For another account the helper becomes the program to start, and the configured program is
  // handed to it along with its arguments. The lookup below then resolves the helper, while a
  // spawn error still names `program` as configured.
  if (run_as_user) {
    auto wrapped = build_run_as_helper_command(*run_as_user, prog, args, working_dir);
    if (!wrapped) return std::unexpected(std::move(wrapped.error()));
    prog = wrapped->program.string();
    args = std::move(wrapped->args);
  }
  auto spawn_error = [&](Error cause) { return std::unexpected(app_server_spawn_error(program, std::move(cause))); };
  auto resolved = platform::resolve_program(prog);
  if (!resolved) return spawn_error(std::move(resolved.error()));
  // Standard error goes to null because the listings do not read it; an unread pipe could fill up
  // and block the child.
  auto child = platform::spawn({.program = *resolved,
                                .args = std::move(args),
                                .working_dir = working_dir,
                                .env = platform::Environment::inherited(),
                                .in = platform::Stdio::pipe(),
                                .out = platform::Stdio::pipe(),
                                .err = platform::Stdio::null()});
  if (!child) return spawn_error(std::move(child.error()));
  ServerChild out;
  // The pipe ends are taken out before the child object is moved, as they are reached through it.
  out.in = std::move(child->in());
  out.out = std::move(child->out());
  out.child = std::move(*child);
  return out;
}

Result<std::shared_ptr<TurnBackend>> spawn_codex_app_server_backend(CodexSpawnRequest request) {
  // One counter for all calls in the process, atomic because calls may come from several threads.
  static std::atomic<std::uint64_t> workloads{0};
  // Checked before the spawn, so no child is left running without a loop for its tasks.
  if (!request.loop || !request.blocking) return fail("internal error: an agent program needs the daemon's loop");
  const ProgramRuntime runtime{.loop = request.loop, .blocking = request.blocking};
  std::vector<std::string> args{"app-server", "--stdio"};
  // The same `extra_args` are used twice. For {"--model", "m", "-c", "k=v"}, "-c" and "k=v" go on
  // the command line here, and "m" goes into the thread's parameters below.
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
  // The error_code overloads report a failure without throwing. Only the thread's folder falls
  // back to the temporary directory; the child was started with the configured one.
  const std::string folder = std::filesystem::is_directory(request.working_dir, ec) ? request.working_dir
                                                                                    : std::filesystem::temp_directory_path(ec).string();
  // Shared state of the parts: `channel` joins the back end and the turn task, `done` the turn
  // task and the watcher, `exited` and `stop` the back end and the watcher.
  auto channel = std::make_shared<TurnChannel>("Codex app-server");
  auto exited = std::make_shared<std::atomic<bool>>(false);
  auto stop = std::make_shared<WakePipe>();
  auto done = std::make_shared<TurnDone>();
  // The output is copied, not moved, because the standard-error relay below needs it again.
  CodexTurnRun run{.in = std::move(child->in),
                   .out = std::move(child->out),
                   .resume_id = request.resume_id,
                   .thread_params = codex_thread_params(request.extra_args, folder),
                   .channel = channel,
                   .conversation = request.conversation,
                   .usage = request.usage,
                   .output = request.output};
  // A turn task that ends without an outcome (an escaped exception) counts as a failed turn.
  spawn_logged(
      asio::make_strand(runtime.loop), "codex turn",
      [run = std::move(run), done]() mutable { return run_codex_turn_task(std::move(run), done); }, [done] { done->finish(false); });
  forward_codex_stderr(std::move(child->err), request.output, runtime);
  // The watcher takes the child itself, whose pipes have been moved out by now, and the
  // completion.
  watch_codex_app_server_exit(std::move(child->child), stop, done, exited, std::move(request.completion), runtime);
  return std::shared_ptr<TurnBackend>(std::make_shared<ServerBackend>(std::move(channel), std::move(exited), std::move(stop)));
}

}  // namespace wendro::daemon::session
