#pragma once
// The install layout in use: where config.toml and the data directory are. This platform has a
// single layout (the XDG folders, `--config` overriding the file), so there is never a former
// layout to migrate from.

#include <filesystem>
#include <optional>

#include "util/error.hpp"

namespace wendro::config {

struct InstallLayout {
  std::filesystem::path config_path;
  std::filesystem::path data_dir;
};

Result<InstallLayout> resolve_layout(const std::optional<std::filesystem::path>& config_override);

}  // namespace wendro::config
