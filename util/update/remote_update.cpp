/*
 * Fetches a release manifest over HTTP, verifies its signatures, and downloads artifacts listed in
 * it. Both fetches go through update_request, which checks the URL and decides whether the bearer
 * token is sent. A download needs a VerifiedArtifact, whose signed size and hash are checked
 * against the received bytes, so the manifest must be verified first. The body is held in memory
 * and handed out only after both checks pass.
 */
#include "util/update/remote_update.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/http/body_sink.hpp"
#include "util/http/platform.hpp"
#include "util/http/update_url.hpp"
#include "util/json/text_forms.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"
#include "util/update/release/version.hpp"
#include "util/version.hpp"

namespace wendro::update {
namespace {

const log::Log kLog("wendro_util::remote_update");

// Tab is allowed, as are bytes from 128 up. The unsigned type matters: with a signed char those
// bytes would be negative and count as below 32.
bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 32 && c != 9) || c == 127) return true;
  return false;
}

// Puts a redirect target through the same parser that update_request uses for the first URL, so a
// redirect can't lead to a URL that would be refused directly.
Result<void> follow_redirect(std::string_view target, std::size_t visited) {
  if (visited > kMaxRedirects) return failf("more than {} redirects", kMaxRedirects);
  auto ok = http::parse_update_url(target);
  if (!ok) return fail(ok.error().to_string());
  return {};
}

// Hashes and counts the artifact's bytes as they arrive.
class ArtifactBody : public http::ResponseSink {
 public:
  ArtifactBody(const VerifiedArtifact& a, std::string url, const DownloadProgress& progress)
      : a_(a.artifact), url_(std::move(url)), progress_(progress) {
    // Caps the memory reserved up front, whatever size the artifact declares; beyond the cap the
    // string grows as data arrives.
    body_.reserve(std::min(a_.size, kDownloadReserveLimit));
  }
  Result<void> on_response(int status, std::optional<std::uint64_t>) override {
    if (status < 200 || status > 299) {
      status_failed_ = true;
      return failf("artifact fetch from {} failed: HTTP {}", url_, http::status_text(status));
    }
    return {};
  }
  Result<void> on_body(std::string_view chunk) override {
    // The sum saturates instead of wrapping, so a huge count can't turn small again and slip under
    // the size limit.
    received_ = chunk.size() > UINT64_MAX - received_ ? UINT64_MAX : received_ + chunk.size();
    // Tested before hashing and appending, so body_ never grows past the signed size and an
    // oversized response stops early.
    if (received_ > a_.size) return failf("{} is larger than its signed size of {} bytes - refusing", a_.filename, a_.size);
    digest_.update(crypto::as_bytes(chunk));
    body_.append(chunk);
    // Reports once at least kProgressStep new bytes have arrived, and also at the full size, so
    // the last report shows completion even when the final step is short.
    if (progress_ && (received_ - last_report_ >= kProgressStep || received_ == a_.size)) {
      progress_(received_, a_.size);
      last_report_ = received_;
    }
    return {};
  }
  // Call once, after the transfer has succeeded: it finalizes the digest and moves the body out.
  // The size test catches a short response, since on_body refuses only excess bytes.
  Result<std::string> finish() {
    if (received_ != a_.size)
      return failf("{} is {} bytes, not its signed size of {} bytes", a_.filename, received_, a_.size);
    std::string got = crypto::hex32(digest_.finish());
    if (got != a_.sha256) return failf("sha256 mismatch for {} (signed {}, got {})", a_.filename, a_.sha256, got);
    return std::move(body_);
  }
  bool status_failed() const { return status_failed_; }

 private:
  // This reference and progress_ are borrowed, so the artifact and the callback must outlive the
  // sink.
  const RemoteArtifact& a_;
  std::string url_;
  const DownloadProgress& progress_;
  crypto::Sha256 digest_;
  std::string body_;
  std::uint64_t received_ = 0, last_report_ = 0;
  bool status_failed_ = false;
};

}  // namespace

