// peer_raw: sends one kind of bad input to a peer port and prints what came back.
//   peer_raw PORT plaintext | alpn | nokey | garbage | oversized | auth | stranger-hello | flood N
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "protocol/peer_message/link.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "tests/tools/peer_raw/raw_peer.hpp"

using namespace wendro;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peer_raw PORT plaintext|alpn|nokey|garbage|oversized|auth|stranger-hello|flood N\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const std::string mode = argv[2];
  peer_raw::RawOptions o;
  o.key = *identity::generate_identity();
  if (mode == "plaintext") {
    o.plaintext = "GET / HTTP/1.1\r\nHost: peer\r\n\r\n";
  } else if (mode == "alpn") {
    o.alpn = "http/1.1";
  } else if (mode == "nokey") {
    o.key.reset();
  } else if (mode == "garbage") {
    o.frames = {peer_raw::client_frame(1, "{")};
  } else if (mode == "auth") {
    o.frames = {peer_raw::client_frame(1, R"({"type":"auth","token":"x"})")};
  } else if (mode == "oversized") {
    const std::string piece(65'535, 'x');
    o.frames.push_back(peer_raw::client_frame(1, piece, true));
    for (int i = 0; i < 4; ++i) o.frames.push_back(peer_raw::client_frame(0, piece, true));
  } else if (mode == "stranger-hello") {
    auto hello = write_peer_message(PeerMessage::make(peer_message::PeerHello{Uuid::v4(), {}}));
    o.frames = {peer_raw::client_frame(1, *hello)};
  } else if (mode != "flood") {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  boost::asio::io_context io;
  if (mode == "flood") {
    const int n = argc > 3 ? std::atoi(argv[3]) : 1000;
    std::vector<std::future<peer_raw::RawResult>> all;
    for (int i = 0; i < n; ++i) {
      peer_raw::RawOptions s;
      s.source_ip = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
      s.plaintext = "";
      s.wait = std::chrono::milliseconds(2000);
      all.push_back(boost::asio::co_spawn(io, peer_raw::raw_exchange(port, s), boost::asio::use_future));
    }
    io.run();
    int closed = 0;
    for (auto& f : all) closed += f.get().closed;
    std::printf("strangers %d closed at once %d\n", n, closed);
    return 0;
  }
  auto f = boost::asio::co_spawn(io, peer_raw::raw_exchange(port, o), boost::asio::use_future);
  io.run();
  auto r = f.get();
  std::printf("failed: %s\nclosed: %s\n", r.failed.c_str(), r.closed ? "yes" : "no");
  for (const auto& t : peer_raw::server_texts(r.received)) std::printf("text: %s\n", t.c_str());
  if (o.plaintext) std::printf("%s", r.received.c_str());
  return 0;
}
