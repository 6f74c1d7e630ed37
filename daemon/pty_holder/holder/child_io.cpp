#include "daemon/pty_holder/holder/child_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/pty_holder/log.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::pty_holder {
namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l(kHolderTarget);
  return l;
}

constexpr std::size_t kJoinLimit = 65536;
constexpr std::size_t kChildReadBytes = 16384;
// How long a reader held back by a full ring waits before it looks again whether it was told
// to stop.
constexpr auto kRoomSlice = std::chrono::milliseconds(20);

}  // namespace

asio::awaitable<void> write_input(std::shared_ptr<BoundedQueue<std::string>> queue, std::shared_ptr<ChangeSignal> queued,
                                  std::shared_ptr<ChildDescriptor> fd, std::shared_ptr<HolderState> state, std::string command) {
  auto executor = co_await asio::this_coro::executor;
  std::uint64_t generation = state->hops.new_writer();
  std::uint64_t total = 0;
  for (;;) {
    auto listener = queued->listen(executor);
    auto first = queue->try_pop();
    if (!first) {
      if (queue->closed()) break;
      co_await listener.wait();
      continue;
    }
    std::string joined = std::move(*first);
    while (joined.size() < kJoinLimit) {
      auto more = queue->try_pop();
      if (!more) break;
      joined += *more;
    }
    boost::system::error_code ec;
    co_await asio::async_write(*fd, asio::buffer(joined), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      log().warn("held child input write failed", {kv("command", command), kv("error", ec.message())});
      break;
    }
    total += joined.size();
    state->hops.record_input_written(generation, total, Clock::real().now_steady());
  }
  queue->close();
}

asio::awaitable<void> read_output(std::shared_ptr<ChildDescriptor> fd, std::shared_ptr<std::atomic<bool>> stop,
                                  std::shared_ptr<HolderState> state, std::uint64_t generation) {
  auto executor = co_await asio::this_coro::executor;
  // A terminal hands out at most a few KiB per read, so a larger buffer would only sit
  // resident in every idle holder. Left unfilled: only the pages reads write to become resident.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChildReadBytes);
  for (;;) {
    const bool stopping = stop->load();
    // An attached daemon that lags a whole ring behind slows the child instead of losing output.
    if (!stopping && !state->has_room(kChildReadBytes)) {
      auto listener = state->room.listen(executor);
      if (!state->has_room(kChildReadBytes)) co_await listener.wait(Clock::real().now_steady() + kRoomSlice);
      continue;
    }
    if (!stopping) {
      boost::system::error_code ec;
      co_await fd->async_wait(ChildDescriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted) continue;  // told to stop
      if (ec) break;
    }
    const ssize_t n = ::read(fd->native_handle(), buffer.get(), kChildReadBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (stopping) break;  // drained
      continue;
    }
    if (n <= 0) break;  // the end (EIO once every holder of the other side closed it)
    state->append_output(std::string_view(buffer.get(), static_cast<std::size_t>(n)), Clock::real().now_steady());
  }
  state->mark_output_ended(generation);
}

Result<std::shared_ptr<ChildDescriptor>> loop_descriptor(const asio::any_io_executor& loop, platform::UniqueFd fd) {
  auto desc = std::make_shared<ChildDescriptor>(loop);
  boost::system::error_code ec;
  desc->assign(fd.get(), ec);
  if (ec) return fail(ec.message());
  fd.release();
  desc->non_blocking(true, ec);
  if (ec) return fail(ec.message());
  return desc;
}

}  // namespace wendro::daemon::pty_holder
