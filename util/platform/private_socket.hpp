#pragma once
// Private local sockets: a Unix stream socket that only this account (and root) can reach, and
// that only one process at a time can serve.
//
// - The socket lives in an owner-only (0700) folder, the socket file is 0600, and both are
//   checked after creation.
// - Exclusivity: the server holds flock(LOCK_EX) on "<endpoint>.lock" for its whole life. A
//   second server for the same endpoint fails instead of taking the name over, and a stale
//   socket file left by a dead server is removed only while holding the lock.
// - Peers: the server checks SO_PEERCRED on every accepted connection (own uid or root); the
//   client learns the serving pid from SO_PEERCRED and checks it against what it expects.
// - Long paths: a socket address holds at most 107 bytes; a longer endpoint is reached through
//   /proc/self/fd/<n>/<name> with its folder opened O_PATH.

#include <sys/types.h>

#include <filesystem>

#include "util/error.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::platform {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The process at the other end of a connected Unix socket, as the kernel recorded it when the
// connection was made (for a client: the server's process; for a server: the client's).
Result<PeerCredentials> peer_credentials(int fd);

// True when the peer runs as this process's effective user or as root.
bool peer_is_trusted(const PeerCredentials& peer);

class PrivateListener {
 public:
  // Creates the folder (0700) when missing, takes the lock, replaces a stale socket file, binds
  // and listens; the socket file appears under the endpoint's name only once it listens. Fails with "the endpoint is served by another process" while another listener
  // holds the lock.
  static Result<PrivateListener> listen(const std::filesystem::path& endpoint);

  PrivateListener(PrivateListener&&) noexcept = default;
  PrivateListener& operator=(PrivateListener&&) noexcept = default;
  // Removes the socket file, then releases the lock.
  ~PrivateListener();

  int fd() const { return socket_.get(); }
  const std::filesystem::path& endpoint() const { return endpoint_; }

 private:
  PrivateListener() = default;
  UniqueFd socket_;
  UniqueFd lock_;
  std::filesystem::path endpoint_;
};

// Connects to the endpoint (blocking; a Unix socket connects at once or fails at once: ENOENT
// before the server created it, ECONNREFUSED when nobody listens, EAGAIN when its backlog is
// full). The descriptor is close-on-exec.
Result<UniqueFd> connect_private(const std::filesystem::path& endpoint);

}  // namespace wendro::platform
