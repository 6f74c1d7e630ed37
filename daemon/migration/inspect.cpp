/*
 * Compares the old and current layouts on disk, asks systemd about the current unit, and condenses
 * the answers into one record that says whether a cutover could proceed. inspect_layout resolves
 * both layouts first, then gathers collisions, and only then works out disposition, backup state
 * and readiness, since these build on the earlier results. The finished LayoutInspection is all
 * that report_text and report_json need, so both render the same findings without looking at the
 * disk again.
 */
#include "daemon/migration/inspect.hpp"

#include <array>

#include "daemon/migration/cutover.hpp"
#include "daemon/migration/service/former_service.hpp"
#include "daemon/migration/phases.hpp"
#include "daemon/migration/service/systemd.hpp"
#include "util/json/writer.hpp"
#include "util/text/unicode.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;

namespace {

// Both tables are indexed by the numeric value of ServiceManagerKind, so their order must follow
// the enum: systemd is 0 and unavailable is 3. A new enumerator needs an entry in each.
constexpr std::array<std::string_view, 4> kManagerNames = {"systemd", "windows_scm", "unsupported", "unavailable"};
constexpr std::array<std::string_view, 4> kManagerDisplay = {"Systemd", "WindowsScm", "Unsupported", "Unavailable"};

// Appends to the last component instead of adding a new one: "/a/x.service" with ".d" gives
// "/a/x.service.d".
fs::path with_suffix(const fs::path& p, std::string_view suffix) { return fs::path(p.native() + std::string(suffix)); }

// A drop-in folder that already exists as a folder (or not at all) can take the new drop-ins.
bool drop_in_place_taken(PathKind k) {
  // An unreadable place counts as taken, because what is there cannot be told.
  return k == PathKind::file || k == PathKind::symlink || k == PathKind::other || k == PathKind::unreadable;
}

// Lossy on purpose of display: a path that is not valid UTF-8 still prints here, while report_json
// fails on it.
std::string shown(const fs::path& p) { return text::lossy_utf8(p.native()); }
const char* yes_no(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string_view service_manager_name(ServiceManagerKind k) { return kManagerNames[static_cast<std::size_t>(k)]; }
std::string_view service_manager_display(ServiceManagerKind k) { return kManagerDisplay[static_cast<std::size_t>(k)]; }

Result<LayoutInspection> inspect_layout(const std::optional<fs::path>& explicit_config) {
  return inspect_layout(explicit_config, running_executable());
}

// The order matters: layout_disposition takes has_collision, so every collision must be recorded
// before it runs. An error from resolving the layouts or from checking the backup ends the
// inspection without a partial record.
Result<LayoutInspection> inspect_layout(const std::optional<fs::path>& explicit_config, const std::optional<fs::path>& exe) {
  // Without an operator's file the former service's own configuration decides.
  auto paths = resolve_layout_for(explicit_config, exe);
  if (!paths) return std::unexpected(paths.error());

  LayoutInspection r;
  r.paths = std::move(*paths);
  const BrandLayout& o = r.paths.old;
  const BrandLayout& n = r.paths.current;
  r.collisions.push_back(check_collision("config", o.config_path, n.config_path));
  r.collisions.push_back(check_collision("data", o.data_dir, n.data_dir));
  r.collisions.push_back(check_collision("attachments", o.attachments_dir, n.attachments_dir));
  r.collisions.push_back(check_collision("daemon", o.daemon_path, n.daemon_path));
  r.collisions.push_back(check_collision("cli", o.cli_path, n.cli_path));
  // A layout may have no service definition; with either one absent there is nothing to compare,
  // and both service entries are left out.
  if (o.service_definition && n.service_definition) {
    r.collisions.push_back(check_collision("service", *o.service_definition, *n.service_definition));
    // Filled in by hand because the rule differs: a folder already at the new place is no
    // collision here, while a file or link is.
    PathCollision drop_ins{"service_drop_ins", with_suffix(*o.service_definition, ".d"),
                           with_suffix(*n.service_definition, ".d")};
    drop_ins.old_kind = path_kind(drop_ins.old_path);
    drop_ins.new_kind = path_kind(drop_ins.new_path);
    drop_ins.collision = drop_in_place_taken(drop_ins.new_kind);
    r.collisions.push_back(std::move(drop_ins));
  }

  // Only a running systemd knows units; without one the current unit is simply not known.
  const bool systemd = systemd_available();
  if (systemd) {
    auto unit = locate_systemd_unit(n.service_name + ".service");
    // Only a lookup that succeeds and finds nothing adds no entry. A found unit is recorded as
    // "other" and a failed lookup as "unreadable", and both count as collisions, so doubt blocks
    // the cutover.
    if (!unit || unit->has_value())
      r.collisions.push_back({"service_manager_unit", fs::path("systemd:zaphd.service"),
                              fs::path("systemd:wendrod.service"), PathKind::other,
                              unit ? PathKind::other : PathKind::unreadable, true});
  }

  for (const auto& c : r.collisions) r.has_collision |= c.collision;
  r.detached_helper_available = systemd;
  // Of the four kinds, only systemd and unavailable are set here, and unavailable also means
  // detached_helper_available is false.
  r.service_manager = systemd ? ServiceManagerKind::systemd : ServiceManagerKind::unavailable;
  r.disposition = layout_disposition(r.paths, r.has_collision, exe);
  auto ready = a0_backup_ready(r.paths);
  if (!ready) return std::unexpected(ready.error());
  r.rollback_backup_ready = *ready;
  const bool managed_snapshot = rollback_backup_is_managed(r.paths);
  r.automatic_cutover_blocker = automatic_cutover_blocker(r.paths, exe);
  // Every condition must hold. managed_snapshot is not kept in the record, so a report can show no
  // collision and a ready backup and still say that the cutover is not ready.
  r.ready_for_cutover = !r.has_collision && r.detached_helper_available && managed_snapshot &&
                        r.rollback_backup_ready &&
                        (r.disposition == LayoutDisposition::legacy_install ||
                         r.disposition == LayoutDisposition::already_completed);
  r.layout_epoch = 2;
  // Follows the blocker alone and is independent of ready_for_cutover; the two can differ.
  r.automatic_cutover_enabled = !r.automatic_cutover_blocker.has_value();
  return r;
}

std::string report_text(const LayoutInspection& r) {
  std::string out = "Zaph to Wendro layout migration dry run\n";
  auto line = [&](std::string_view key, std::string_view value) { out += fmt::format("{}: {}\n", key, value); };
  line("layout epoch", std::to_string(r.layout_epoch));
  line("layout disposition", disposition_display(r.disposition));
  line("automatic cutover", r.automatic_cutover_enabled ? "enabled" : "disabled");
  // Present only when there is a blocker, so the number of lines in the report varies.
  if (r.automatic_cutover_blocker) line("cutover blocked by", *r.automatic_cutover_blocker);
  line("old config", shown(r.paths.old.config_path));
  line("new config", shown(r.paths.current.config_path));
  line("old data", shown(r.paths.old.data_dir));
  line("new data", shown(r.paths.current.data_dir));
  line("backup target", shown(r.paths.backup_dir));
  line("rollback backup ready", yes_no(r.rollback_backup_ready));
  line("ready for cutover", yes_no(r.ready_for_cutover));
  line("service manager", service_manager_display(r.service_manager));
  line("detached helper available", yes_no(r.detached_helper_available));
  for (const auto& c : r.collisions)
    out += fmt::format("{} collision: {} (old={}, new={})\n", c.label, yes_no(c.collision), path_kind_display(c.old_kind),
                       path_kind_display(c.new_kind));
  return out;
}

// Paths and collisions are converted first, as these steps can fail; the object is built only once
// they have succeeded.
Result<std::string> report_json(const LayoutInspection& r) {
  auto paths = to_json(r.paths);
  if (!paths) return std::unexpected(paths.error());
  json::Array collisions;
  for (const auto& c : r.collisions) {
    auto v = to_json(c);
    if (!v) return std::unexpected(v.error());
    collisions.push_back(std::move(*v));
  }
  json::Object o;
  o.push_back({"layout_epoch", json::Value(std::uint64_t{r.layout_epoch})});
  o.push_back({"automatic_cutover_enabled", json::Value(r.automatic_cutover_enabled)});
  // The key is written with or without a blocker, so the set of keys stays the same.
  o.push_back({"automatic_cutover_blocker",
               r.automatic_cutover_blocker ? json::Value(*r.automatic_cutover_blocker) : json::Value()});
  o.push_back({"paths", std::move(*paths)});
  o.push_back({"collisions", json::Value(std::move(collisions))});
  o.push_back({"has_collision", json::Value(r.has_collision)});
  o.push_back({"service_manager", json::Value(service_manager_name(r.service_manager))});
  o.push_back({"detached_helper_available", json::Value(r.detached_helper_available)});
  o.push_back({"disposition", json::Value(disposition_name(r.disposition))});
  o.push_back({"rollback_backup_ready", json::Value(r.rollback_backup_ready)});
  o.push_back({"ready_for_cutover", json::Value(r.ready_for_cutover)});
  return json::to_pretty(json::Value(std::move(o))) + "\n";
}

}  // namespace wendro::migration
