#pragma once
// An Asio stream that speaks TLS over another Asio stream (a TCP socket, normally), with
// GnuTLS doing the protocol. It meets Beast's AsyncStream requirements and its teardown
// customisation, so websocket::stream<tls::Stream> runs over it.
//
// All operations are asynchronous and take any completion token (handlers, use_awaitable).
// As with every Asio stream, one read and one write may be outstanding at a time, all on one
// strand; a handshake or shutdown runs alone.
//
// GnuTLS reads and writes two byte queues (detail::Transport); the composed operations
// below move those bytes. One operation at a time writes to the transport. A handshake,
// write or shutdown that finds it busy waits its turn; a read leaves its few bytes (alerts,
// key updates) to the writer that is busy or waiting, so a read is never stuck behind a
// writer that the peer is not draining.
//
// Time limits belong to the caller: close the transport to end a handshake that takes too
// long (WebSocket time-outs do this by themselves once the stream is under a WebSocket).

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include "util/clock.hpp"
#include "util/tls/config.hpp"
#include "util/tls/engine.hpp"
#include "util/tls/error.hpp"

namespace wendro::tls {

template <class NextLayer>
class basic_stream;

namespace detail {

// Largest plaintext taken by one write_some: sixteen full records, so bulk data goes out in
// few large socket writes without one call holding the transport for long.
inline constexpr std::size_t kMaxWritePlaintext = 256 * 1024;
// Socket reads start with room for one full record and grow, while each read fills its room,
// up to the largest; an idle or chatty connection keeps a small buffer.
inline constexpr std::size_t kReadChunk = 17 * 1024;
inline constexpr std::size_t kMaxReadChunk = 256 * 1024;

// Creates the engine on the first handshake step: a client at once, a server once it has
// seen enough of the client's hello to choose its settings.
Step start_handshake(Transport& transport, std::unique_ptr<Engine>& engine,
                     const std::shared_ptr<const ClientConfig>& client, const ServerChoice& server);

template <class Executor>
struct StreamState {
  explicit StreamState(const Executor& executor) : flush_done(executor, Timer::time_point::max()) {}
  Transport transport;
  std::unique_ptr<Engine> engine;
  std::shared_ptr<const ClientConfig> client;
  ServerChoice server;
  std::size_t read_chunk = kReadChunk;
  std::vector<std::uint8_t> dropped;  // plaintext read and dropped while shutting down
  std::vector<std::uint8_t> in_flight;  // ciphertext being written
  bool flushing = false;
  int waiters = 0;  // operations waiting on flush_done
  Timer flush_done;  // never expires; cancelled whenever a flush ends, which wakes its waiters
};

// The loop every operation runs: step the engine, write what it produced, read what it
// needs, until it is done.
template <class Stream, class Operation>
class io_op {
 public:
  io_op(Stream& stream, Operation operation) : stream_(stream), operation_(std::move(operation)) {}

  template <class Self>
  void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
    auto& state = stream_.state();
    switch (phase_) {
      case Phase::start:
        phase_ = Phase::run;
        step_ = operation_(state);
        return after_step(self);
      case Phase::writing:
        return on_written(self, ec);
      case Phase::waiting:
        --state.waiters;
        return after_step(self);
      case Phase::reading:
        if (ec == boost::asio::error::eof) {
          state.transport.input_eof = true;
        } else if (ec) {
          return finish(self, ec, 0);
        } else {
          state.transport.commit_input(n);
          if (n >= state.read_chunk) state.read_chunk = std::min(2 * state.read_chunk, kMaxReadChunk);
        }
        step_ = operation_(state);
        return after_step(self);
      case Phase::posted:
        return complete(self, step_.ec, step_.bytes);
      case Phase::run:
        break;
    }
  }

 private:
  enum class Phase { start, run, writing, waiting, reading, posted };

  template <class Self>
  void after_step(Self& self) {
    auto& state = stream_.state();
    if (!state.transport.output.empty()) {
      // A read leaves bytes to a waiting writer, which takes them when it wakes.
      if (!state.flushing && (Operation::waits_for_flush || state.waiters == 0)) return start_write(self);
      if (Operation::waits_for_flush) {
        phase_ = Phase::waiting;
        async_ = true;
        ++state.waiters;
        return state.flush_done.async_wait(std::move(self));
      }
    }
    if (step_.want == Want::input && !step_.ec) {
      if (state.transport.input_eof) {
        // GnuTLS saw the end already; one more step reports it.
        step_ = operation_(state);
        if (step_.want == Want::input) step_ = {Want::nothing, make_error_code(error::stream_truncated), 0};
        return after_step(self);
      }
      phase_ = Phase::reading;
      async_ = true;
      const auto room = state.transport.input_space(state.read_chunk);
      return stream_.next_layer().async_read_some(boost::asio::buffer(room.data(), room.size()), std::move(self));
    }
    finish(self, step_.ec, step_.bytes);
  }

