#pragma once
// A read-only look at the node before any layout move: both layouts, what is already at the
// current layout's places, which service manager could carry a cutover, and whether one would
// proceed. Printed by `wendrod migrate-layout`, as text or JSON.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/layout.hpp"
#include "util/error.hpp"

namespace wendro::migration {

enum class ServiceManagerKind : std::uint8_t { systemd, windows_scm, unsupported, unavailable };
// "systemd", ... and "Systemd", ...
std::string_view service_manager_name(ServiceManagerKind k);
std::string_view service_manager_display(ServiceManagerKind k);

struct LayoutInspection {
  MigrationPaths paths;
  std::vector<PathCollision> collisions;
  std::optional<std::string> automatic_cutover_blocker;
  std::uint32_t layout_epoch = 2;
  bool automatic_cutover_enabled = false;
  bool has_collision = false;
  bool detached_helper_available = false;
  bool rollback_backup_ready = false;
  bool ready_for_cutover = false;
  ServiceManagerKind service_manager = ServiceManagerKind::unavailable;
  LayoutDisposition disposition = LayoutDisposition::empty;
};

// Reads the disk and the service manager; changes nothing.
Result<LayoutInspection> inspect_layout(const std::optional<std::filesystem::path>& explicit_config);
Result<LayoutInspection> inspect_layout(const std::optional<std::filesystem::path>& explicit_config,
                                        const std::optional<std::filesystem::path>& exe);

// The dry-run report, every line ended by a newline.
std::string report_text(const LayoutInspection& inspection);
// The same record as indented JSON and a newline; fails on a path that is not valid UTF-8.
Result<std::string> report_json(const LayoutInspection& inspection);

}  // namespace wendro::migration
