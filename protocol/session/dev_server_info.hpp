#pragma once
// A development server announced in a session's output, with the addresses that open it.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"

namespace wendro {

enum class DevServerUrlKind : std::uint8_t { Localhost, Lan, Tailnet };
REC_DECLARE(DevServerUrlKind)

struct DevServerUrl {
  DevServerUrlKind kind{};
  std::string url;
};
REC_DECLARE(DevServerUrl)

struct DevServerInfo {
  std::uint16_t port = 0;
  std::string bound_host;
  std::vector<DevServerUrl> urls;
};
REC_DECLARE(DevServerInfo)

}  // namespace wendro
