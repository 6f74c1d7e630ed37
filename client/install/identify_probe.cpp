#include "client/install/identify_probe.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "util/clock.hpp"
#include "util/json/parser.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client::install {
namespace {

using Steady = std::chrono::steady_clock;

constexpr std::size_t kAnswerLimit = 65536;

std::unexpected<Error> sys_fail(std::string_view what, int err) { return failf("{}: {}", what, std::strerror(err)); }

int remaining_ms(Steady::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::real().now_steady()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

Result<void> wait_for(int fd, short events, Steady::time_point end) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, remaining_ms(end));
    if (n > 0) return {};
    if (n == 0) return fail("timed out");
    if (errno != EINTR) return sys_fail("poll", errno);
  }
}

// Connects to `host`:`port` (the first address it resolves to), sends `request` and reads
// until the peer closes, at most `max` bytes, all before `end`.
Result<std::string> exchange(const std::string& host, std::uint16_t port, std::string_view request, std::size_t max,
                             Steady::time_point end, std::chrono::milliseconds step_limit) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0 || !found)
    return failf("resolving {}: {}", host, rc ? ::gai_strerror(rc) : "no address");
  platform::UniqueFd fd(::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol));
  if (!fd) {
    ::freeaddrinfo(found);
    return sys_fail("socket", errno);
  }
  const int rc = ::connect(fd.get(), found->ai_addr, found->ai_addrlen);
  const int connect_err = errno;
  ::freeaddrinfo(found);
  auto step_end = [&] { return std::min(end, Clock::real().now_steady() + step_limit); };
  if (rc != 0) {
    if (connect_err != EINPROGRESS) return sys_fail("connect", connect_err);
    if (auto ready = wait_for(fd.get(), POLLOUT, step_end()); !ready) return std::unexpected(std::move(ready.error()).context("connect"));
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return sys_fail("connect", err);
  }
  while (!request.empty()) {
    if (auto ready = wait_for(fd.get(), POLLOUT, step_end()); !ready) return std::unexpected(std::move(ready.error()).context("write"));
    ssize_t n = ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return sys_fail("write", errno);
    if (n == 0) return fail("write: wrote zero bytes");
    request.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string answer;
  char buf[8192];
  for (;;) {
    if (auto ready = wait_for(fd.get(), POLLIN, step_end()); !ready) return std::unexpected(std::move(ready.error()).context("read"));
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return sys_fail("read", errno);
    if (n == 0) return answer;
    if (answer.size() + static_cast<std::size_t>(n) > max) return failf("the answer is larger than {} bytes", max);
    answer.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::string> probe_identify(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto end = Clock::real().now_steady() + limit;
  // The raw probe reads whatever comes; the time limit is what bounds it.
  return exchange("127.0.0.1", port, kIdentifyProbeRequest, SIZE_MAX, end, limit);
}

std::optional<std::string> identity_of_answer(std::string_view answer) {
  if (!text::is_valid_utf8(answer)) return std::nullopt;
  auto split = answer.find("\r\n\r\n");
  if (split == std::string_view::npos) return std::nullopt;
  std::string_view head = answer.substr(0, split), body = answer.substr(split + 4);
  std::string_view first = head.substr(0, head.find("\r\n"));
  auto space = first.find_first_of(" \t");
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view rest = first.substr(space);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  if (rest.substr(0, rest.find_first_of(" \t")) != "200") return std::nullopt;
  auto doc = json::parse(text::trim_unicode_space(body));
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto* identity = doc->find("identity");
  if (!identity || !identity->is_string()) return std::nullopt;
  return identity->as_string();
}

std::optional<std::string> fetch_daemon_identity(std::string_view host, std::uint16_t port,
                                                 std::chrono::milliseconds deadline) {
  const auto end = Clock::real().now_steady() + deadline;
  const std::string h(host);
  const std::string host_header = h.find(':') != std::string::npos ? fmt::format("[{}]:{}", h, port)
                                                                    : fmt::format("{}:{}", h, port);
  const std::string request =
      fmt::format("GET /identify HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", host_header);
  for (;;) {
    // Each attempt gets 2 seconds for its connect and each of its reads and writes.
    if (auto answer = exchange(h, port, request, kAnswerLimit, Steady::time_point::max(), std::chrono::seconds(2)))
      if (auto identity = identity_of_answer(*answer)) return identity;
    if (Clock::real().now_steady() + std::chrono::milliseconds(500) >= end) return std::nullopt;
    // The daemon was just started and may not listen yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

}  // namespace wendro::client::install
