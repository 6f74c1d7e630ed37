#pragma once
// The two install layouts side by side: the former product's (`zaph`, daemon "zaphd") and the
// current one (`wendro`, daemon "wendrod"), with the folder a layout migration keeps its journal
// in. Nothing here keeps state: every answer is recomputed from the environment, the disk and
// the running executable.
//
// On this platform the per-user folders follow XDG: ${XDG_CONFIG_HOME:-~/.config}/<app> and
// ${XDG_DATA_HOME:-~/.local/share}/<app>, with <app> "zaph" and "wendro".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::migration {

enum class LayoutPlatform : std::uint8_t { linux, windows, other };
enum class LayoutDisposition : std::uint8_t { legacy_install, fresh_wendro_install, already_completed, empty, collision };
// What lies at one path; a final symbolic link is not followed.
enum class PathKind : std::uint8_t { missing, empty_directory, directory, empty_file, file, symlink, other, unreadable };

// "linux", "windows", "other".
std::string_view platform_name(LayoutPlatform p);
Result<LayoutPlatform> parse_platform(std::string_view name);
// "legacy_install", ... and the capitalised display form "LegacyInstall", ...
std::string_view disposition_name(LayoutDisposition d);
std::string_view disposition_display(LayoutDisposition d);
// "missing", ... and "Missing", ...
std::string_view path_kind_name(PathKind k);
std::string_view path_kind_display(PathKind k);
// Present: directory, file, symlink, other, unreadable. Missing and empty things are absent.
bool is_present(PathKind k);

struct BrandLayout {
  std::filesystem::path config_path;
  std::filesystem::path data_dir;
  std::filesystem::path attachments_dir;  // data_dir / "attachments"
  std::filesystem::path daemon_path;
  std::filesystem::path cli_path;
  std::string service_name;
  std::optional<std::filesystem::path> service_definition;  // the unit file
  bool operator==(const BrandLayout&) const = default;
};

struct MigrationPaths {
  LayoutPlatform platform = LayoutPlatform::linux;
  bool explicit_config = false;
  BrandLayout old;
  BrandLayout current;  // written as "new"
  std::filesystem::path journal_dir;
  std::filesystem::path backup_dir;
  std::filesystem::path completed_marker;
  bool operator==(const MigrationPaths&) const = default;
};

struct PathCollision {
  std::string label;
  std::filesystem::path old_path;
  std::filesystem::path new_path;
  PathKind old_kind = PathKind::missing;
  PathKind new_kind = PathKind::missing;
  bool collision = false;
};

// JSON forms, keys in declaration order. A path that is not valid UTF-8 cannot be written.
Result<json::Value> to_json(const BrandLayout& layout);
Result<json::Value> to_json(const MigrationPaths& paths);
Result<json::Value> to_json(const PathCollision& collision);

// The unit file of a service: under /etc/systemd/system for an install run by root, in the
// user's own systemd folder otherwise; none when the home folder is unknown.
std::optional<std::filesystem::path> unit_file_path(std::string_view service);

// The running executable, or none when it cannot be determined.
std::optional<std::filesystem::path> running_executable();

// Both layouts. `explicit_config` is the operator's configuration file; `exe` stands for the
// running executable (its folder is the program folder).
Result<MigrationPaths> resolve_layout(const std::optional<std::filesystem::path>& explicit_config);
Result<MigrationPaths> resolve_layout(const std::optional<std::filesystem::path>& explicit_config,
                                      const std::optional<std::filesystem::path>& exe);

// The current layout once the completed marker exists or when the executable is "wendrod",
// else the former one.
const BrandLayout& active_layout(const MigrationPaths& paths);
const BrandLayout& active_layout(const MigrationPaths& paths, const std::optional<std::filesystem::path>& exe);

LayoutDisposition layout_disposition(const MigrationPaths& paths, bool collision_seen);
LayoutDisposition layout_disposition(const MigrationPaths& paths, bool collision_seen,
                                     const std::optional<std::filesystem::path>& exe);

PathKind path_kind(const std::filesystem::path& p);

// Splits a service command line into words: double and single quotes group, backslash escapes
// a backslash, a blank outside quotes and the open quote inside them; empty words are dropped.
std::vector<std::string> split_command_line(std::string_view text);

// The file stem is "wendrod", letters compared without case.
bool is_wendrod_executable(const std::filesystem::path& p);
bool running_as_wendrod();
// The running executable's file name equals that of `p` (ASCII case ignored).
bool running_executable_named_like(const std::filesystem::path& p);
bool executable_named_like(const std::optional<std::filesystem::path>& exe, const std::filesystem::path& p);

// Some component of the path is "zaph" (ASCII case ignored).
bool has_former_product_component(const std::filesystem::path& p);

// The data folder of a configuration file: its folder, or that folder's parent when the folder
// is named "config" (any case), joined with "data".
Result<std::filesystem::path> data_dir_for_config(const std::filesystem::path& config);

// ASCII case-insensitive equality.
bool iequals(std::string_view a, std::string_view b);
// `inner` is `outer` or lies below it, compared component by component.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);
// The same components; a trailing separator does not count.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace wendro::migration
