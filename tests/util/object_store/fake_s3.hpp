#pragma once
// An S3-compatible service on 127.0.0.1 for tests: one path-style bucket in memory, the five
// operations the client uses with their XML answers, a small page size so that listings page,
// and a check of every request's signature, recomputed from the request as received.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/object_store/sigv4.hpp"

namespace wendro::object_store::testing {

struct FakeRequest {
  std::string method, path, query;  // path and query as received, still encoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class FakeS3 {
 public:
  FakeS3(std::string bucket, std::string access_key, std::string secret_key)
      : bucket_(std::move(bucket)), access_key_(std::move(access_key)), secret_key_(std::move(secret_key)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeS3() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  std::string endpoint() const { return fmt::format("http://127.0.0.1:{}", port_); }
  std::size_t page_size = 2;
  // When set, answers every request in place of the bucket (raw status line and body).
  std::function<std::optional<std::string>(const FakeRequest&)> override_answer;

  std::vector<FakeRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::map<std::string, std::string> objects() {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> out;
    for (auto& [k, v] : objects_) out[k] = v.body;
    return out;
  }
  void put_object(const std::string& key, std::string body) {
    std::lock_guard lock(mutex_);
    objects_[key] = {std::move(body), ::time(nullptr)};
  }

  static std::string answer(int status, std::string_view reason, std::string_view body, std::string_view headers = "") {
    return fmt::format("HTTP/1.1 {} {}\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n{}", status, reason, headers,
                       body.size(), body);
  }
  static std::string error_answer(int status, std::string_view reason, std::string_view code, std::string_view message) {
    return answer(status, reason,
                  fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>{}</Code><Message>{}</Message>"
                              "<RequestId>1</RequestId></Error>",
                              code, message));
  }

  static std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  }

 private:
  struct Stored {
    std::string body;
    time_t modified = 0;
  };

