// Line readers over an agent server's output: a blocking one woken by a pipe, and one on the loop.
#include "daemon/session/agent_program/server/backend.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "util/clock.hpp"
#include "util/own_strand.hpp"
#include "util/text/utf8.hpp"

namespace wendro::daemon::session {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

// ---- FdLineReader

namespace {

// The next line already in `buffer`, the error it holds, or the end; none while more must be
// read. A line ends at a line feed (a carriage return before it removed); at the end of the
// stream what stands after the last line feed is a line of its own.
std::optional<FdLineReader::Next> buffered_line(std::string& buffer, bool eof) {
  using Status = FdLineReader::Status;
  auto checked = [](std::string line) -> FdLineReader::Next {
    if (text::first_invalid_utf8(line) != std::string_view::npos) return {Status::error, "stream did not contain valid UTF-8"};
    return {Status::line, std::move(line)};
  };
  if (auto nl = buffer.find('\n'); nl != std::string::npos) {
    std::string line = buffer.substr(0, nl);
    buffer.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return checked(std::move(line));
  }
  if (buffer.size() > kMaxAgentLine) return FdLineReader::Next{Status::error, fmt::format("an output line longer than {} bytes", kMaxAgentLine)};
  if (!eof) return std::nullopt;
  if (buffer.empty()) return FdLineReader::Next{Status::end, {}};
  return checked(std::exchange(buffer, {}));
}

}  // namespace

FdLineReader::Next FdLineReader::next(int wake_fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) deadline = deadline_;
  for (;;) {
    if (auto line = buffered_line(buffer_, eof_)) return std::move(*line);
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - wendro::Clock::real().now_steady()).count();
      if (left <= 0) return {Status::timeout, {}};
      wait_ms = static_cast<int>(std::min<long long>(left, 60'000));
    }
    int n = ::poll(fds, wake_fd >= 0 ? 2 : 1, wait_ms);
    if (n == 0) continue;
    if (n < 0) {
      if (errno == EINTR) continue;
      return {Status::error, std::strerror(errno)};
    }
    if (wake_fd >= 0 && fds[1].revents && !fds[0].revents) return {Status::woken, {}};
    char buf[8192];
    ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {Status::error, std::strerror(errno)};
    }
    if (got == 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(buf, static_cast<std::size_t>(got));
  }
}

// ---- AsyncLineReader

AsyncLineReader::AsyncLineReader(const asio::any_io_executor& executor, platform::UniqueFd fd) : stream_(executor) {
  if (auto watched = descriptor_on_loop(executor, std::move(fd), refused_)) stream_ = std::move(*watched);
}

asio::awaitable<AsyncLineReader::Next> AsyncLineReader::next(const TurnChannel* wake) {
  using namespace asio::experimental::awaitable_operators;
  if (!refused_.empty()) co_return Next{Status::error, refused_};
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    if (auto line = buffered_line(buffer_, eof_)) co_return std::move(*line);
    // What the pipe holds is read to the end before any wait: the loop's wait is for new bytes.
    char buf[8192];
    const ssize_t got = ::read(stream_.native_handle(), buf, sizeof buf);
    if (got > 0) {
      buffer_.append(buf, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) {
      eof_ = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) co_return Next{Status::error, std::strerror(errno)};
    boost::system::error_code ec;
    if (!wake) {
      co_await stream_.async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      // Listening first: an interrupt between the look and the wait still wakes it.
      auto listener = wake->listen(executor);
      if (wake->pending()) co_return Next{Status::woken, {}};
      auto async_wait_arg = stream_.async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec)) || listener.wait();
      (void)co_await on_own_strand(std::move(async_wait_arg));
    }
    if (ec && ec != asio::error::operation_aborted) co_return Next{Status::error, ec.message()};
  }
}

}  // namespace wendro::daemon::session