std::string update_user_agent() {
  return fmt::format("wendro-self-update/{} ({}-{})", kVersion, http::kOsName, http::kProcessorName);
}

Result<UpdateClient> update_http_client(std::optional<std::string_view> token) {
  return update_http_client(token, std::string());
}

// Both the agent and the token become header values, so control characters such as a line break
// are refused here, before a client exists.
Result<UpdateClient> update_http_client(std::optional<std::string_view> token, std::string ca_file) {
  std::string agent = update_user_agent();
  if (has_control(agent)) return fail("encode update User-Agent");
  std::optional<std::string> bearer;
  if (token) {
    if (has_control(*token)) return fail("invalid bearer token (cannot encode as header): failed to parse header value");
    bearer = "Bearer " + std::string(*token);
  }
  http::HttpClientConfig config = http::build_http_client();
  config.user_agent = std::move(agent);
  config.redirects = follow_redirect;
  // Leaves room for large artifacts; the manifest request sets its own shorter limit of 20
  // seconds.
  config.timeout = std::chrono::seconds(600);
  config.connect_timeout = std::chrono::seconds(10);
  config.ca_file = std::move(ca_file);
  return UpdateClient{http::HttpClient(std::move(config)), std::move(bearer)};
}

// The token goes out only when the URL has the same origin as the manifest. An artifact hosted
// elsewhere is still requested, but without the Authorization header.
Result<http::Request> update_request(const UpdateClient& client, std::string_view url, std::string_view manifest_url) {
  auto parsed = http::parse_update_url(url);
  if (!parsed) return std::unexpected(parsed.error());
  // The manifest URL is checked as well because the origin comparison below relies on it.
  if (!boost::urls::parse_absolute_uri(manifest_url))
    return std::unexpected(Error("invalid URL").context(fmt::format("invalid manifest URL {}", json::debug_string(manifest_url))));
  http::Request request;
  request.url = std::string(url);
  request.origin_only_headers = {"Authorization"};
  if (client.bearer && http::same_origin(url, manifest_url)) request.headers.push_back({"Authorization", *client.bearer});
  return request;
}

// Returns nothing unless the last path segment is "manifest-X.Y.Z.json" with a valid version, so a
// name like "manifest.json" simply skips the release name check.
std::optional<std::string> version_from_manifest_url(std::string_view manifest_url) {
  auto parsed = boost::urls::parse_absolute_uri(manifest_url);
  if (!parsed) return std::nullopt;
  auto segments = parsed->segments();
  if (segments.empty()) return std::nullopt;
  std::string last = segments.back();
  if (last.size() < 14 || !last.starts_with("manifest-") || !last.ends_with(".json")) return std::nullopt;
  // The prefix has 9 characters and the suffix 5, hence 14. "manifest-1.2.3.json" has 19, which
  // leaves the 5 characters "1.2.3".
  std::string v = last.substr(9, last.size() - 14);
  if (!parse_release_version(v)) return std::nullopt;
  return v;
}

// Signatures alone don't tie a manifest to its address. This check refuses a validly signed
// manifest of another release served under the requested name.
Result<void> check_manifest_release_name(std::string_view manifest_url, std::string_view named,
                                         std::string_view signed_version) {
  auto n = parse_release_version(named);
  if (!n) return std::unexpected(std::move(n.error()));
  auto v = parse_release_version(signed_version);
  if (!v) return std::unexpected(std::move(v.error()));
  if (*n != *v) return failf("{} names release v{} but its signed version is v{}", manifest_url, named, signed_version);
  return {};
}

std::string resolve_artifact_url(std::string_view manifest_url, std::string_view artifact_url) {
  if (artifact_url.starts_with("http://") || artifact_url.starts_with("https://")) return std::string(artifact_url);
  auto slash = manifest_url.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::string(artifact_url);
  return std::string(manifest_url.substr(0, slash)) + "/" + std::string(artifact_url);
}

