// A new terminal's holder: started, reached within the deadline and asked to spawn the child.
#include "daemon/pty_holder/daemon_side/flows.hpp"

#include <boost/asio/this_coro.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/pty_holder/log.hpp"
#include "daemon/pty_holder/daemon_side/new_holder_open.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/platform/process/kill.hpp"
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
  // Watched before the holder starts, so its socket's arrival cannot be missed. Without a watch
  // (the account's inotify instances are used up) the tries are paced instead.
  std::optional<platform::FileWatcher> appears;
  if (auto dir = platform::ensure_private_dir(start.holders_dir); !dir) co_return std::unexpected(std::move(dir.error()));
  if (auto watch = platform::FileWatcher::create(co_await asio::this_coro::executor, endpoint))
    appears.emplace(std::move(*watch));
  else
    log().debug("cannot watch for the holder's socket; trying at intervals",
                {kv("session_id", start.session_id.to_string()), kv("error", watch.error().to_string())});
  auto starting = run_blocking(blocking, [&] { return start_holder_process(start.session_id, endpoint, start.holder_program); });
  auto process = co_await std::move(starting);
  if (!process) co_return std::unexpected(std::move(process.error()));
  auto session = start.session_id.to_string();
  log().info("terminal holder started", {kv("session_id", session), kv("holder_pid", process->pid), kv("unit", "none")});

  auto opening = open_new_holder(start, endpoint, *process, *secret, appears);
  auto opened = co_await std::move(opening);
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
  launched.record = HolderRecord{.session_id = start.session_id,
                                 .endpoint = endpoint,
                                 .holder_pid = process->pid,
                                 .holder_started = process->start_time,
                                 .secret = std::move(*secret),
                                 .unit = process->unit};
  co_return launched;
}

}  // namespace wendro::daemon::pty_holder
