#pragma once
// What the layout code asks of systemd: whether it runs here and can start the detached helper,
// and which unit file stands behind a unit. Programs are looked up on the search path and run
// by absolute path with an argument list.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro::migration {

// Where systemd marks a booted system.
inline constexpr std::string_view kSystemdRunDir = "/run/systemd/system";

// systemd manages this machine: `run_dir` is a folder and both "systemd-run" and "systemctl"
// are found on `search_path` (a colon-separated list).
bool systemd_available(const std::filesystem::path& run_dir, std::string_view search_path);
// The same for this machine and this process's search path.
bool systemd_available();

// One property of a unit, from "systemctl show <unit> --property=<name> --value" (with --user
// when this process is not root, since its units are then the user's own).
Result<std::string> systemctl_show_value(std::string_view unit, std::string_view property);

// None when systemd does not know the unit, else its unit file, or "systemd:<unit>" for a unit
// without a file of its own.
Result<std::optional<std::string>> locate_systemd_unit(std::string_view unit);

}  // namespace wendro::migration