  template <class Self>
  void start_write(Self& self) {
    auto& state = stream_.state();
    state.flushing = true;
    state.in_flight.clear();
    state.in_flight.swap(state.transport.output);
    phase_ = Phase::writing;
    async_ = true;
    boost::asio::async_write(stream_.next_layer(), boost::asio::buffer(state.in_flight), std::move(self));
  }

  template <class Self>
  void on_written(Self& self, boost::system::error_code ec) {
    auto& state = stream_.state();
    if (!ec && Operation::waits_for_flush && !state.transport.output.empty()) return start_write(self);
    state.flushing = false;
    state.flush_done.cancel();
    if (ec) return finish(self, step_.ec ? step_.ec : ec, 0);
    after_step(self);
  }

  template <class Self>
  void finish(Self& self, boost::system::error_code ec, std::size_t n) {
    if (!async_) {
      // Nothing was waited for: complete through the executor, never inside the initiation.
      step_.ec = ec;
      step_.bytes = n;
      phase_ = Phase::posted;
      async_ = true;
      return boost::asio::post(std::move(self));
    }
    complete(self, ec, n);
  }

  template <class Self>
  void complete(Self& self, boost::system::error_code ec, std::size_t n) {
    if constexpr (Operation::with_bytes) {
      self.complete(ec, n);
    } else {
      (void)n;
      self.complete(ec);
    }
  }

  Stream& stream_;
  Operation operation_;
  Phase phase_ = Phase::start;
  Step step_;
  bool async_ = false;
};

template <class State>
struct handshake_operation {
  static constexpr bool waits_for_flush = true;
  static constexpr bool with_bytes = false;
  Step operator()(State& state) {
    return start_handshake(state.transport, state.engine, state.client, state.server);
  }
};

template <class State, class MutableBufferSequence>
struct read_operation {
  static constexpr bool waits_for_flush = false;
  static constexpr bool with_bytes = true;
  MutableBufferSequence buffers;
  Step operator()(State& state) {
    if (!state.engine || !state.engine->handshake_done()) return {Want::nothing, make_error_code(error::not_connected), 0};
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer buffer(*it);
      if (buffer.size() > 0) return state.engine->read(buffer.data(), buffer.size());
    }
    return {};
  }
};

template <class State, class ConstBufferSequence>
struct write_operation {
  static constexpr bool waits_for_flush = true;
  static constexpr bool with_bytes = true;
  ConstBufferSequence buffers;
  bool encrypted = false;
  std::size_t taken = 0;
  Step operator()(State& state) {
    if (encrypted) return {Want::nothing, {}, taken};
    encrypted = true;
    if (!state.engine || !state.engine->handshake_done()) return {Want::nothing, make_error_code(error::not_connected), 0};
    state.engine->begin_write();
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && taken < kMaxWritePlaintext; ++it) {
      boost::asio::const_buffer buffer(*it);
      std::size_t size = std::min(buffer.size(), kMaxWritePlaintext - taken);
      if (auto ec = state.engine->write_piece(buffer.data(), size)) return {Want::nothing, ec, 0};
      taken += size;
    }
    Step step = state.engine->end_write();
    step.bytes = step.ec ? 0 : taken;
    return step;
  }
};

// Sends close_notify and nothing else: a write, which may run beside a read.
template <class State>
struct close_notify_operation {
  static constexpr bool waits_for_flush = true;
  static constexpr bool with_bytes = false;
  Step operator()(State& state) {
    if (!state.engine || !state.engine->handshake_done()) return {Want::nothing, make_error_code(error::not_connected), 0};
    return state.engine->close();
  }
};