Result<VerifiedManifest> fetch_remote_manifest(const UpdateClient& client, std::string_view url,
                                               std::span<const PinnedReleaseKey> keys) {
  kLog.info("fetching remote update manifest", {log::kv("url", url)});
  auto request = update_request(client, url, url);
  if (!request) return std::unexpected(request.error());
  request->timeout = std::chrono::seconds(20);
  // Worked out before the request because it both shapes the 404 message and is compared with the
  // signed version at the end.
  auto named = version_from_manifest_url(url);

  http::BodySink body = http::read_body_limited(kManifestLimit);
  body.check_status([&](int status) -> Result<void> {
    if (status == 404 && named)
      return failf("release v{} is not published (only the {} most recent releases stay installable)", *named,
                   kPublishedReleases);
    if (status < 200 || status > 299) return failf("manifest fetch from {} failed: HTTP {}", url, http::status_text(status));
    return {};
  });
  auto sent = client.client.get(*request, body);
  if (!sent) {
    if (sent.error().during_body)
      return std::unexpected(std::move(sent.error().error)
                                 .context("reading response body")
                                 .context(fmt::format("reading manifest body from {}", url)));
    if (!sent.error().in_receiver)
      return std::unexpected(std::move(sent.error().error).context(fmt::format("fetching manifest from {}", url)));
    // The status callback's message is already complete, so it passes through without added
    // context.
    if (body.status_refused) return std::unexpected(std::move(sent.error().error));
    return std::unexpected(std::move(sent.error().error).context(fmt::format("reading manifest body from {}", url)));
  }

  auto manifest = read_manifest_json(body.body);
  if (!manifest) {
    // The cut at 200 bytes can split a multi-byte character, and the body may not be text at all,
    // hence the lossy conversion.
    std::string start = text::lossy_utf8(std::string_view(body.body).substr(0, 200));
    return std::unexpected(std::move(manifest.error())
                               .context(fmt::format("{} is not a signed Wendro release manifest (first 200 bytes: {})",
                                                    url, json::debug_string(start))));
  }
  auto verified = verify_manifest(*manifest, keys);
  if (!verified)
    return std::unexpected(
        std::move(verified.error()).context(fmt::format("{} is not a signed Wendro release manifest", url)));
  // Runs only after verification, because the version compared must come from signed artifacts and
  // not from the manifest's own version field.
  if (named)
    if (auto same = check_manifest_release_name(url, *named, verified->version); !same)
      return std::unexpected(std::move(same.error()));
  kLog.info("remote manifest verified", {log::kv("version", verified->version), log::kv("build_date", verified->build_date),
                                         log::kv("artifacts", verified->artifacts.size())});
  return verified;
}

Result<VerifiedManifest> fetch_remote_manifest(const UpdateClient& client, std::string_view url) {
  auto keys = trusted_release_keys();
  if (!keys) return std::unexpected(keys.error());
  return fetch_remote_manifest(client, url, *keys);
}

// The artifact's URL isn't covered by the signatures, so trust rests on the size and hash that
// ArtifactBody enforces, not on where the bytes came from.
Result<std::string> download_verified_artifact(const UpdateClient& client, std::string_view manifest_url,
                                               const VerifiedArtifact& artifact, const DownloadProgress& progress) {
  std::string url = resolve_artifact_url(manifest_url, artifact.artifact.url);
  kLog.info("downloading verified release artifact",
            {log::kv("url", url), log::kv("filename", artifact.artifact.filename),
             log::kv("expected_size", artifact.artifact.size), log::kv("key_id", artifact.key_id)});
  auto request = update_request(client, url, manifest_url);
  if (!request) return std::unexpected(request.error());
  ArtifactBody body(artifact, url, progress);
  auto sent = client.client.get(*request, body);
  if (!sent) {
    if (sent.error().during_body)
      return std::unexpected(std::move(sent.error().error).context(fmt::format("reading artifact chunk from {}", url)));
    if (!sent.error().in_receiver)
      return std::unexpected(std::move(sent.error().error).context(fmt::format("fetching artifact from {}", url)));
    // Errors raised by ArtifactBody itself already name the file or the URL.
    return std::unexpected(std::move(sent.error().error));
  }
  return body.finish();
}

}  // namespace wendro::update