  static std::string http_date(time_t t) {
    char buf[64];
    struct tm tm {};
    gmtime_r(&t, &tm);
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
  }
  static std::string iso_date(time_t t) {
    char buf[64];
    struct tm tm {};
    gmtime_r(&t, &tm);
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    return buf;
  }
  static std::string xml_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
      if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else out.push_back(c);
    }
    return out;
  }

  static std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view q) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!q.empty()) {
      auto amp = q.find('&');
      std::string_view item = q.substr(0, amp);
      auto eq = item.find('=');
      out.emplace_back(percent_decode(item.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : percent_decode(item.substr(eq + 1)));
      if (amp == std::string_view::npos) break;
      q.remove_prefix(amp + 1);
    }
    return out;
  }

  // Recomputes the signature from what arrived; a mismatch is what a real service refuses.
  std::optional<std::string> check_signature(const FakeRequest& r) const {
    auto auth = r.headers.find("authorization");
    if (auth == r.headers.end()) return error_answer(403, "Forbidden", "AccessDenied", "no signature");
    std::string_view a = auth->second;
    auto field = [&](std::string_view name) -> std::string {
      auto at = a.find(name);
      if (at == std::string_view::npos) return {};
      auto start = at + name.size();
      auto end = a.find(',', start);
      return std::string(a.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    };
    std::string credential = field("Credential="), signed_names = field("SignedHeaders="), signature = field("Signature=");
    auto slash = credential.find('/');
    if (slash == std::string::npos || credential.substr(0, slash) != access_key_)
      return error_answer(403, "Forbidden", "InvalidAccessKeyId", "unknown access key");
    std::vector<std::string> parts;
    for (std::size_t s = slash + 1; s <= credential.size();) {
      auto e = credential.find('/', s);
      if (e == std::string::npos) e = credential.size();
      parts.push_back(credential.substr(s, e - s));
      s = e + 1;
    }
    if (parts.size() != 4) return error_answer(400, "Bad Request", "AuthorizationHeaderMalformed", "scope");
    sigv4::Request req{r.method, r.path, query_pairs(r.query), {}, ""};
    for (std::size_t s = 0; s <= signed_names.size();) {
      auto e = signed_names.find(';', s);
      if (e == std::string::npos) e = signed_names.size();
      std::string name = signed_names.substr(s, e - s);
      auto h = r.headers.find(name);
      if (h == r.headers.end()) return error_answer(403, "Forbidden", "SignatureDoesNotMatch", "missing signed header");
      req.headers.push_back({name, h->second});
      s = e + 1;
    }
    auto hash = r.headers.find("x-amz-content-sha256");
    if (hash == r.headers.end() || hash->second != crypto::hex32(crypto::sha256(crypto::as_bytes(r.body))))
      return error_answer(400, "Bad Request", "XAmzContentSHA256Mismatch", "payload hash");
    req.payload_hash = hash->second;
    auto date = r.headers.find("x-amz-date");
    if (date == r.headers.end() || !date->second.starts_with(parts[0]))
      return error_answer(403, "Forbidden", "SignatureDoesNotMatch", "date");
    sigv4::Scope scope{parts[1], parts[2]};
    std::string expected = sigv4::signature(secret_key_, date->second, scope,
                                            sigv4::string_to_sign(date->second, scope, sigv4::canonical_request(req)));
    if (expected != signature)
      return error_answer(403, "Forbidden", "SignatureDoesNotMatch",
                          "The request signature we calculated does not match the signature you provided.");
    return std::nullopt;
  }

  std::string list(const FakeRequest& r) {
    std::string prefix, token;
    for (auto& [k, v] : query_pairs(r.query)) {
      if (k == "prefix") prefix = v;
      if (k == "continuation-token") token = v;
    }
    std::string after = token.empty() ? std::string() : token.substr(4, token.size() - 6);  // "tok/" key "=="
    std::string items;
    std::size_t n = 0;
    std::string last;
    bool truncated = false;
    for (auto& [key, obj] : objects_) {
      if (!key.starts_with(prefix) || (!after.empty() && key <= after)) continue;
      if (n == page_size) {
        truncated = true;
        break;
      }
      items += fmt::format("<Contents><Key>{}</Key><LastModified>{}</LastModified><ETag>\"x\"</ETag><Size>{}</Size>"
                           "<StorageClass>STANDARD</StorageClass></Contents>",
                           xml_escape(key), iso_date(obj.modified), obj.body.size());
      last = key;
      ++n;
    }
    std::string body = fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult "
        "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>{}</Name><Prefix>{}</Prefix><KeyCount>{}</KeyCount>"
        "<MaxKeys>{}</MaxKeys><IsTruncated>{}</IsTruncated>{}{}</ListBucketResult>",
        bucket_, xml_escape(prefix), n, page_size, truncated ? "true" : "false",
        truncated ? fmt::format("<NextContinuationToken>tok/{}==</NextContinuationToken>", xml_escape(last)) : "", items);
    return answer(200, "OK", body, "Content-Type: application/xml\r\n");
  }

  std::string handle(const FakeRequest& r) {
    if (override_answer)
      if (auto a = override_answer(r)) return *a;
    if (auto refused = check_signature(r)) return *refused;
    std::string root = "/" + bucket_;
    if (r.path == root || r.path == root + "/") {
      if (r.method == "GET") return list(r);
      return error_answer(405, "Method Not Allowed", "MethodNotAllowed", "bucket");
    }
    if (!r.path.starts_with(root + "/")) return error_answer(404, "Not Found", "NoSuchBucket", "no such bucket");
    std::string key = percent_decode(std::string_view(r.path).substr(root.size() + 1));
    auto it = objects_.find(key);
    if (r.method == "PUT") {
      objects_[key] = {r.body, ::time(nullptr)};
      return answer(200, "OK", "", "ETag: \"x\"\r\n");
    }
    if (r.method == "DELETE") {
      if (it != objects_.end()) objects_.erase(it);
      return answer(204, "No Content", "");
    }
    if (it == objects_.end()) {
      if (r.method == "HEAD") return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      return error_answer(404, "Not Found", "NoSuchKey", "The specified key does not exist.");
    }
    std::string headers = fmt::format("Last-Modified: {}\r\nETag: \"x\"\r\n", http_date(it->second.modified));
    if (r.method == "HEAD")
      return fmt::format("HTTP/1.1 200 OK\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n", headers,
                         it->second.body.size());
    return answer(200, "OK", it->second.body, headers);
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
      FakeRequest req;
      if (head_end != std::string::npos) {
        std::string_view head(in.data(), head_end);
        auto line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        auto sp1 = line.find(' '), sp2 = line.rfind(' ');
        req.method = std::string(line.substr(0, sp1));
        std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        auto q = target.find('?');
        req.path = std::string(target.substr(0, q));
        if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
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
        std::size_t length = 0;
        if (auto l = req.headers.find("content-length"); l != req.headers.end()) length = std::stoul(l->second);
        req.body = in.substr(head_end + 4);
        while (req.body.size() < length) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          req.body.append(buf, static_cast<std::size_t>(n));
        }
      }
      std::string out;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
        out = handle(req);
      }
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

  std::string bucket_, access_key_, secret_key_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<FakeRequest> requests_;
  std::map<std::string, Stored> objects_;
};

}  // namespace wendro::object_store::testing