// Sends close_notify, then reads (and drops) until the peer's close_notify.
template <class State>
struct shutdown_operation {
  static constexpr bool waits_for_flush = true;
  static constexpr bool with_bytes = false;
  bool sent = false;
  Step operator()(State& state) {
    if (!state.engine || !state.engine->handshake_done()) return {Want::nothing, make_error_code(error::not_connected), 0};
    if (!sent) {
      sent = true;
      if (Step step = state.engine->close(); step.ec) return step;
    }
    state.dropped.resize(kReadChunk);
    while (true) {
      Step step = state.engine->read(state.dropped.data(), state.dropped.size());
      if (step.want == Want::input) return step;
      if (step.ec == boost::asio::error::eof) return {};
      if (step.ec) return step;
    }
  }
};

}  // namespace detail

template <class NextLayer>
class basic_stream {
 public:
  using next_layer_type = std::remove_reference_t<NextLayer>;
  using executor_type = typename next_layer_type::executor_type;
  using state_type = detail::StreamState<executor_type>;

  // A client: checks the server's raw key with the configuration's pin and presented cell.
  template <class Arg>
  basic_stream(Arg&& next, std::shared_ptr<const ClientConfig> config)
      : next_(std::forward<Arg>(next)), state_(std::make_unique<state_type>(next_.get_executor())) {
    state_->client = std::move(config);
  }

  // A server: raw-key settings, and certificate settings for clients that do not accept raw keys.
  template <class Arg>
  basic_stream(Arg&& next, ServerChoice choice)
      : next_(std::forward<Arg>(next)), state_(std::make_unique<state_type>(next_.get_executor())) {
    state_->server = std::move(choice);
  }

  basic_stream(basic_stream&&) = default;
  basic_stream& operator=(basic_stream&&) = default;

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  // Completes with the peer's key checked (client) or accepted as well formed (server).
  template <class Token>
  auto async_handshake(Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code)>(
        detail::io_op<basic_stream, detail::handshake_operation<state_type>>(*this, {}), token, next_);
  }

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    using Op = detail::read_operation<state_type, MutableBufferSequence>;
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        detail::io_op<basic_stream, Op>(*this, Op{buffers}), token, next_);
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    using Op = detail::write_operation<state_type, ConstBufferSequence>;
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        detail::io_op<basic_stream, Op>(*this, Op{buffers}), token, next_);
  }

  // Sends close_notify and waits for the peer's. The transport stays open.
  template <class Token>
  auto async_shutdown(Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code)>(
        detail::io_op<basic_stream, detail::shutdown_operation<state_type>>(*this, {}), token, next_);
  }

  // Sends close_notify and completes once it is written; reading stays possible, and the peer
  // reads the end of the stream. The transport stays open.
  template <class Token>
  auto async_close_notify(Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code)>(
        detail::io_op<basic_stream, detail::close_notify_operation<state_type>>(*this, {}), token, next_);
  }

  // After the handshake: the peer's raw key (none for certificate TLS or an anonymous client),
  // the negotiated application protocol (empty when none), and whether certificate TLS served.
  std::optional<RawKey> peer_key() const { return state_->engine ? state_->engine->peer_key() : std::nullopt; }
  std::string alpn() const { return state_->engine ? state_->engine->alpn() : std::string(); }
  bool certificate_tls() const { return state_->engine && state_->engine->certificate_tls(); }

  state_type& state() { return *state_; }

 private:
  NextLayer next_;
  std::unique_ptr<state_type> state_;
};

using Stream = basic_stream<boost::asio::ip::tcp::socket>;

namespace detail {

template <class NextLayer>
struct teardown_op {
  basic_stream<NextLayer>& stream;
  bool started = false;
  template <class Self>
  void operator()(Self& self, boost::system::error_code ec = {}) {
    if (!started) {
      started = true;
      return stream.async_shutdown(std::move(self));
    }
    // A peer that closed the connection without close_notify after the WebSocket closing
    // handshake lost nothing: the close frames already ended the conversation.
    if (ec == boost::asio::error::eof || ec == error::stream_truncated) ec = {};
    boost::beast::close_socket(boost::beast::get_lowest_layer(stream));
    self.complete(ec);
  }
};

}  // namespace detail

// Beast's WebSocket closing calls these, found by argument-dependent lookup.
template <class NextLayer, class TeardownHandler>
void async_teardown(boost::beast::role_type, basic_stream<NextLayer>& stream, TeardownHandler&& handler) {
  boost::asio::async_compose<TeardownHandler, void(boost::system::error_code)>(
      detail::teardown_op<NextLayer>{stream}, handler, stream.next_layer());
}

}  // namespace wendro::tls
