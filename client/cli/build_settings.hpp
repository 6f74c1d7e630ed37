#pragma once
// The service addresses this build of the client knows: the cloud service that redeems node
// links, the web client it serves, the release service the updaters fall back to and the
// published manual.

#include <string_view>

namespace wendro::client::cli {

inline constexpr std::string_view kCloudBaseUrl = "https://wendro.dev";
inline constexpr std::string_view kWebClientDomain = "app.wendro.dev";
inline constexpr std::string_view kReleaseBaseUrl = "https://wendro.dev";
// The web root of the published user manual; each page lives under it at its slug.
inline constexpr std::string_view kDocsBaseUrl = "https://wendro.dev/docs";

}  // namespace wendro::client::cli
