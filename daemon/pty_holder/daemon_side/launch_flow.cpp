// A new terminal's holder: started with its first connection, heard from within the deadline
// and asked to spawn the child.
#include "daemon/pty_holder/daemon_side/flows.hpp"

#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/pty_holder/log.hpp"
#include "daemon/pty_holder/daemon_side/new_holder_open.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/platform/process/kill.hpp"
#include "util/platform/sys_error.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/run_blocking.hpp"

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
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    pairs.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return pairs;
}

}  // namespace

holder::SpawnSpec spawn_spec_for(const TerminalStart& start) {
  return {.program = start.program,
          .args = start.args,
          .working_dir = start.working_dir,
          .base_env = own_environment(),
          .env = start.env,
          .cols = start.cols.value_or(80),
          .rows = start.rows.value_or(24)};
}

asio::awaitable<Result<LaunchedHolder>> launch_holder(TerminalStart start, asio::thread_pool& blocking) {
  std::string endpoint = holder_endpoint(start.holders_dir, start.session_id);
  auto secret = new_attach_secret();
  if (!secret) co_return std::unexpected(std::move(secret.error()));
  if (auto dir = platform::ensure_private_dir(start.holders_dir); !dir) co_return std::unexpected(std::move(dir.error()));
  // The holder is handed its first daemon connection, one end of a pair: the opening is
  // written into it before the holder runs, and the answers come back without a wait for the
  // holder's socket to appear or a connect.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    co_return platform::fail_errno(errno, "failed to start the terminal holder: no connection for it");
  platform::UniqueFd ours(pair[0]), theirs(pair[1]);
  std::string opening = opening_frames(start, *secret);
  if (auto written = write_what_fits(ours.get(), opening); !written) co_return std::unexpected(std::move(written.error()));
  // Started here rather than on the pool: the start blocks this thread only until the
  // holder's execve, shorter than the two hand-overs a trip to the pool costs.
  auto process = start_holder_process(start.session_id, endpoint, start.holder_program, theirs.get());
  theirs.reset();  // the holder's alone now: its end closing is what tells of its failure
  if (!process) co_return std::unexpected(std::move(process.error()));
  const auto executor = co_await asio::this_coro::executor;
  Socket socket(asio::make_strand(executor));
  boost::system::error_code ec;
  socket.assign(asio::local::stream_protocol(), ours.get(), ec);
  if (ec) {
    kill_holder_if_same(process->unit, process->pid, process->start_time);
    co_return fail(ec.message());
  }
  ours.release();
  auto session = start.session_id.to_string();
  log().info("terminal holder started", {kv("session_id", session), kv("holder_pid", process->pid), kv("unit", "none")});

  HolderRecord record{.session_id = start.session_id,
                      .endpoint = endpoint,
                      .holder_pid = process->pid,
                      .holder_started = process->start_time,
                      .secret = std::move(*secret),
                      .unit = process->unit};
  if (start.started) start.started(record);

  auto opening_arg = open_new_holder(std::move(socket), std::move(opening));
  auto opened = co_await std::move(opening_arg);
  if (!opened) {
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
  launched.link = start_holder_link(std::move(opened->socket), start.session_id, std::move(start.output), 0,
                                    std::move(start.room));
  launched.child_pid = opened->child_pid;
  launched.record = std::move(record);
  co_return launched;
}

}  // namespace wendro::daemon::pty_holder
