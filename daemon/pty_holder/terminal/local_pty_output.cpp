#include "daemon/pty_holder/terminal/local_pty_output.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "util/text/utf8_stream.hpp"

namespace wendro::daemon::pty_holder {
namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::session::pty_backend");
  return l;
}

// However the reader ends (also when its loop is torn down with it suspended), the writer hears
// of it and the owner learns that no more output comes.
struct OutputEnd {
  OutputEnd(OutputOver o, std::shared_ptr<ChangeSignal> q, std::function<void()> e)
      : over(std::move(o)), queued(std::move(q)), ended(std::move(e)) {}
  OutputOver over;
  std::shared_ptr<ChangeSignal> queued;
  std::function<void()> ended;
  OutputEnd(const OutputEnd&) = delete;
  OutputEnd& operator=(const OutputEnd&) = delete;
  ~OutputEnd() {
    over->store(true);
    queued->notify();
    if (ended) ended();
  }
};

}  // namespace

asio::awaitable<void> read_local_output(std::string command, std::shared_ptr<asio::posix::stream_descriptor> fd, TextSink sink,
                                        OutputOver over, std::shared_ptr<ChangeSignal> queued, std::function<void()> ended,
                                        OutputRoom room) {
  const OutputEnd end(std::move(over), std::move(queued), std::move(ended));
  std::string buffer(65536, '\0'), carry;
  std::uint64_t chunks = 0;
  for (;;) {
    // Not read while the output's taker is behind: the terminal fills and the program waits.
    if (room) co_await room();
    boost::system::error_code ec;
    const auto n = co_await fd->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    // EIO is the end: every holder of the terminal's other side closed it.
    if (ec) {
      log().debug("PTY output ended", {kv("command", command), kv("total_chunks", chunks), kv("reason", ec.message())});
      break;
    }
    ++chunks;
    auto text = text::decode_utf8_chunk(carry, std::string_view(buffer.data(), n));
    if (!text.empty() && sink) sink(std::move(text));
  }
  if (!carry.empty() && sink) sink(text::flush_utf8_carry(carry));
}

}  // namespace wendro::daemon::pty_holder
