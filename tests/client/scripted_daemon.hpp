#pragma once
// A daemon at the other end of a client connection, played from a script: queued frames are
// read in order (then the stream ends), and each request the client sends is recorded and may
// queue answers. What a command printed is read back from its console.

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "protocol/server_message/binary_frame.hpp"

namespace wendro::client::testing {

class ScriptedDaemon : public client_auth::HandshakeLink {
 public:
  std::deque<chunked::WsPoll> frames;
  std::vector<ClientMessage> requests;
  std::function<void(const ClientMessage&, ScriptedDaemon&)> on_request;

  void push(const ServerMessage& m) { frames.push_back(chunked::WsMessage{chunked::WsMessage::Kind::text, to_json(m)}); }
  template <class P>
  void push(P payload) {
    push(ServerMessage::make(std::move(payload)));
  }
  void push_output(const Uuid& session, std::uint64_t seq, std::string_view bytes) {
    frames.push_back(chunked::WsMessage{chunked::WsMessage::Kind::binary, encode_output_frame(session, seq, bytes)});
  }
  // The requests of one kind, in order.
  std::vector<ClientMessage> sent(ClientMessageKind kind) const {
    std::vector<ClientMessage> out;
    for (const auto& r : requests)
      if (r.kind == kind) out.push_back(r);
    return out;
  }

  boost::asio::awaitable<Result<void>> send_text(std::string text) override {
    auto m = read_client_message(text);
    EXPECT_TRUE(m) << text;
    if (!m) co_return Result<void>{};
    requests.push_back(*m);
    if (on_request) on_request(requests.back(), *this);
    co_return Result<void>{};
  }
  boost::asio::awaitable<chunked::WsPoll> receive() override {
    if (frames.empty()) co_return chunked::WsEnd{};
    auto f = std::move(frames.front());
    frames.pop_front();
    co_return f;
  }
};

// A console whose two streams are read back as texts.
class CapturedConsole {
 public:
  explicit CapturedConsole(bool tty = false) {
    out_ = ::open_memstream(&out_buf_, &out_len_);
    err_ = ::open_memstream(&err_buf_, &err_len_);
    console = Console{out_, err_, tty};
  }
  ~CapturedConsole() {
    std::fclose(out_);
    std::fclose(err_);
    std::free(out_buf_);
    std::free(err_buf_);
  }
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;

  std::string out() {
    std::fflush(out_);
    return std::string(out_buf_, out_len_);
  }
  std::string err() {
    std::fflush(err_);
    return std::string(err_buf_, err_len_);
  }
  Console console;

 private:
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  char* out_buf_ = nullptr;
  char* err_buf_ = nullptr;
  std::size_t out_len_ = 0, err_len_ = 0;
};

template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return f.get();
}

}  // namespace wendro::client::testing
