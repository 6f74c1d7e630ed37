// The opencode server's own output: the line that says where it listens, the rest drained to
// the log, and its standard error and exit handed to the shared server plumbing.
#include "daemon/session/agent_program/opencode/serve.hpp"

#include <unistd.h>

#include <array>
#include <chrono>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/events.hpp"
#include "util/clock.hpp"
#include "util/text/utf8.hpp"
#include "util/within.hpp"

namespace wendro::daemon::session {

namespace asio = boost::asio;

namespace {

const Log& opencode_log() {
  static const Log log("wendro_daemon::session::opencode_serve");
  return log;
}

// The figure is also written out in the timeout texts of scan_opencode_listen_url; change them
// together.
constexpr auto kListenWait = std::chrono::seconds(60);

}  // namespace

// The descriptor is released only after the stream has taken it, so it has one owner at a time. If
// assign fails, `fd` still closes it and the stream stays closed, which next() reports as an
// error.
ServerOutputLines::ServerOutputLines(const asio::any_io_executor& executor, platform::UniqueFd fd) : stream_(executor) {
  boost::system::error_code ec;
  stream_.assign(fd.get(), ec);
  if (!ec) fd.release();
  if (!ec) stream_.non_blocking(true, ec);
}

// Serves buffered lines before reading more, so one read may feed several calls. With "a\r\nb"
// followed by the end of the output, the calls give "a", then "b", then none.
asio::awaitable<Result<std::optional<std::string>>> ServerOutputLines::next() {
  auto checked = [](std::string line) -> Result<std::optional<std::string>> {
    if (text::first_invalid_utf8(line) != std::string_view::npos) return fail("stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(line));
  };
  std::array<char, 8192> chunk;
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      co_return checked(std::move(line));
    }
    // Reached only when the buffer holds no line feed, so output that never ends its line cannot
    // grow the buffer without bound.
    if (buffer_.size() > kMaxAgentLine) co_return failf("an output line longer than {} bytes", kMaxAgentLine);
    if (eof_) {
      if (buffer_.empty()) co_return std::optional<std::string>();
      // The exchange empties the buffer, so the call after this one reports the end. A carriage
      // return at the end of this last line is kept.
      co_return checked(std::exchange(buffer_, {}));
    }
    if (!stream_.is_open()) co_return fail("the output cannot be read");
    boost::system::error_code ec;
    const std::size_t n = co_await stream_.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) {
      // The end is only noted here; the next pass hands out what is still buffered.
      eof_ = true;
      continue;
    }
    if (ec) co_return fail(ec.message());
    buffer_.append(chunk.data(), n);
  }
}

// Reads line by line and drops those without an address.
asio::awaitable<Result<std::string>> scan_opencode_listen_url(ServerOutputLines& lines, wendro::Clock::SteadyTime deadline) {
  for (;;) {
    // Worked out anew for each line against a fixed deadline, so a chatty server gains no time:
    // with 60 s in all, a line after 20 s leaves 40 s for the next.
    const auto left = deadline - wendro::Clock::real().now_steady();
    if (left <= wendro::Clock::Duration::zero()) co_return fail("opencode serve did not start listening within 60 s");
    auto reading = within(left, lines.next());
    auto next = co_await std::move(reading);
    // The result has three layers, tested from the outside in: no value at all is the timeout,
    // then comes a read error, then an empty line value for the end of the output.
    if (!next) co_return fail("opencode serve did not start listening within 60 s");
    if (!*next) co_return std::unexpected(std::move(next->error()));
    if (!**next) co_return fail("opencode serve exited before it started listening");
    if (auto url = parse_opencode_listen_url(***next)) co_return *url;
  }
}

// Keeps reading after the address is found, because a server writing to a full pipe would block.
// It stops quietly at the end of the output or at a read error, and its shared pointer keeps the
// reader alive until then.
asio::awaitable<void> drain_opencode_output(std::shared_ptr<ServerOutputLines> lines) {
  for (;;) {
    auto next = co_await lines->next();
    if (!next || !*next) break;
    opencode_log().debug("opencode serve output", {kv("line", **next)});
  }
}

asio::awaitable<Result<std::string>> wait_opencode_listening(platform::UniqueFd out) {
  auto executor = co_await asio::this_coro::executor;
  auto lines = std::make_shared<ServerOutputLines>(executor, std::move(out));
  auto url = co_await scan_opencode_listen_url(*lines, wendro::Clock::real().now_steady() + kListenWait);
  // Only a listening server gets the drain task. The same reader is passed on, so text already
  // buffered behind the address line is logged too. On failure the reader goes away with this
  // coroutine.
  if (url) spawn_logged(executor, "opencode output", drain_opencode_output(std::move(lines)));
  co_return url;
}

void forward_opencode_stderr(platform::UniqueFd err, SessionOutput output, ProgramRuntime runtime) {
  forward_server_stderr(std::move(err), std::move(output), std::move(runtime));
}

// None when the kill fails; otherwise the exit code is derived from the child's code and signal.
std::optional<std::int32_t> stop_opencode_server(platform::Child& child) {
  // The server's whole process group goes with it.
  auto status = child.kill();
  if (!status) return std::nullopt;
  return exit_code_of(status->code, status->signal);
}

void watch_opencode_exit(platform::Child child, std::shared_ptr<WakePipe> stop, std::shared_ptr<TurnDone> done,
                         std::shared_ptr<std::atomic<bool>> exited, ExitCompletion completion, ProgramRuntime runtime) {
  watch_server_exit(std::move(child), std::move(stop), std::move(done), std::move(exited), std::move(completion),
                    std::move(runtime));
}

// The process id separates daemons and the atomic counter separates spawns within one, even from
// several threads. In process 4242 the first two names are "opencode-chat-4242-1" and
// "opencode-chat-4242-2". The spawn code evaluates this even when another name wins, so numbers
// may be skipped.
std::string opencode_fallback_workload_name() {
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format("opencode-chat-{}-{}", ::getpid(), counter.fetch_add(1) + 1);
}

bool folder_outside_sandbox(const std::optional<std::string>& folder) {
  (void)folder;  // no sandbox containers are registered on this node
  return true;
}

}  // namespace wendro::daemon::session
