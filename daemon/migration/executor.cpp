#include "daemon/migration/executor.hpp"

#include <variant>

#include "daemon/migration/durable_files.hpp"
#include "daemon/migration/service/backup.hpp"
#include "daemon/migration/service/commands.hpp"
#include "daemon/migration/service/install.hpp"

namespace wendro::migration {

namespace {

Result<std::string> artifact_bytes(const MigrationJournal& j, ArtifactRole role) {
  const auto* a = find_artifact(j, role);
  if (!a) return failf("service artifact {} is missing", artifact_role_display(role));
  return read_all(a->stored_path);
}

bool platform_supported(const MigrationJournal& j) { return j.paths.platform == LayoutPlatform::linux; }

Result<void> unsupported() { return fail("service migration is unsupported on this platform"); }

}  // namespace

Result<SnapshotState> service_snapshot_state(const MigrationJournal& j, ArtifactRole role) {
  auto bytes = artifact_bytes(j, role);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto backup = read_service_backup(*bytes);
  if (!backup) return std::unexpected(std::move(backup.error()));
  const auto* unit = std::get_if<LinuxServiceBackup>(&*backup);
  if (!unit) return fail("managed service snapshot is missing");
  return SnapshotState{unit->was_enabled, unit->was_active};
}

Result<void> SystemExecutor::stop_old_service(const MigrationJournal& j) {
  if (!platform_supported(j)) return unsupported();
  return stop_service(layer_, j.paths.old.service_name);
}

Result<void> SystemExecutor::disable_old_service(const MigrationJournal& j) {
  if (!platform_supported(j)) return unsupported();
  return disable_service(layer_, j.paths.old.service_name);
}

Result<void> SystemExecutor::install_new_service(const MigrationJournal& j) {
  auto bytes = artifact_bytes(j, ArtifactRole::new_service);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return apply_service_snapshot(*bytes, ServiceTarget::new_service, j, ApplyMode::install);
}

Result<void> SystemExecutor::reload_service_manager(const MigrationJournal& j) {
  if (!platform_supported(j)) return unsupported();
  return migration::reload_service_manager(layer_);
}

Result<void> SystemExecutor::enable_new_service(const MigrationJournal& j) {
  auto state = service_snapshot_state(j, ArtifactRole::new_service);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!state->enabled) return {};
  return enable_service(layer_, j.paths.current.service_name);
}

Result<void> SystemExecutor::start_new_service(const MigrationJournal& j) {
  auto state = service_snapshot_state(j, ArtifactRole::new_service);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!state->running) return {};
  return start_service(layer_, j.paths.current.service_name);
}

Result<void> SystemExecutor::probe_new_daemon(const MigrationJournal& j) {
  if (!j.target_version) return fail("target version is missing");
  return probe_daemon_health(j.paths.current.config_path, *j.target_version, j.expected_node_name, probe_);
}

Result<void> SystemExecutor::install_aliases(const MigrationJournal& j) {
  if (auto r = install_alias(j.paths.old.daemon_path, j.paths.current.daemon_path); !r) return r;
  return install_alias(j.paths.old.cli_path, j.paths.current.cli_path);
}

Result<void> SystemExecutor::stop_new_service(const MigrationJournal& j) {
  if (!platform_supported(j)) return unsupported();
  return stop_service(layer_, j.paths.current.service_name);
}

Result<void> SystemExecutor::remove_new_service(const MigrationJournal& j) {
  if (!platform_supported(j)) return unsupported();
  if (auto r = disable_service(layer_, j.paths.current.service_name); !r) return r;
  // A unit file left behind would keep "wendrod" loaded and block every later cutover; only
  // files that still hold exactly what the cutover installed are removed.
  const auto* staged = find_artifact(j, ArtifactRole::new_service);
  if (!staged) return {};
  auto bytes = read_all(staged->stored_path);
  if (!bytes) return {};
  auto backup = read_service_backup(*bytes);
  if (!backup) return std::unexpected(std::move(backup.error()).context("parsing the staged wendrod service definition"));
  const auto* unit = std::get_if<LinuxServiceBackup>(&*backup);
  if (!unit) return {};
  std::vector<std::pair<const std::filesystem::path*, const std::string*>> files;
  for (const auto& d : unit->drop_ins) files.emplace_back(&d.path, &d.contents);
  files.emplace_back(&unit->fragment_path, &unit->fragment);
  for (auto [path, contents] : files) {
    auto on_disk = read_all(*path);
    if (on_disk && *on_disk == *contents) {
      if (auto r = remove_path_if_exists(*path); !r) return r;
    }
  }
  std::error_code ec;
  std::filesystem::remove(unit->fragment_path.string() + ".d", ec);  // only when emptied
  return {};
}

Result<void> SystemExecutor::remove_aliases(const MigrationJournal& j) {
  if (auto r = remove_alias(j.paths.old.daemon_path, j.paths.current.daemon_path); !r) return r;
  return remove_alias(j.paths.old.cli_path, j.paths.current.cli_path);
}

Result<void> SystemExecutor::restore_old_service(const MigrationJournal& j, bool force) {
  auto bytes = artifact_bytes(j, ArtifactRole::old_service);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return apply_service_snapshot(*bytes, ServiceTarget::former_service, j,
                                force ? ApplyMode::restore_force : ApplyMode::restore);
}

Result<void> SystemExecutor::enable_old_service(const MigrationJournal& j) {
  auto state = service_snapshot_state(j, ArtifactRole::old_service);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!state->enabled) return {};
  return enable_service(layer_, j.paths.old.service_name);
}

Result<void> SystemExecutor::start_old_service(const MigrationJournal& j) {
  auto state = service_snapshot_state(j, ArtifactRole::old_service);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!state->running) return {};
  return start_service(layer_, j.paths.old.service_name);
}

Result<void> SystemExecutor::probe_old_daemon(const MigrationJournal& j) {
  return probe_daemon_health(j.paths.old.config_path, j.created_by_version, j.expected_node_name, probe_);
}

}  // namespace wendro::migration
