#include "util/platform/private_socket.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "util/platform/files/private_files.hpp"
#include "util/platform/sys_error.hpp"

namespace wendro::platform {
namespace fs = std::filesystem;
namespace {

// The address of an endpoint, with the folder descriptor that keeps a long form valid.
struct SocketAddress {
  sockaddr_un addr{};
  socklen_t length = 0;
  UniqueFd folder;  // open while a /proc/self/fd form is in use
};

Result<SocketAddress> socket_address(const fs::path& endpoint) {
  SocketAddress a;
  a.addr.sun_family = AF_UNIX;
  std::string text = endpoint.string();
  if (text.size() >= sizeof a.addr.sun_path) {
    a.folder.reset(::open(endpoint.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!a.folder) return fail_errno(errno, "opening {}", endpoint.parent_path().string());
    text = fmt::format("/proc/self/fd/{}/{}", a.folder.get(), endpoint.filename().string());
    if (text.size() >= sizeof a.addr.sun_path) return failf("socket name {} is too long", endpoint.filename().string());
  }
  std::memcpy(a.addr.sun_path, text.c_str(), text.size() + 1);
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
  return a;
}

Result<void> check_socket_file(const fs::path& endpoint) {
  struct stat st {};
  if (::lstat(endpoint.c_str(), &st) != 0) return fail_errno(errno, "checking {}", endpoint.string());
  if (!S_ISSOCK(st.st_mode)) return failf("{} is not a socket", endpoint.string());
  if (st.st_uid != ::geteuid()) return failf("{} is not owned by this account", endpoint.string());
  if ((st.st_mode & 077) != 0) return failf("{} is open to other accounts", endpoint.string());
  return {};
}

}  // namespace

Result<PeerCredentials> peer_credentials(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return fail_errno(errno, "reading the peer's credentials");
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

bool peer_is_trusted(const PeerCredentials& peer) { return peer.uid == ::geteuid() || peer.uid == 0; }

Result<PrivateListener> PrivateListener::listen(const fs::path& endpoint) {
  if (auto dir = ensure_private_dir(endpoint.parent_path()); !dir) return std::unexpected(std::move(dir.error()));

  PrivateListener l;
  l.endpoint_ = endpoint;
  fs::path lock_path = endpoint;
  lock_path += ".lock";
  l.lock_.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!l.lock_) return fail_errno(errno, "opening {}", lock_path.string());
  if (::flock(l.lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail("the endpoint is served by another process");
    return fail_errno(errno, "locking {}", lock_path.string());
  }

  // The socket is bound under a name of its own and moved to the endpoint once it listens, so
  // a client that sees the endpoint appear can connect at once.
  fs::path staged = endpoint;
  staged += ".new";
  auto address = socket_address(staged);
  if (!address) return std::unexpected(std::move(address.error()));
  // With the lock held, socket files left here belong to a server that is gone.
  for (const auto& stale : {endpoint, staged})
    if (::unlink(stale.c_str()) != 0 && errno != ENOENT) return fail_errno(errno, "removing {}", stale.string());

  l.socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!l.socket_) return fail_errno(errno, "creating a socket");
  if (::bind(l.socket_.get(), reinterpret_cast<sockaddr*>(&address->addr), address->length) != 0)
    return fail_errno(errno, "binding {}", endpoint.string());
  auto placed = [&]() -> Result<void> {
    // The folder is owner-only, so nobody else could reach the socket before this narrows it.
    if (::chmod(staged.c_str(), 0600) != 0) return fail_errno(errno, "restricting {}", endpoint.string());
    if (auto ok = check_socket_file(staged); !ok) return std::unexpected(std::move(ok.error()));
    if (::listen(l.socket_.get(), 64) != 0) return fail_errno(errno, "listening on {}", endpoint.string());
    if (::rename(staged.c_str(), endpoint.c_str()) != 0) return fail_errno(errno, "placing {}", endpoint.string());
    return {};
  }();
  if (!placed) {
    ::unlink(staged.c_str());
    return std::unexpected(std::move(placed.error()));
  }
  return l;
}

PrivateListener::~PrivateListener() {
  if (socket_ && lock_) ::unlink(endpoint_.c_str());
}

Result<UniqueFd> connect_private(const fs::path& endpoint) {
  auto address = socket_address(endpoint);
  if (!address) return std::unexpected(std::move(address.error()));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail_errno(errno, "creating a socket");
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address->addr), address->length) == 0) return fd;
    if (errno != EINTR) return fail_errno(errno, "connecting to {}", endpoint.string());
  }
}

}  // namespace wendro::platform
