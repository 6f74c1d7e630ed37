#include "daemon/session/agent_program/server/backend.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/core/run_as_helper.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/output/pacing.hpp"
#include "daemon/session/events.hpp"
#include "util/json/writer.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/platform/process/workload_containment.hpp"
#include "util/text/utf8.hpp"

namespace wendro::daemon::session {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

// ---- The child

Result<ServerChild> spawn_server_child(const ServerSpawn& spawn) {
  const Log log(spawn.log_target);
  std::string folder = spawn.working_dir;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    folder = std::filesystem::temp_directory_path(ec).string();
    if (folder.empty()) folder = "/tmp";
    log.warn("working_dir does not exist on this host, falling back to temp dir",
             {kv("working_dir", spawn.working_dir), kv("fallback", folder)});
  }
  std::string program = spawn.program;
  std::vector<std::string> args = spawn.args;
  if (spawn.run_as_user) {
    auto wrapped = build_run_as_helper_command(*spawn.run_as_user, program, args, folder);
    if (!wrapped) return std::unexpected(std::move(wrapped.error()));
    program = wrapped->program.string();
    args = std::move(wrapped->args);
  }
  auto spawn_error = [&](Error cause) { return std::unexpected(std::move(cause).context(spawn.spawn_error)); };
  auto resolved = platform::resolve_program(program);
  if (!resolved) return spawn_error(std::move(resolved.error()));
  // The daemon's own token never reaches an agent: the session's credential is its only one.
  platform::Environment env = platform::Environment::inherited();
  env.unset = spawn.unset_env;
  env.unset.insert(env.unset.end(), {"WENDRO_TOKEN", "ZAPH_TOKEN"});
  for (auto& [name, value] : build_agent_env(spawn.env)) env.add(name, value);
  for (const auto& [name, value] : spawn.extra_env) env.add(name, value);
  log.info(spawn.log_message, {kv("program", resolved->string()), kv("working_dir", folder),
                               kv("run_as_user", spawn.run_as_user.value_or(""))});
  auto child = platform::spawn({.program = *resolved,
                                .args = args,
                                .working_dir = folder,
                                .env = std::move(env),
                                .in = spawn.pipe_stdin ? platform::Stdio::pipe() : platform::Stdio::null(),
                                .out = platform::Stdio::pipe(),
                                .err = platform::Stdio::pipe()});
  if (!child) return spawn_error(std::move(child.error()));
  platform::contain_workload(child->pid(), "sdk-" + spawn.workload, "sdk");
  ServerChild out;
  out.in = std::move(child->in());
  out.out = std::move(child->out());
  out.err = std::move(child->err());
  out.child = std::move(*child);
  return out;
}

std::optional<Descriptor> descriptor_on_loop(const asio::any_io_executor& executor, platform::UniqueFd fd, std::string& why) {
  Descriptor descriptor(executor);
  boost::system::error_code ec;
  if (!fd) ec = boost::system::error_code(EBADF, boost::system::system_category());
  if (!ec) descriptor.assign(fd.get(), ec);
  if (!ec) fd.release();
  if (!ec) descriptor.non_blocking(true, ec);
  if (!ec) return descriptor;
  why = ec.message();
  return std::nullopt;
}

namespace {

asio::awaitable<void> relay_server_stderr(platform::UniqueFd err, SessionOutput output) {
  auto executor = co_await asio::this_coro::executor;
  AsyncLineReader reader(executor, std::move(err));
  for (;;) {
    auto next = co_await reader.next();
    if (next.status != FdLineReader::Status::line) break;
    std::string record = stderr_record(next.line, false);
    co_await async_wait_for_reliable_readers(*output.ring);
    publish_output_chunk(output, std::move(record));
  }
}

// A loop and a pool kept for the process's life: a server may end while the process ends.
struct OwnServerLoop {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::thread_pool blocking{2};
  std::thread runner{[this] { io.run(); }};
};

}  // namespace

ProgramRuntime server_runtime_or_own(ProgramRuntime runtime) {
  if (runtime.loop && runtime.blocking) return runtime;
  static auto* own = new OwnServerLoop;  // never destroyed
  return {.loop = own->io.get_executor(), .blocking = &own->blocking};
}

void forward_server_stderr(platform::UniqueFd err, SessionOutput output, ProgramRuntime runtime) {
  runtime = server_runtime_or_own(std::move(runtime));
  spawn_logged(asio::make_strand(runtime.loop), "server errors",
               [fd = std::move(err), output = std::move(output)]() mutable { return relay_server_stderr(std::move(fd), std::move(output)); });
}

std::string server_workload_id(const std::map<std::string, std::string>& env, std::string_view prefix,
                               std::atomic<std::uint64_t>& counter) {
  if (auto id = session_env_value(env, "WORKLOAD_ID")) return *id;
  if (auto id = session_env_value(env, "SESSION_ID")) return *id;
  return fmt::format("{}{}-{}", prefix, ::getpid(), counter.fetch_add(1) + 1);
}

}  // namespace wendro::daemon::session
