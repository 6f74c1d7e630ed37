#include "daemon/migration/service/former_service.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "daemon/migration/service/systemd.hpp"
#include "daemon/migration/tree_moves.hpp"
#include "util/text/unicode.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;


std::optional<fs::path> config_from_unit_text(std::string_view unit_text) {
  std::istringstream lines{std::string(unit_text)};
  for (std::string line; std::getline(lines, line);) {
    std::string_view trimmed = text::trim_unicode_space(line);
    constexpr std::string_view kExec = "ExecStart=";
    if (!trimmed.starts_with(kExec)) continue;
    auto words = split_command_line(trimmed.substr(kExec.size()));
    auto flag = std::find(words.begin(), words.end(), "--config");
    if (flag == words.end() || flag + 1 == words.end()) return std::nullopt;
    return fs::path(*(flag + 1));
  }
  return std::nullopt;
}

std::optional<std::string> exec_start_of_unit_text(std::string_view unit_text) {
  std::istringstream lines{std::string(unit_text)};
  for (std::string line; std::getline(lines, line);) {
    std::string_view trimmed = text::trim_unicode_space(line);
    constexpr std::string_view kExec = "ExecStart=";
    if (trimmed.starts_with(kExec)) return std::string(trimmed.substr(kExec.size()));
  }
  return std::nullopt;
}

Result<std::optional<std::string>> registered_image_path(std::string_view service) {
  if (!systemd_available()) return std::optional<std::string>{};
  auto unit = unit_file_path(service);
  if (!unit) return std::optional<std::string>{};
  std::ifstream in(*unit, std::ios::binary);
  if (!in) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return failf("reading the {} service unit {}: {}", service, unit->string(), std::strerror(errno));
  }
  std::string text{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return failf("reading the {} service unit {}", service, unit->string());
  return exec_start_of_unit_text(text);
}

Result<std::optional<fs::path>> former_service_config() {
  auto command = registered_image_path("zaphd");
  if (!command) return std::unexpected(std::move(command.error()));
  if (!*command) return std::optional<fs::path>{};
  return config_from_unit_text("ExecStart=" + **command);
}

Result<MigrationPaths> resolve_layout_for(const std::optional<fs::path>& config) {
  return resolve_layout_for(config, running_executable());
}

Result<MigrationPaths> resolve_layout_for(const std::optional<fs::path>& config, const std::optional<fs::path>& exe) {
  if (config) return resolve_layout(config, exe);
  auto former = former_service_config();
  if (!former) return std::unexpected(former.error());
  return resolve_layout(*former, exe);
}

bool current_layout_active() {
  if (running_as_wendrod()) return true;
  auto paths = resolve_layout_for(std::nullopt);
  if (!paths) return false;
  struct stat st;
  return ::stat(paths->completed_marker.c_str(), &st) == 0;
}

PathCollision check_collision(std::string_view label, const fs::path& old_path, const fs::path& new_path) {
  PathCollision c{std::string(label), old_path, new_path, path_kind(old_path), path_kind(new_path), false};
  if (same_path(old_path, new_path)) return c;
  if (!is_present(c.old_kind) || !is_present(c.new_kind)) return c;
  if (c.old_kind == PathKind::directory && c.new_kind == PathKind::directory) {
    auto child = first_conflicting_child(old_path, new_path);
    c.collision = !child || child->has_value();
    return c;
  }
  c.collision = true;
  return c;
}

}  // namespace wendro::migration
