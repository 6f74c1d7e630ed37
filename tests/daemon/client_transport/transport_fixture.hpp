#pragma once
// A real wendrod on a free loopback port (the start-up tests' fixture), with what the client-port
// transport tests do to it: raw sockets that send exactly the bytes a test chooses, WebSocket
// upgrades, and outside programs (gnutls-cli, curl, openssl) run with captured output.

#include <optional>
#include <string>
#include <vector>

#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/program_run.hpp"

namespace wendro::daemon::transport_test {

using process_test::kToken;
namespace fs = std::filesystem;

// A blocking TCP connection to 127.0.0.1.
class RawConnection {
 public:
  explicit RawConnection(unsigned short port);
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RawConnection(const RawConnection&) = delete;
  bool send(std::string_view bytes);
  // What arrives until the peer closes, `limit` passes, or `most` bytes came.
  std::string receive(std::chrono::milliseconds limit, std::size_t most = 1 << 20);
  bool open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The request of a WebSocket upgrade on "/ws".
std::string upgrade_request();
// The status code of the first response line in `reply`; 0 when there is none.
unsigned status_of(std::string_view reply);

// Runs a program with its arguments (no shell), `input` on its standard input, which ends once
// the program answered an HTTP request; its exit status and its output.
using test_support::ProgramRun;
inline ProgramRun run_program(const std::vector<std::string>& argv, std::string_view input = {},
                              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  test_support::ProgramInput in{std::string(input), [](const std::string& output) {
                                  return output.find("\r\n\r\n") != std::string::npos;
                                }};
  return test_support::run_program(argv, std::move(in), limit);
}

class ClientTransport : public process_test::DaemonProcess {
 protected:
  // Starts daemon 0 with `extra` appended to the fixture's configuration; waits until it listens.
  void start_daemon(std::string_view extra = {});
  // The node identity's public key from identity.key.
  std::string identity_key_hex() const;
  std::string identify_hex() const;
  bool health_answers() const;
};

}  // namespace wendro::daemon::transport_test
