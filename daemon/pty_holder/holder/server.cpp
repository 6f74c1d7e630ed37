#include "daemon/pty_holder/holder/server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/pty_holder/allocator_settings.hpp"
#include "daemon/pty_holder/handed_connection.hpp"
#include "daemon/pty_holder/holder/accept_loop.hpp"
#include "daemon/pty_holder/holder/connection.hpp"
#include "daemon/pty_holder/holder/holder_log.hpp"
#include "daemon/pty_holder/log.hpp"
#include "daemon/pty_holder/holder/state.hpp"
#include "util/platform/private_socket.hpp"
#include "util/platform/process/workload.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::pty_holder {
namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l(kHolderTarget);
  return l;
}

// Plain lines on standard error (nobody sees them unless the holder was started by hand),
// filtered by WENDRO_HOLDER_LOG, "info" by default; the holder's own writer, not the daemon's
// pipeline.
void init_holder_logging() {
  const char* filter = std::getenv("WENDRO_HOLDER_LOG");
  auto levels = wendro::log::LogFilter::parse(filter && *filter ? filter : "info");
  wendro::log::set_output(holder_log_output(std::move(levels), STDERR_FILENO));
}

// The connection the starting daemon handed over, when it did: taken out of the environment
// (with its legacy mirror) and kept from the child, which must not hold the daemon's end open.
std::optional<Socket> take_handed_connection(asio::io_context& io) {
  const std::string name(kHandedConnectionEnv);
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  const std::string text(value);
  ::unsetenv(name.c_str());
  ::unsetenv(kHandedConnectionLegacyEnv.data());
  int fd = -1;
  auto [end, parsed] = std::from_chars(text.data(), text.data() + text.size(), fd);
  struct stat st{};
  if (parsed != std::errc() || end != text.data() + text.size() || fd < 3 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
    log().warn("the handed-over daemon connection is not a socket", {kv("value", text)});
    return std::nullopt;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  Socket socket(asio::make_strand(io));
  boost::system::error_code ec;
  socket.assign(asio::local::stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    log().warn("the handed-over daemon connection cannot be served", {kv("error", ec.message())});
    return std::nullopt;
  }
  return socket;
}

// Waits until the holder is done, then stops accepting.
asio::awaitable<void> watch_for_end(std::shared_ptr<HolderState> state, Acceptor& acceptor, asio::io_context& io) {
  for (;;) {
    auto listener = state->changed.listen(io.get_executor());
    if (state->finished()) break;
    auto deadline = state->deadline();
    if (deadline && wendro::Clock::real().now_steady() >= *deadline) {
      log().info("pty holder giving up waiting", {kv("session_id", state->session_id.to_string())});
      state->terminate_child();
      break;
    }
    co_await listener.wait(deadline);
  }
  log().info("pty holder exiting", {kv("session_id", state->session_id.to_string())});
  boost::system::error_code ignored;
  acceptor.close(ignored);
  io.stop();
}

}  // namespace

void forget_allocator_settings() {
  const std::string mark(kAllocatorSettingsMarkEnv);
  const std::string legacy(kAllocatorSettingsMarkLegacyEnv);
  if (!std::getenv(mark.c_str()) && !std::getenv(legacy.c_str())) return;
  ::unsetenv(mark.c_str());
  ::unsetenv(legacy.c_str());
  ::unsetenv(std::string(kAllocatorSettingsEnv).c_str());
}

Result<void> run_pty_holder(const std::string& endpoint, const Uuid& session_id) {
  forget_allocator_settings();
  init_holder_logging();
  log().info("pty holder starting", {kv("session_id", session_id.to_string()), kv("endpoint", endpoint)});
  auto listener = platform::PrivateListener::listen(endpoint);
  if (!listener) {
    auto error = std::move(listener.error()).context(fmt::format("failed to listen on {}", endpoint));
    log().error("pty holder failed", {kv("error", error.to_string())});
    return std::unexpected(std::move(error));
  }

  asio::io_context io;
  Acceptor acceptor(io);
  boost::system::error_code ec;
  int fd = ::dup(listener->fd());
  acceptor.assign(asio::local::stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    auto error = Error(ec.message()).context("failed to start the holder runtime");
    log().error("pty holder failed", {kv("error", error.to_string())});
    return std::unexpected(std::move(error));
  }
  auto state = std::make_shared<HolderState>(session_id);
  // Before the daemon's spawn request arrives: the child's containment then answers at once.
  asio::post(io, [] { platform::find_workload_groups(); });
  // Served after the listen: once the daemon hears back, later daemons can reach the socket.
  if (auto handed = take_handed_connection(io)) {
    auto executor = handed->get_executor();
    spawn_logged(executor, "holder connection", serve_holder_connection(std::move(*handed), state));
  }
  spawn_logged(io, "holder accept", accept_connections(acceptor, state, io));
  spawn_logged(io, "holder end watch", watch_for_end(state, acceptor, io));

  // One thread: the loop serves the connections, starts the child and serves its input,
  // output, exit and containment passes.
  io.run();
  return {};
}

}  // namespace wendro::daemon::pty_holder
