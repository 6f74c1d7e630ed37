/*
 * Launches a holder with its child, attaches to a recorded holder, and ends one. launch_holder
 * starts the process, lets open_new_holder shake hands and spawn the child, then passes the socket
 * to a link and returns a HolderRecord. connect_holder and end_holder work from such a record: its
 * pid and start time identify the process, and its secret goes into the hello. When the opening
 * fails in any of the three, kill_holder_if_same is run on the blocking pool with that same
 * identity, so that the event loop is not held up.
 */
#include "daemon/pty_holder/flows.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/pty_holder/log.hpp"
#include "daemon/pty_holder/transport.hpp"
#include "util/platform/file_watch.hpp"
#include "util/platform/private_files.hpp"
#include "util/platform/process_kill.hpp"
#include "util/run_blocking.hpp"
#include "util/within.hpp"
#include "util/clock.hpp"

// POSIX leaves it to the program to declare this null-terminated array of "NAME=value" strings.
extern char** environ;

namespace wendro::daemon::pty_holder {
namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l(kLinkTarget);
  return l;
}

holder::EnvPairs own_environment() {
  holder::EnvPairs pairs;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // Only the first '=' separates, so "A=b=c" becomes the name A with the value "b=c", and "X="
    // gives X an empty value. An entry without '=' is left out.
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    pairs.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return pairs;
}

// Reads the holder's answer to spawn.
asio::awaitable<Result<std::optional<std::uint32_t>>> await_spawn_answer(Socket& socket) {
  auto answer = co_await read_frame(socket);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!*answer) co_return fail("terminal holder closed the connection during spawn");
  holder::Frame& f = **answer;
  // The pid is optional in itself, so a spawn can succeed without one; launch_holder then logs
  // "none".
  if (auto* spawned = std::get_if<holder::SpawnedBody>(&f)) co_return spawned->child_pid;
  if (auto* refused = std::get_if<holder::ErrorBody>(&f)) co_return fail(refused->message);
  co_return failf("terminal holder sent frame {}", holder::kind_text(static_cast<std::uint8_t>(holder::kind_of(f))));
}

// The socket has hello and spawn behind it, so a link can take it over as it is.
struct Opened {
  Socket socket;
  std::optional<std::uint32_t> child_pid;
};

