#pragma once
// The platform this build serves; update and client-artifact code picks artifacts by it.

#include <string_view>

namespace wendro::http {

#if defined(__aarch64__)
inline constexpr std::string_view kPlatformName = "linux-arm64";
inline constexpr std::string_view kProcessorName = "aarch64";
#else
inline constexpr std::string_view kPlatformName = "linux-x64";
inline constexpr std::string_view kProcessorName = "x86_64";
#endif
inline constexpr std::string_view kOsName = "linux";

// The release platform of the running build: artifacts are picked by it.
inline constexpr std::string_view platform_name() { return kPlatformName; }

}  // namespace wendro::http
