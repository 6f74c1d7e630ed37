#pragma once
// The service addresses this build of the client knows: the cloud service that redeems node
// links, the web client it serves, and the release service the updaters fall back to.

#include <string_view>

namespace wendro::client::cli {

inline constexpr std::string_view kCloudBaseUrl = "https://wendro.dev";
inline constexpr std::string_view kWebClientDomain = "app.wendro.dev";
inline constexpr std::string_view kReleaseBaseUrl = "https://wendro.dev";

}  // namespace wendro::client::cli
