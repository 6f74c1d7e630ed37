#pragma once
// What the client port allows each connection: how long a client may take at each step of a
// request, how large a request may be, and how many connections may be open at once. The
// defaults are the daemon's; tests shorten the times.

#include <chrono>
#include <cstddef>

namespace wendro::daemon::server {

struct HttpLimits {
  // Between requests on a kept-alive connection, and before a new connection's first byte.
  std::chrono::milliseconds idle{std::chrono::seconds(60)};
  // From a request's first byte to the end of its header.
  std::chrono::milliseconds header{std::chrono::seconds(30)};
  // The request line and header fields together.
  std::size_t header_bytes = 16 * 1024;
  // A body has the header's time plus one second for every this many bytes its route allows,
  // so that a large body at a slow but honest pace still arrives.
  std::size_t body_bytes_per_second = 64 * 1024;
  // A response the client does not read ends the connection after this long.
  std::chrono::milliseconds write{std::chrono::seconds(60)};
  // After a refusal, what the client still sends is read and dropped for up to this long
  // before the close, so that the refusal reaches it rather than a reset.
  std::chrono::milliseconds linger{std::chrono::seconds(1)};
  // Open connections at most; 0: sized from the open-files limit (open_files_connection_cap).
  std::size_t max_connections = 0;

  std::chrono::milliseconds body_time(std::size_t body_limit) const {
    return header + std::chrono::seconds(body_limit / (body_bytes_per_second ? body_bytes_per_second : 1));
  }
};

// The connection cap that leaves room under the soft open-files limit for the store, the logs
// and the daemon's other files.
std::size_t open_files_connection_cap();

// Raises the soft open-files limit to the hard one; gives the soft limit in force after.
std::size_t raise_open_files_limit();

}  // namespace wendro::daemon::server
