#include "util/net/byte_stream.hpp"

#include <memory>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/net/teardown_done.hpp"

namespace wendro::net {

namespace {
// A round's buffers are not kept past this once it is sent: an idle connection holds nothing.
constexpr std::size_t kKeptHoldCapacity = 4096;

void release_if_large(std::string& buffer) {
  buffer.clear();
  if (buffer.capacity() > kKeptHoldCapacity) std::string().swap(buffer);
}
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
  if (!sending_ && held_.empty()) {
    holding_ = false;
    send_before_read_ = false;
    co_return error_code{};
  }
  constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
  auto [ec] = co_await boost::asio::async_initiate<decltype(kTuple), void(error_code)>(
      [this](auto handler) { send_round(on_executor(std::move(handler), get_executor())); }, kTuple);
  co_return ec;
}

void ByteStream::send_round(DoneHandler done) {
  round_done_.push_back(std::move(done));
  if (sending_) return;
  sending_ = true;
  write_round();
}

// Still holding while a write is out: what the stream writes meanwhile (a pong its reader
// answers, a close reply) joins the round's next write instead of racing this one on the
// socket. The round ends once nothing is left held.
void ByteStream::write_round() {
  if (sent_ == sending_bytes_.size()) {
    if (held_.empty()) {
      end_round(error_code{});
      return;
    }
    sending_bytes_.clear();
    std::swap(sending_bytes_, held_);
    sent_ = 0;
  }
  ConstBuffers list;
  list.items[0] = boost::asio::const_buffer(sending_bytes_.data() + sent_, sending_bytes_.size() - sent_);
  list.count = 1;
  // The transport completes on this stream's executor, never inside this call. A write its
  // loop destroys without running (the loop stopped with it out) lets go of whoever waits
  // for the round: they are held here, and they hold this stream, which nothing else would
  // ever free.
  struct Unrun {
    ByteStream* stream;
    std::weak_ptr<bool> alive;
    bool ran = false;
    Unrun(ByteStream* s, std::weak_ptr<bool> a) : stream(s), alive(std::move(a)) {}
    Unrun(Unrun&& o) noexcept : stream(o.stream), alive(std::move(o.alive)), ran(std::exchange(o.ran, true)) {}
    Unrun& operator=(Unrun&&) = delete;
    ~Unrun() {
      if (ran) return;
      auto still = alive.lock();
      if (!still || !*still) return;
      auto waiting = std::exchange(stream->round_done_, {});
      // Dropping them may end this stream: nothing of it is touched after.
    }
  };
  write_some(list, [this, unrun = Unrun(this, alive_)](error_code ec, std::size_t n) mutable {
    unrun.ran = true;
    if (ec) {
      end_round(ec);
      return;
    }
    sent_ += n;
    write_round();
  });
}

void ByteStream::end_round(error_code ec) {
  sending_ = false;
  holding_ = false;
  send_before_read_ = false;
  sent_ = 0;
  release_if_large(sending_bytes_);
  if (ec) held_.clear();  // a failed round drops what was held
  if (held_.empty()) release_if_large(held_);
  // Whoever is told may start the next round or end the stream: nothing here is touched after.
  auto waiting = std::exchange(round_done_, {});
  for (auto& done : waiting) done(ec);
}

void ByteStream::teardown_after_held(boost::beast::role_type role, DoneHandler handler) {
  if (!holding_ && !sending_) {
    teardown(role, std::move(handler));
    return;
  }
  // Sent here, not left for the holder: the holder may itself be waiting behind this close
  // (the WebSocket lets no write through until its closing handshake is over).
  auto slot = handler.get_cancellation_slot();
  if (!slot.is_connected()) {
    send_round([this, role, handler = std::move(handler)](error_code) mutable { teardown(role, std::move(handler)); });
    return;
  }
  // The round is shared with whoever else waits for it and goes on; a cancellation meanwhile
  // ends this teardown at once, and the transport's teardown then never starts. Whichever
  // comes first takes the handler.
  auto waiting = std::make_shared<DoneHandler>(std::move(handler));
  slot.assign([waiting, executor = get_executor()](boost::asio::cancellation_type) {
    if (!*waiting) return;
    boost::asio::post(executor, [h = std::exchange(*waiting, {})]() mutable { h(boost::asio::error::operation_aborted); });
  });
  send_round([this, role, waiting, slot](error_code) mutable {
    if (!*waiting) return;
    slot.clear();
    teardown(role, std::exchange(*waiting, {}));
  });
}

void finish_teardown_soon(const ByteStream::executor_type& executor, DoneHandler handler, error_code ec) {
  auto slot = handler.get_cancellation_slot();
  if (!slot.is_connected()) {
    boost::asio::post(executor, [h = std::move(handler), ec]() mutable { h(ec); });
    return;
  }
  // Whichever comes first, the posted end or the cancellation, takes the handler.
  auto waiting = std::make_shared<DoneHandler>(std::move(handler));
  slot.assign([waiting, executor](boost::asio::cancellation_type) {
    if (!*waiting) return;
    boost::asio::post(executor, [h = std::exchange(*waiting, {})]() mutable { h(boost::asio::error::operation_aborted); });
  });
  boost::asio::post(executor, [waiting, slot, ec]() mutable {
    if (!*waiting) return;
    slot.clear();
    std::exchange(*waiting, {})(ec);
  });
}

}  // namespace wendro::net
