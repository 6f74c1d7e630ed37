#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: one request per connection, read in full
// (head, then a body of Content-Length bytes), answered by a handler with the raw response
// bytes. The handler runs on the server's own thread, one request at a time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>

namespace wendro::testing {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as received, still encoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class LoopbackHttp {
 public:
  using Handler = std::function<std::string(const HttpRequest&)>;

  // On 127.0.0.1 and a free port, or on another loopback address (all of 127/8 is loopback)
  // and a port of the test's choice; bound() says whether the address could be taken.
  explicit LoopbackHttp(Handler handler, const char* host = "127.0.0.1", std::uint16_t port = 0)
      : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &addr.sin_addr);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackHttp() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  std::uint16_t port() const { return port_; }
  bool bound() const { return bound_; }

  // A whole response: status line, the extra headers (each ending in CRLF), a length unless
  // left out on purpose, and the body.
  static std::string response(int status, std::string_view reason, std::string_view body,
                              std::string_view extra_headers = "", bool with_length = true) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    out += extra_headers;
    if (with_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
  }

 private:
  static HttpRequest parse_head(std::string_view head) {
    HttpRequest req;
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return req;
    req.method = std::string(line.substr(0, sp1));
    req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::size_t pos = line_end;
    while (pos != std::string_view::npos && pos < head.size()) {
      auto next = head.find("\r\n", pos + 2);
      std::string_view h = head.substr(pos + 2, next == std::string_view::npos ? std::string_view::npos : next - pos - 2);
      auto colon = h.find(':');
      if (colon != std::string_view::npos) {
        std::string name(h.substr(0, colon));
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto v = h.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        req.headers[name] = std::string(v);
      }
      pos = next;
    }
    return req;
  }

  void run() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string in;
      char buf[65536];
      std::size_t head_end = std::string::npos;
      while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      HttpRequest req;
      if (head_end != std::string::npos) {
        req = parse_head(std::string_view(in.data(), head_end));
        std::size_t length = 0;
        if (auto l = req.headers.find("content-length"); l != req.headers.end()) length = std::stoul(l->second);
        req.body = in.substr(head_end + 4);
        while (req.body.size() < length) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          req.body.append(buf, static_cast<std::size_t>(n));
        }
      }
      std::string out = handler_(req);
      std::size_t done = 0;
      while (done < out.size()) {
        ssize_t n = ::send(c, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::shutdown(c, SHUT_WR);
      while (::read(c, buf, sizeof buf) > 0) {
      }
      ::close(c);
    }
  }

  Handler handler_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  bool bound_ = false;
  std::thread thread_;
};

}  // namespace wendro::testing
