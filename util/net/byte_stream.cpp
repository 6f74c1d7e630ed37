#include "util/net/byte_stream.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro::net {

namespace {
constexpr std::size_t kKeptHoldCapacity = 4096;
}  // namespace

std::size_t ByteStream::hold(const ConstBuffers& buffers) {
  std::size_t n = 0;
  for (const auto& b : buffers) {
    held_.append(static_cast<const char*>(b.data()), b.size());
    n += b.size();
  }
  return n;
}

boost::asio::awaitable<error_code> ByteStream::send_held() {
  constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
  std::string sending;
  // Still holding while a write is out: what the stream writes meanwhile (a pong its reader
  // answers) joins the next round instead of racing this one on the socket.
  while (!held_.empty()) {
    sending.clear();
    std::swap(sending, held_);
    std::size_t at = 0;
    while (at < sending.size()) {
      ConstBuffers list;
      list.items[0] = boost::asio::const_buffer(sending.data() + at, sending.size() - at);
      list.count = 1;
      auto [ec, n] = co_await boost::asio::async_initiate<decltype(kTuple), void(error_code, std::size_t)>(
          [this](auto handler, const ConstBuffers& l) { write_some(l, on_executor(std::move(handler), get_executor())); },
          kTuple, list);
      if (ec) {
        holding_ = false;
        held_.clear();
        co_return ec;
      }
      at += n;
    }
  }
  holding_ = false;
  // A round's buffer is not kept once it is large: an idle connection holds nothing.
  if (held_.capacity() > kKeptHoldCapacity) std::string().swap(held_);
  co_return error_code{};
}

}  // namespace wendro::net