// Steps 6 to 8 of a launch: reach the new holder within the deadline, check it is idle, have
// it spawn the child. The holder's socket appears under its name only once it listens, so each
// try after the first waits for the name to appear (or for the deadline) instead of polling.
asio::awaitable<Result<Opened>> open_new_holder(const TerminalStart& start, const std::string& endpoint,
                                                const HolderProcess& process, const std::string& secret,
                                                std::optional<platform::FileWatcher>& appears) {
  // Measured on the steady clock, so a change of the wall clock neither shortens nor extends it.
  // It is looked at only between tries: one begun just before the deadline may still use up its
  // own handshake timeout.
  auto deadline = wendro::Clock::real().now_steady() + kLaunchDeadline;
  // The identity comes from the process just started, so another process serving the same endpoint
  // fails the try and never receives the secret.
  ExpectedHolder expected{process.pid, process.start_time};
  std::optional<std::pair<Socket, HelloAnswer>> opened;
  for (;;) {
    auto hello = connect_and_hello(endpoint, expected, secret, std::uint64_t{0});
    auto attempt = co_await std::move(hello);
    if (attempt) {
      opened.emplace(std::move(*attempt));
      break;
    }
    const auto left = deadline - wendro::Clock::real().now_steady();
    // When time is up, the last try's own error is returned, which says more than a bare timeout
    // would.
    if (left <= std::chrono::steady_clock::duration::zero()) co_return std::unexpected(std::move(attempt.error()));
    log().event(LogLevel::trace, "holder not ready yet",
                {kv("session_id", start.session_id.to_string()), kv("error", attempt.error().to_string())});
    if (appears) {
      // Tried again at least every second, so that a lost wake-up only delays the launch.
      const std::chrono::steady_clock::duration recheck = kWatchRecheck;
      // The wait is cut to the time left. With 300 ms to go and a longer recheck interval, it ends
      // after 300 ms and one last try follows.
      auto event = co_await within(std::min(recheck, left), appears->next());
      // No value means the wait timed out, a good one that the watcher reported something; both
      // lead to another try. Only a failed event falls through, and from then on the tries are
      // paced by the timer below.
      if (!event || *event) continue;
      appears.reset();  // the watch broke down
    }
    const std::chrono::steady_clock::duration retry = kConnectRetry;
    wendro::Timer pause(co_await asio::this_coro::executor, std::min(retry, left));
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  // These names refer into opened, which therefore has to stay in place until the socket is moved
  // out at the end.
  auto& [socket, answer] = *opened;
  if (auto* other = std::get_if<OtherProtocol>(&answer)) co_return failf("new terminal holder speaks protocol {}", other->version);
  // std::get cannot throw here, as the other alternative of the variant has just been ruled out.
  if (!std::get<holder::HelloOkBody>(answer).state.idle()) co_return fail("new terminal holder already runs a child");
  const holder::Frame spawn = holder::Spawn{spawn_spec_for(start)};
  if (auto sent = co_await send_frame(socket, spawn); !sent) co_return std::unexpected(std::move(sent.error()));
  // The spawn has a time limit of its own, apart from the launch deadline, which only governs
  // reaching the holder.
  auto spawned = co_await within(kSpawnAnswerTimeout, await_spawn_answer(socket));
  if (!spawned) co_return fail("terminal holder spawn timed out");
  if (!*spawned) co_return std::unexpected(std::move(spawned->error()));
  co_return Opened{std::move(socket), **spawned};
}

}  // namespace

// Columns and rows fall back separately: a start with 120 columns and no rows gives 120 by 24. The
// daemon's own environment goes in base_env, and the terminal's variables stay apart in env.
holder::SpawnSpec spawn_spec_for(const TerminalStart& start) {
  return {.program = start.program,
          .args = start.args,
          .working_dir = start.working_dir,
          .base_env = own_environment(),
          .env = start.env,
          .cols = start.cols.value_or(80),
          .rows = start.rows.value_or(24)};
}

// The start is taken by value because it is used across many suspensions, and its output is moved
// out near the end.
asio::awaitable<Result<LaunchedHolder>> launch_holder(TerminalStart start, asio::thread_pool& blocking) {
  std::string endpoint = holder_endpoint(start.holders_dir, start.session_id);
  auto secret = new_attach_secret();
  if (!secret) co_return std::unexpected(std::move(secret.error()));
  // Watched before the holder starts, so its socket's arrival cannot be missed. Without a watch
  // (the account's inotify instances are used up) the tries are paced instead.
  std::optional<platform::FileWatcher> appears;
  if (auto dir = platform::ensure_private_dir(start.holders_dir); !dir) co_return std::unexpected(std::move(dir.error()));
  if (auto watch = platform::FileWatcher::create(co_await asio::this_coro::executor, endpoint))
    appears.emplace(std::move(*watch));
  else
    log().debug("cannot watch for the holder's socket; trying at intervals",
                {kv("session_id", start.session_id.to_string()), kv("error", watch.error().to_string())});
  // The lambda captures this coroutine's locals by reference. That holds only because the result
  // is awaited before any of them goes away.
  auto starting = run_blocking(blocking, [&] { return start_holder_process(start.session_id, endpoint, start.holder_program); });
  auto process = co_await std::move(starting);
  if (!process) co_return std::unexpected(std::move(process.error()));
  auto session = start.session_id.to_string();
  log().info("terminal holder started", {kv("session_id", session), kv("holder_pid", process->pid), kv("unit", "none")});

  // open_new_holder keeps references to start, endpoint, the process, the secret and the watcher,
  // so it has to be awaited while they live in this frame.
  auto opening = open_new_holder(start, endpoint, *process, *secret, appears);
  auto opened = co_await std::move(opening);
  if (!opened) {
    // The process is running but no record of it will be returned, so it has to be ended here;
    // otherwise nothing would know of it later.
    co_await run_blocking(blocking, [&] {
      kill_holder_if_same(process->unit, process->pid, process->start_time);
      return 0;
    });
    co_return std::unexpected(std::move(opened.error()));
  }
  log().debug("held child running", {kv("session_id", session),
                                     kv("child_pid", opened->child_pid ? std::to_string(*opened->child_pid) : "none"),
                                     kv("cols", start.cols.value_or(80)), kv("rows", start.rows.value_or(24))});
  LaunchedHolder launched;
  // The 0 matches the replay offset sent in the hello; the link has to count from the same
  // position as the holder's output.
  launched.link = start_holder_link(std::move(opened->socket), start.session_id, std::move(start.output), 0);
  launched.child_pid = opened->child_pid;
  launched.record = HolderRecord{.session_id = start.session_id,
                                 .endpoint = endpoint,
                                 .holder_pid = process->pid,
                                 .holder_started = process->start_time,
                                 .secret = std::move(*secret),
                                 .unit = process->unit};
  co_return launched;
}

