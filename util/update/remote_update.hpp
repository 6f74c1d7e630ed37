#pragma once
// Talking to the release service: the update client (user agent, optional bearer token,
// address and redirect rules, time limits), fetching and verifying the release manifest, and
// downloading one verified artifact, checked for size and SHA-256 while the bytes arrive.
// All calls block; callers run them on a blocking thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/http/http_client.hpp"
#include "util/update/release/manifest.hpp"

namespace wendro::update {

inline constexpr std::uint64_t kManifestLimit = 1048576;
inline constexpr std::uint64_t kDownloadReserveLimit = 64u << 20;
inline constexpr std::uint64_t kProgressStep = 1000000;
inline constexpr std::size_t kMaxRedirects = 10;
inline constexpr std::size_t kPublishedReleases = 10;

struct UpdateClient {
  http::HttpClient client;
  std::optional<std::string> bearer;  // "Bearer " + token; never shown in a message
};

std::string update_user_agent();
Result<UpdateClient> update_http_client(std::optional<std::string_view> token);
// The same client trusting the roots of a PEM file instead of the system's (tests serve a
// private root).
Result<UpdateClient> update_http_client(std::optional<std::string_view> token, std::string ca_file);

// A GET for `url`, carrying the token only when `url` has the manifest's origin.
Result<http::Request> update_request(const UpdateClient& client, std::string_view url, std::string_view manifest_url);
std::optional<std::string> version_from_manifest_url(std::string_view manifest_url);
// A manifest whose address names release `named` must be signed as that release
// ("<url> names release vN but its signed version is vS").
Result<void> check_manifest_release_name(std::string_view manifest_url, std::string_view named,
                                         std::string_view signed_version);
std::string resolve_artifact_url(std::string_view manifest_url, std::string_view artifact_url);

Result<VerifiedManifest> fetch_remote_manifest(const UpdateClient& client, std::string_view url,
                                               std::span<const PinnedReleaseKey> keys);
Result<VerifiedManifest> fetch_remote_manifest(const UpdateClient& client, std::string_view url);

// Bytes received so far and the signed size.
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t size)>;
Result<std::string> download_verified_artifact(const UpdateClient& client, std::string_view manifest_url,
                                               const VerifiedArtifact& artifact,
                                               const DownloadProgress& progress = nullptr);

// The command-line client's names for the same calls.
inline Result<UpdateClient> build_update_client(std::optional<std::string_view> token) {
  return update_http_client(token);
}
inline Result<http::Request> update_get_request(const UpdateClient& client, std::string_view url,
                                                std::string_view manifest_url) {
  return update_request(client, url, manifest_url);
}
inline std::optional<std::string> manifest_release_from_url(std::string_view manifest_url) {
  return version_from_manifest_url(manifest_url);
}

}  // namespace wendro::update
