/*
 * Talks to an S3-compatible service with signed HTTP requests. build_s3_store checks the
 * configuration and has target_of settle the host and base path once; the store then works from
 * these fixed values. Each operation parses its key, lets send sign and perform a request, and
 * turns the status into a result, with 404 meaning absence for head, get and remove unless the
 * answer names a missing bucket. Listing repeats the request page by page until the service
 * reports no more. s3_config_from_env fills a configuration from the environment but leaves the
 * bucket to the caller.
 */
#include "util/object_store/s3_store.hpp"

#include <time.h>

#include <cstdlib>
#include <set>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>

#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/http/http_client.hpp"
#include "util/object_store/object_path.hpp"
#include "util/object_store/s3_transport.hpp"
#include "util/object_store/s3_xml.hpp"
#include "util/text/quote_for_error.hpp"

namespace wendro::object_store {
namespace {

constexpr std::string_view kDefaultRegion = "us-east-1";

// An empty variable counts as unset, so an empty AWS_REGION lets AWS_DEFAULT_REGION apply.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::string payload_hash(std::string_view body) { return crypto::hex32(crypto::sha256(crypto::as_bytes(body))); }

// "Wed, 12 Oct 2009 17:50:00 GMT", the HTTP date of Last-Modified headers.
std::optional<Timestamp> parse_http_date(std::string_view text) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto comma = text.find(", ");
  if (comma == std::string_view::npos) return std::nullopt;
  // For the sample above this drops "Wed, " and leaves 24 characters, with the day at 0, the month
  // at 3, the year at 7, and the hour, minute and second at 12, 15 and 18. The weekday is not
  // compared with the date.
  text.remove_prefix(comma + 2);
  if (text.size() != 24 || !text.ends_with(" GMT")) return std::nullopt;  // "12 Oct 2009 17:50:00 GMT"
  auto num = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (char c : text.substr(at, len)) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  struct tm tm {};
  auto day = num(0, 2), year = num(7, 4), hour = num(12, 2), minute = num(15, 2), second = num(18, 2);
  if (!day || !year || !hour || !minute || !second) return std::nullopt;
  int month = -1;
  for (int i = 0; i < 12; ++i)
    if (text.substr(3, 3) == kMonths[i]) month = i;
  if (month < 0 || text[2] != ' ' || text[6] != ' ' || text[11] != ' ' || text[14] != ':' || text[17] != ':')
    return std::nullopt;
  // tm counts months from 0 and years from 1900: October 2009 is tm_mon 9 and tm_year 109.
  tm.tm_mday = *day;
  tm.tm_mon = month;
  tm.tm_year = *year - 1900;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  // timegm reads the fields as UTC, where mktime would apply the machine's time zone.
  return Timestamp(static_cast<std::int64_t>(::timegm(&tm)), 0);
}

// A null pointer stands for an absent header. That, an empty text or a non-digit gives none, so
// "-1" and "12a" are no sizes.
std::optional<std::uint64_t> parse_size(const std::string* text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : *text) {
    if (c < '0' || c > '9' || v > UINT64_MAX / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// Bucket names go into the host name or the path: only the characters every S3-compatible
// service allows in them are accepted.
bool valid_bucket(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  return name.front() != '.' && name.back() != '.';
}

bool has_control(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The region becomes part of the AWS host name and of the signing scope; a "." or "/" in it would
// change which host is meant.
bool valid_region(std::string_view region) {
  if (region.empty()) return false;
  for (char c : region)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// Where requests go: "scheme://authority" with the bucket's path in front of every key.
struct Target {
  std::string origin;  // "https://host:port"
  std::string host;    // the Host header: authority as written
  std::string base_path;  // "" or "/path" of the endpoint, then "/bucket" for path-style
};

// Expects a bucket and region that are already checked, since they go into the host or path
// unescaped. Without an endpoint the bucket becomes part of the host name and base_path stays
// empty, except for dotted names; with an endpoint the bucket goes into the path.
Result<Target> target_of(const S3Config& config, std::string_view region) {
  Target t;
  if (!config.endpoint) {
    if (config.bucket.find('.') != std::string::npos) {  // dotted names do not fit a certificate's wildcard
      t.host = fmt::format("s3.{}.amazonaws.com", region);
      t.base_path = "/" + config.bucket;
    } else {
      t.host = fmt::format("{}.s3.{}.amazonaws.com", config.bucket, region);
    }
    t.origin = "https://" + t.host;
    return t;
  }
  auto url = boost::urls::parse_absolute_uri(*config.endpoint);
  if (!url) return fail("the endpoint is not an absolute address");
  bool http = url->scheme_id() == boost::urls::scheme::http;
  if (!http && url->scheme_id() != boost::urls::scheme::https) return fail("the endpoint must be an http or https address");
  if (http && !config.allow_http) return fail("plain HTTP is not allowed for this endpoint");
  // Target has no place for a user name, query or fragment, so an endpoint holding one is refused
  // rather than silently shortened.
  if (url->has_userinfo() || url->has_query() || url->has_fragment() || url->encoded_host().empty())
    return fail("the endpoint must hold only a scheme, host, port and path");
  t.host = std::string(url->encoded_host_and_port());
  t.origin = fmt::format("{}://{}", url->scheme(), t.host);
  std::string path(url->encoded_path());
  while (path.ends_with('/')) path.pop_back();
  // An endpoint path "/store/" with the bucket "notes" gives "/store/notes", and a bare "/" gives
  // "/notes".
  t.base_path = path + "/" + config.bucket;
  return t;
}

class S3Store final : public ObjectStore {
 public:
  S3Store(S3Config config, Target target, std::string region)
      : config_(std::move(config)), target_(std::move(target)), scope_{std::move(region), "s3"} {}

  Result<std::vector<ObjectMeta>> list(std::string_view prefix) const override {
    auto base = parse_object_path(prefix);
    if (!base) return std::unexpected(std::move(base.error()));
    // The closing slash makes the prefix a folder: "a/" matches "a/x" but not "ab", which a plain
    // "a" would match too.
    std::string wanted = base->empty() ? std::string() : *base + "/";
    std::vector<ObjectMeta> out;
    std::optional<std::string> token;
    std::set<std::string> seen_tokens;
    for (;;) {
      std::vector<std::pair<std::string, std::string>> query{{"list-type", "2"}};
      if (!wanted.empty()) query.emplace_back("prefix", wanted);
      if (token) query.emplace_back("continuation-token", *token);
      // With the bucket in the host name the base path is empty, but a request still needs a path.
      auto answer = send("GET", target_.base_path.empty() ? "/" : target_.base_path, query, {});
      if (!answer) return std::unexpected(std::move(answer.error()));
      if (answer->status != 200) return service_failure(*answer);
      auto page = parse_list_page(answer->body);
      if (!page) return std::unexpected(std::move(page.error()));
      // Keys outside the wanted prefix are dropped even if the service sends them; a prefix
      // wrapper cuts a fixed length from each key and relies on this. The order stays as received.
      for (ObjectMeta& m : page->objects)
        if (m.key.starts_with(wanted)) out.push_back(std::move(m));
      if (!page->truncated) break;
      // A service that hands back a token it gave before would have us list forever.
      if (!seen_tokens.insert(*page->next_token).second) return fail("S3 listing repeats its continuation token");
      token = std::move(page->next_token);
    }
    return out;
  }

  Result<std::optional<ObjectMeta>> head(std::string_view key) const override {
    auto k = parse_object_key(key);
    if (!k) return std::unexpected(std::move(k.error()));
    auto answer = send("HEAD", object_path(*k), {}, {});
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->status == 404) return std::nullopt;
    if (answer->status != 200) return service_failure(*answer);
    auto size = parse_size(answer->header("content-length"));
    const std::string* modified = answer->header("last-modified");
    auto when = modified ? parse_http_date(*modified) : std::nullopt;
    // A HEAD answer has no body to measure, so both headers are required here. get measures the
    // body instead and leaves the default time when the date is absent or unreadable.
    if (!size || !when) return fail("S3 answer lacks a valid size or last-modified time");
    return ObjectMeta{std::move(*k), *size, *when};
  }

  Result<std::optional<Object>> get(std::string_view key) const override {
    auto k = parse_object_key(key);
    if (!k) return std::unexpected(std::move(k.error()));
    auto answer = send("GET", object_path(*k), {}, {});
    if (!answer) return std::unexpected(std::move(answer.error()));
    // A 404 about the bucket falls through to the status check below and becomes a failure, so a
    // wrong bucket name does not look like an absent object.
    if (answer->status == 404 && !names_missing_bucket(*answer)) return std::nullopt;
    if (answer->status != 200) return service_failure(*answer);
    const std::string* modified = answer->header("last-modified");
    Object object;
    object.meta.key = std::move(*k);
    object.meta.size = answer->body.size();
    if (modified)
      if (auto when = parse_http_date(*modified)) object.meta.last_modified = *when;
    object.body = std::move(answer->body);
    return object;
  }

  Result<void> put(std::string_view key, std::string_view body) const override {
    auto k = parse_object_key(key);
    if (!k) return std::unexpected(std::move(k.error()));
    auto answer = send("PUT", object_path(*k), {}, body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->status != 200 && answer->status != 201 && answer->status != 204) return service_failure(*answer);
    return {};
  }

  Result<bool> remove(std::string_view key) const override {
    auto k = parse_object_key(key);
    if (!k) return std::unexpected(std::move(k.error()));
    auto answer = send("DELETE", object_path(*k), {}, {});
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->status == 404 && !names_missing_bucket(*answer)) return false;
    // S3 answers 204 to a delete even for a key that never existed, so true does not prove that
    // there was an object.
    if (answer->status != 200 && answer->status != 204) return service_failure(*answer);
    return true;
  }

 private:
  // Only the key is encoded here, and only once: send signs and requests the resulting path as it
  // stands.
  std::string object_path(std::string_view key) const {
    return target_.base_path + "/" + sigv4::uri_encode(key, true);
  }

  // Signs and sends one request; `path` is already encoded.
  Result<HttpAnswer> send(std::string method, std::string path, const std::vector<std::pair<std::string, std::string>>& query,
                          std::string_view body) const {
    // One timestamp serves both the header and the signature; reading the clock twice could give
    // two that disagree.
    std::string date = sigv4::amz_date(Timestamp::now());
    sigv4::Request request{std::move(method), std::move(path), query,
                           {{"Host", target_.host}, {"x-amz-date", date}}, payload_hash(body)};
    // This header and the session token must be added before the authorization is computed,
    // because the signature is made from the request as it stands then.
    request.headers.push_back({"x-amz-content-sha256", request.payload_hash});
    // build_s3_store refuses a configuration without credentials, so there is a value to
    // dereference.
    const sigv4::Credentials& creds = *config_.credentials;
    if (creds.session_token) request.headers.push_back({"x-amz-security-token", *creds.session_token});

    HttpExchange exchange;
    exchange.method = request.method;
    // The URL takes the same encoded path and canonical query as the signature. Another spelling,
    // such as a different parameter order, could make the service work out a different signature
    // and refuse the request.
    exchange.url = target_.origin + request.canonical_uri;
    if (!query.empty()) exchange.url += "?" + sigv4::canonical_query(query);
    exchange.headers = request.headers;
    exchange.headers.push_back({"Authorization", sigv4::authorization(request, creds, scope_, date)});
    exchange.body = body;
    exchange.allow_http = config_.allow_http;
    return perform(exchange);
  }

  // A 404 about the bucket itself is a failure, not a missing object. (A HEAD answer has no
  // body to tell them apart.)
  static bool names_missing_bucket(const HttpAnswer& answer) {
    auto e = parse_service_error(answer.body);
    return e && e->code == "NoSuchBucket";
  }

  // "S3 answered 403 Forbidden (SignatureDoesNotMatch): "..."" from an error answer.
  static std::unexpected<Error> service_failure(const HttpAnswer& answer) {
    // The code and message are the service's own text, so they are quoted; if the body does not
    // parse as an error, the status stands alone.
    std::string text = fmt::format("S3 answered {}", http::status_text(answer.status));
    if (auto e = parse_service_error(answer.body)) {
      text += fmt::format(" ({})", text::quote_for_error(e->code));
      if (!e->message.empty()) text += ": " + text::quote_for_error(e->message);
    }
    return fail(std::move(text));
  }

  S3Config config_;
  Target target_;
  sigv4::Scope scope_;
};

}  // namespace

S3Config s3_config_from_env() {
  S3Config config;
  auto id = env("AWS_ACCESS_KEY_ID"), secret = env("AWS_SECRET_ACCESS_KEY");
  // The key id and secret count only as a pair: with one missing, credentials stay unset and
  // build_s3_store fails unless the caller sets them. The session token may be absent.
  if (id && secret) config.credentials = sigv4::Credentials{std::move(*id), std::move(*secret), env("AWS_SESSION_TOKEN")};
  config.region = env("AWS_REGION");
  if (!config.region) config.region = env("AWS_DEFAULT_REGION");
  config.endpoint = env("AWS_ENDPOINT_URL");
  if (!config.endpoint) config.endpoint = env("AWS_ENDPOINT");
  auto allow = env("AWS_ALLOW_HTTP");
  // Just these three spellings turn plain HTTP on; "True" or "yes" leaves it off.
  config.allow_http = allow && (*allow == "true" || *allow == "TRUE" || *allow == "1");
  return config;
}

Result<SharedObjectStore> build_s3_store(S3Config config) {
  if (config.bucket.empty()) return fail("no bucket is set");
  if (!valid_bucket(config.bucket)) return failf("invalid bucket name {}", text::quote_for_error(config.bucket));
  if (!config.credentials || config.credentials->access_key_id.empty() || config.credentials->secret_access_key.empty())
    return fail("no credentials: set an access key and a secret key, or AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY");
  // They travel in headers; the texts themselves are never shown.
  const sigv4::Credentials& c = *config.credentials;
  // A line break in the key id or the session token would end its header line early.
  if (has_control(c.access_key_id) || has_control(c.secret_access_key) || (c.session_token && has_control(*c.session_token)))
    return fail("the credentials hold a control character");
  // An empty region counts as unset. The default applies to custom endpoints too, because the
  // signing scope needs a region there as well.
  std::string region = config.region && !config.region->empty() ? *config.region : std::string(kDefaultRegion);
  if (!valid_region(region)) return failf("invalid region {}", text::quote_for_error(region));
  auto target = target_of(config, region);
  if (!target) return std::unexpected(std::move(target.error()));
  return std::make_shared<S3Store>(std::move(config), std::move(*target), std::move(region));
}

}  // namespace wendro::object_store
