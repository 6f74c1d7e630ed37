/*
 * Serves a bucket over HTTP while the test inspects or changes it from outside. The loopback
 * server hands each request to serve, which splits the target, records the request and spends any
 * planned failure before handle runs. There the test's override comes first, then the signature
 * check, then the bucket, so a refused request leaves the objects alone but still appears in the
 * record. One mutex covers the record, the objects and the failure counter, and serve holds it
 * until the answer is built.
 */
#pragma once
// An S3-compatible service on 127.0.0.1 for tests: one path-style bucket in memory, the five
// operations the client uses with their XML answers, a small page size so that listings page,
// and a check of every request's signature, recomputed from the request as received.

#include <time.h>

#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/loopback_http.hpp"
#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/object_store/sigv4.hpp"

namespace wendro::object_store::testing {

// The encoded path is kept because the signature is computed over it; handle decodes the key only
// after the check.
struct FakeRequest {
  std::string method, path, query;  // path and query as received, still encoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// The public methods that touch the record, the objects or the failure counter take the mutex
// themselves, so they must not be called from override_answer, which runs with it already held.
class FakeS3 {
 public:
  FakeS3(std::string bucket, std::string access_key, std::string secret_key)
      : bucket_(std::move(bucket)), access_key_(std::move(access_key)), secret_key_(std::move(secret_key)) {}

  std::string endpoint() const { return fmt::format("http://127.0.0.1:{}", http_.port()); }
  // Read anew for each listing. With the default, three matching keys arrive as a page of two and
  // a page of one.
  std::size_t page_size = 2;
  // When set, answers every request in place of the bucket (raw status line and body).
  std::function<std::optional<std::string>(const FakeRequest&)> override_answer;

  // Returns a copy, so requests served later do not change what the caller holds.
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
  // Goes straight into the map: no signature is needed and no request is recorded. Passing a time
  // lets a test fix the object's Last-Modified.
  void put_object(const std::string& key, std::string body, time_t modified = ::time(nullptr)) {
    std::lock_guard lock(mutex_);
    objects_[key] = {std::move(body), modified};
  }
  void remove_object(const std::string& key) {
    std::lock_guard lock(mutex_);
    objects_.erase(key);
  }
  // The next `count` requests are answered `status` before the bucket sees them (a service
  // failing in the middle of a sync).
  void fail_next(std::size_t count, int status = 500) {
    // A second call replaces the remaining count instead of adding to it, and a count of 0 cancels
    // planned failures.
    std::lock_guard lock(mutex_);
    failing_ = count;
    failing_status_ = status;
  }
  // Includes requests that were failed on purpose or refused, since serve records before it
  // decides.
  std::size_t request_count() {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

  // Extra headers are passed as whole lines, each with its own CRLF ending.
  static std::string answer(int status, std::string_view reason, std::string_view body, std::string_view headers = "") {
    return wendro::testing::LoopbackHttp::response(status, reason, body, headers);
  }
  // Code and message go into the XML unescaped, so they must not contain markup characters.
  static std::string error_answer(int status, std::string_view reason, std::string_view code, std::string_view message) {
    return answer(status, reason,
                  fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>{}</Code><Message>{}</Message>"
                              "<RequestId>1</RequestId></Error>",
                              code, message));
  }

  // A plus stays a plus, as this is URI decoding and not form decoding. Decoding happens once:
  // %2541 becomes %41, not A.
  static std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Both digits must exist and be hex, or the percent sign is copied as it is. This also keeps
      // stoi from throwing. The casts matter because isxdigit is undefined for negative char
      // values.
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

  // Time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT", the form HTTP uses for Last-Modified.
  static std::string http_date(time_t t) {
    char buf[64];
    struct tm tm {};
    gmtime_r(&t, &tm);
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
  }
  // Time 0 gives "1970-01-01T00:00:00.000Z". The milliseconds are constant because time_t here
  // carries whole seconds.
  static std::string iso_date(time_t t) {
    char buf[64];
    struct tm tm {};
    gmtime_r(&t, &tm);
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    return buf;
  }
  // Quotes need no escaping, since the results are placed in element text and not in attributes.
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