asio::awaitable<HolderAttachment> connect_holder(HolderRecord record, OutputSink output, asio::thread_pool& blocking) {
  // Spares a connect when the recorded process has ended or its pid now belongs to another one.
  // Without a recorded start time this check is skipped, and the pid is compared after the
  // connect.
  if (record.holder_started && platform::process_start_time(static_cast<pid_t>(record.holder_pid)) != record.holder_started)
    co_return Gone{"holder process is gone"};
  // Replay is asked for from the recorded offset, and the link below starts at the same one, so
  // that output resumes where the record left off.
  auto hello = connect_and_hello(record.endpoint, ExpectedHolder{record.holder_pid, record.holder_started},
                                 record.secret, record.source_offset);
  auto opened = co_await std::move(hello);
  if (!opened) {
    co_await run_blocking(blocking, [&] {
      kill_holder_if_same(record.unit, record.holder_pid, record.holder_started);
      return 0;
    });
    co_return Gone{opened.error().to_string()};
  }
  auto& [socket, answer] = *opened;
  // The connection works but the versions differ, so the holder is asked to end rather than left
  // running with a terminal this daemon cannot use.
  if (auto* other = std::get_if<OtherProtocol>(&answer)) {
    auto ending = terminate_holder_quietly(std::move(socket));
    co_await std::move(ending);
    co_return Gone{fmt::format("holder speaks holder protocol {}; terminals end on this update", other->version)};
  }
  auto& hello_ok = std::get<holder::HelloOkBody>(answer);
  // The session has to match as well as a child being there: attaching to another session's holder
  // would mix up two terminals.
  if (hello_ok.session_id != record.session_id || hello_ok.state.idle()) {
    auto ending = terminate_holder_quietly(std::move(socket));
    co_await std::move(ending);
    co_return Gone{"holder runs no child for this session"};
  }
  auto link = start_holder_link(std::move(socket), record.session_id, std::move(output), record.source_offset);
  co_return Attached{std::move(link), std::move(hello_ok)};
}

asio::awaitable<void> end_holder(HolderRecord record, asio::thread_pool& blocking) {
  // No replay offset is given, since no output is read on this connection.
  auto hello = connect_and_hello(record.endpoint, ExpectedHolder{record.holder_pid, record.holder_started},
                                 record.secret, std::nullopt);
  auto opened = co_await std::move(hello);
  // Any hello answer will do, one from another protocol version included; the kill below is only
  // for a holder that could not be spoken to.
  if (opened) {
    auto ending = terminate_holder_quietly(std::move(opened->first));
    co_await std::move(ending);
    co_return;
  }
  co_await run_blocking(blocking, [&] {
    kill_holder_if_same(record.unit, record.holder_pid, record.holder_started);
    return 0;
  });
}

}  // namespace wendro::daemon::pty_holder
