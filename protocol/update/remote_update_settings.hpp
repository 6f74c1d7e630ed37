#pragma once
// How a node checks for, fetches and installs updates, and fetches signed feature flags.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"

namespace wendro {

struct RemoteUpdateSettings {
  std::optional<std::string> manifest_url;
  std::optional<std::string> token;  // bearer token for the manifest address; secret
  bool auto_check = true;
  std::uint64_t interval_secs = 21600;
  bool auto_install = true;
  bool fetch_flags = true;
  std::uint64_t flags_interval_secs = 900;
};
REC_DECLARE(RemoteUpdateSettings)

}  // namespace wendro
