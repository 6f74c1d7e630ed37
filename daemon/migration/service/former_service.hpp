#pragma once
// The former service's own configuration file, the layout resolved with it, and the collision
// test of a former and a current path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/layout.hpp"
#include "util/error.hpp"

namespace wendro::migration {

// The configuration file after "--config" in an ExecStart line of a unit file's text, if any.
std::optional<std::filesystem::path> config_from_unit_text(std::string_view unit_text);

// The command line ExecStart gives in a unit file's text, if any.
std::optional<std::string> exec_start_of_unit_text(std::string_view unit_text);
// The command line the service's unit is registered with; none without systemd or without
// the unit file.
Result<std::optional<std::string>> registered_image_path(std::string_view service);

// The "--config" value the former service "zaphd" is registered with. A machine without
// systemd, or without the former unit file, has no registration: none.
Result<std::optional<std::filesystem::path>> former_service_config();

// resolve_layout with `config`, or with the former service's configuration when none is given.
Result<MigrationPaths> resolve_layout_for(const std::optional<std::filesystem::path>& config);
Result<MigrationPaths> resolve_layout_for(const std::optional<std::filesystem::path>& config,
                                          const std::optional<std::filesystem::path>& exe);

// True when running as "wendrod", or when the completed marker of the layout exists.
bool current_layout_active();

PathCollision check_collision(std::string_view label, const std::filesystem::path& old_path,
                              const std::filesystem::path& new_path);

}  // namespace wendro::migration
