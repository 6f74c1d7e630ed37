#include "util/platform/process/captured_run.hpp"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "util/own_strand.hpp"
#include "util/platform/sys_error.hpp"
#include "util/text/utf8.hpp"

namespace wendro::platform {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Descriptor = asio::posix::stream_descriptor;

namespace {

constexpr std::size_t kChunk = 8192;
// One byte past the limit is kept, so that an output over it is told from one exactly at it.
constexpr std::size_t kStdoutKept = kCapturedStdoutLimit + 1;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// The innermost text of a failure: the system's own words.
std::string innermost(const Error& e) {
  auto chain = e.chain();
  return chain.empty() ? std::string() : chain.back();
}

// Reads to end-of-file, keeping what fits under `cap` and dropping the rest, so that the child
// never blocks on a full pipe. `over` is called once the stream has passed `cap`.
template <class Over>
asio::awaitable<Result<void>> read_capped(Descriptor& from, std::string& into, std::size_t cap, Over over) {
  std::array<char, kChunk> chunk;
  bool told = false;
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(chunk), kNoThrow);
    if (ec == asio::error::eof) co_return Result<void>{};
    if (ec) co_return fail(ec.message());
    const std::size_t room = cap > into.size() ? cap - into.size() : 0;
    into.append(chunk.data(), std::min(n, room));
    if (n > room && !told) {
      told = true;
      over();
    }
  }
}

// Writes the input and closes the pipe; a failed or refused write just ends it early.
asio::awaitable<void> write_input(std::shared_ptr<Descriptor> to, std::shared_ptr<const std::string> input) {
  std::size_t at = 0;
  while (at < input->size() && to->is_open()) {
    const ssize_t n = write_no_sigpipe(to->native_handle(), input->data() + at, input->size() - at);
    if (n > 0) {
      at += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto [ec] = co_await to->async_wait(Descriptor::wait_write, kNoThrow);
      if (ec) break;
      continue;
    }
    break;  // an error, or zero bytes accepted
  }
  boost::system::error_code ignored;
  to->close(ignored);
}

// Waits until the child has ended (it stays unreaped, so its pid still names our group), then
// kills the group: whatever the child left behind ends with it, and pipes it held close.
asio::awaitable<Result<void>> await_exit(Child& child, Descriptor& pidfd) {
  auto [ec] = co_await pidfd.async_wait(Descriptor::wait_read, kNoThrow);
  if (ec) co_return fail(ec.message());
  ::killpg(child.pid(), SIGKILL);
  co_return Result<void>{};
}

Result<void> nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail_errno(errno, "setting a pipe nonblocking");
  return {};
}

}  // namespace

asio::awaitable<Result<CapturedOutput>> run_captured(ProcessOptions command, std::string input,
                                                     std::chrono::nanoseconds timeout) {
  command.in = command.out = command.err = Stdio::pipe();
  command.new_process_group = true;
  auto started = spawn(command);
  if (!started) co_return failf("failed to start: {}", innermost(started.error()));
  Child child = std::move(*started);

  auto executor = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(executor);
  for (int fd : {child.in().get(), child.out().get(), child.err().get()})
    if (auto ok = nonblocking(fd); !ok) co_return failf("failed to start: {}", innermost(ok.error()));
  const int pidfd_copy = ::fcntl(child.pidfd(), F_DUPFD_CLOEXEC, 0);
  if (pidfd_copy < 0) co_return failf("failed to wait: {}", errno_text(errno));
  Descriptor pidfd(executor, pidfd_copy);
  Descriptor out(executor, child.out().release());
  Descriptor err(executor, child.err().release());

  auto in = std::make_shared<Descriptor>(strand, child.in().release());
  if (input.empty()) {
    in->close();
  } else {
    asio::co_spawn(strand, write_input(in, std::make_shared<const std::string>(std::move(input))), asio::detached);
  }

  CapturedOutput result;
  asio::steady_timer deadline(executor);
  const auto longest = std::chrono::duration_cast<std::chrono::nanoseconds>(asio::steady_timer::duration::max() / 2);
  deadline.expires_after(std::min(timeout, longest));

  // Past the output limit the run has failed whatever else happens: end the child now rather
  // than read what may be gigabytes more.
  auto over_limit = [&child] { child.signal_group(SIGKILL); };
  auto read_out = read_capped(out, result.out, kStdoutKept, over_limit);
  auto read_err = read_capped(err, result.err, kCapturedStderrLimit, [] {});
  auto exited = await_exit(child, pidfd);
  auto expired = deadline.async_wait(kNoThrow);
  auto race = (std::move(read_out) && std::move(read_err) && std::move(exited)) || std::move(expired);
  auto ended = co_await on_own_strand(std::move(race));
  asio::post(strand, [in] {
    boost::system::error_code ignored;
    in->close(ignored);
  });
  if (ended.index() == 1) {
    co_return failf("timed out after {} s", std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
  }
  auto& [out_read, err_read, exit_seen] = std::get<0>(ended);
  if (!out_read) co_return failf("failed to read output: {}", out_read.error().message());
  if (!err_read) co_return failf("failed to read stderr: {}", err_read.error().message());
  if (!exit_seen) co_return failf("failed to wait: {}", exit_seen.error().message());
  auto status = child.wait();
  if (!status) co_return failf("failed to wait: {}", innermost(status.error()));
  if (result.out.size() > kCapturedStdoutLimit) co_return failf("output is larger than {} KiB", kCapturedStdoutLimit / 1024);

  std::string raw = std::move(result.err);
  result.err.clear();
  text::append_lossy_utf8(result.err, raw, false);
  if (status->signal == 0) result.exit_code = status->code;
  else result.signal = status->signal;
  co_return result;
}

std::string command_failure_text(std::string_view label, const CapturedOutput& output) {
  std::string_view rest = output.err;
  while (!rest.empty()) {
    auto end = rest.size();
    auto start = rest.rfind('\n', end == 0 ? 0 : end - 1);
    std::string_view line = start == std::string_view::npos ? rest : rest.substr(start + 1);
    rest = start == std::string_view::npos ? std::string_view() : rest.substr(0, start);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) line.remove_prefix(1);
    if (!line.empty()) return fmt::format("{} failed: {}", label, line);
  }
  if (output.exit_code) return fmt::format("{} exited with code {}", label, *output.exit_code);
  return fmt::format("{} exited with a signal", label);
}

}  // namespace wendro::platform
