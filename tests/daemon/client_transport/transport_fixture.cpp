/*
 * Gives the client-port tests bare TCP connections to loopback, and the helpers that start a
 * daemon and ask for its key and health. A RawConnection owns one descriptor from connect to
 * destruction: a test sends bytes through it and hands what comes back to status_of. start_daemon
 * goes first, since the other fixture methods use the running daemon's port or its key file.
 */
#include "tests/daemon/client_transport/transport_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "util/identity/node_identity.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::transport_test {
using namespace std::chrono_literals;

RawConnection::RawConnection(unsigned short port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    // -1 marks a connection that never opened, so the destructor does not close the descriptor a
    // second time.
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error return; without it, SIGPIPE would end the test program.
    auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Ends when `most` bytes are in, the time is up or the peer has closed, and returns what arrived
// without saying which. One read takes up to 4096 bytes, so the result can be longer than `most`.
std::string RawConnection::receive(std::chrono::milliseconds limit, std::size_t most) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + limit;
  while (out.size() < most) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string upgrade_request() {
  return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

unsigned status_of(std::string_view reply) {
  // The status is the three characters after the nine of "HTTP/1.1 ", hence the minimum of 12.
  // Anything else, an empty reply included, gives 0.
  if (!reply.starts_with("HTTP/1.1 ") || reply.size() < 12) return 0;
  return static_cast<unsigned>(std::stoul(std::string(reply.substr(9, 3))));
}

void ClientTransport::start_daemon(std::string_view extra) {
  // Appended before the start, so that the daemon finds the extra settings when it reads its
  // configuration.
  if (!extra.empty()) std::ofstream(config_, std::ios::app) << extra << "\n";
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening:")) << process_test::slurp(stderr_of(0));
}

std::string ClientTransport::identity_key_hex() const {
  auto pair = identity::parse_identity_key_text(process_test::slurp(data_dir() / "identity.key"));
  return pair ? identity::public_key_hex(*pair) : std::string();
}

std::string ClientTransport::identify_hex() const {
  auto reply = process_test::request(port_, process_test::http::verb::get, "/identify");
  if (!reply) return {};
  auto body = json::parse(reply->body);
  if (!body) return {};
  const auto* identity = body->find("identity");
  return identity ? identity->as_string() : std::string();
}

bool ClientTransport::health_answers() const {
  auto reply = process_test::request(port_, process_test::http::verb::get, "/health");
  return reply && reply->status == 200 && reply->body == "ok";
}

}  // namespace wendro::daemon::transport_test