  // Splits before decoding, so an encoded & or = inside a value stays data: "prefix=a%26b&x" gives
  // ("prefix", "a&b") and ("x", ""). Order and repeated names are kept.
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
    // The checks run from key id and scope to headers, payload and date, and the signature comes
    // last, so the error code names the first thing that is wrong.
    auto auth = r.headers.find("authorization");
    if (auth == r.headers.end()) return error_answer(403, "Forbidden", "AccessDenied", "no signature");
    std::string_view a = auth->second;
    // Takes the text between the name and the next comma, or the end. A missing field gives an
    // empty string, and an empty credential or header list is refused further down.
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
    // "KEY/20240102/us-east-1/s3/aws4_request" leaves four parts after the key id: date, region,
    // service and terminator. Using <= lets a trailing slash count as one more, empty part.
    for (std::size_t s = slash + 1; s <= credential.size();) {
      auto e = credential.find('/', s);
      if (e == std::string::npos) e = credential.size();
      parts.push_back(credential.substr(s, e - s));
      s = e + 1;
    }
    if (parts.size() != 4) return error_answer(400, "Bad Request", "AuthorizationHeaderMalformed", "scope");
    sigv4::Request req{r.method, r.path, query_pairs(r.query), {}, ""};
    // Only the headers the client lists take part, in its order; an unlisted header can change
    // without affecting the signature.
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
    // The header must be the digest of the body received, so the literal UNSIGNED-PAYLOAD is
    // refused too.
    if (hash == r.headers.end() || hash->second != crypto::hex32(crypto::sha256(crypto::as_bytes(r.body))))
      return error_answer(400, "Bad Request", "XAmzContentSHA256Mismatch", "payload hash");
    req.payload_hash = hash->second;
    auto date = r.headers.find("x-amz-date");
    // The timestamp has to agree with the scope's date, as 20240102T030405Z does with 20240102. It
    // is not compared with the clock.
    if (date == r.headers.end() || !date->second.starts_with(parts[0]))
      return error_answer(403, "Forbidden", "SignatureDoesNotMatch", "date");
    // Region and service are taken from the request, so the fake needs no region of its own.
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
    // For "tok/a.md==" the length is 10, so four characters from offset 4 give "a.md". The slash
    // and equals signs make clients encode the token in the query.
    std::string after = token.empty() ? std::string() : token.substr(4, token.size() - 6);  // "tok/" key "=="
    std::string items;
    std::size_t n = 0;
    std::string last;
    bool truncated = false;
    for (auto& [key, obj] : objects_) {
      // Resuming strictly after the last key depends on the map's sorted order, and works even if
      // that key was removed between pages.
      if (!key.starts_with(prefix) || (!after.empty() && key <= after)) continue;
      // Tested before adding, so a page is truncated only when another matching key exists:
      // exactly two matches with a page size of 2 make one complete page.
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
    // Comes before the signature check, so an override also answers unsigned requests. An empty
    // result lets the request go on to the bucket.
    if (override_answer)
      if (auto a = override_answer(r)) return *a;
    if (auto refused = check_signature(r)) return *refused;
    std::string root = "/" + bucket_;
    if (r.path == root || r.path == root + "/") {
      if (r.method == "GET") return list(r);
      return error_answer(405, "Method Not Allowed", "MethodNotAllowed", "bucket");
    }
    // The slash after the bucket name matters: without it "/bc/x" would pass as a key in bucket
    // "b".
    if (!r.path.starts_with(root + "/")) return error_answer(404, "Not Found", "NoSuchBucket", "no such bucket");
    std::string key = percent_decode(std::string_view(r.path).substr(root.size() + 1));
    auto it = objects_.find(key);
    if (r.method == "PUT") {
      objects_[key] = {r.body, ::time(nullptr)};
      return answer(200, "OK", "", "ETag: \"x\"\r\n");
    }
    if (r.method == "DELETE") {
      // Deleting a missing key is answered 204 as well, as S3 does.
      if (it != objects_.end()) objects_.erase(it);
      return answer(204, "No Content", "");
    }
    if (it == objects_.end()) {
      // A reply to HEAD carries no body, so this is written out by hand instead of using the XML
      // error. The success case below likewise states the object's size without sending it.
      if (r.method == "HEAD") return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      return error_answer(404, "Not Found", "NoSuchKey", "The specified key does not exist.");
    }
    std::string headers = fmt::format("Last-Modified: {}\r\nETag: \"x\"\r\n", http_date(it->second.modified));
    if (r.method == "HEAD")
      return fmt::format("HTTP/1.1 200 OK\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n", headers,
                         it->second.body.size());
    return answer(200, "OK", it->second.body, headers);
  }

  std::string serve(const wendro::testing::HttpRequest& in) {
    FakeRequest req{in.method, in.target, {}, in.headers, in.body};
    if (auto q = in.target.find('?'); q != std::string::npos) {
      req.path = in.target.substr(0, q);
      req.query = in.target.substr(q + 1);
    }
    std::lock_guard lock(mutex_);
    // Recorded before the failure branch, so a test can count retries.
    requests_.push_back(req);
    if (failing_ > 0) {
      --failing_;
      if (failing_status_ == 403) return error_answer(403, "Forbidden", "AccessDenied", "Access Denied");
      return error_answer(500, "Internal Server Error", "InternalError", "We encountered an internal error.");
    }
    return handle(req);
  }

  std::string bucket_, access_key_, secret_key_;
  std::mutex mutex_;
  std::vector<FakeRequest> requests_;
  // The sorted order is part of the behaviour: listings and continuation tokens rely on it.
  std::map<std::string, Stored> objects_;
  std::size_t failing_ = 0;
  int failing_status_ = 500;
  // Last, so that its thread stops before the members it reaches are gone.
  wendro::testing::LoopbackHttp http_{[this](const wendro::testing::HttpRequest& r) { return serve(r); }};
};

}  // namespace wendro::object_store::testing
