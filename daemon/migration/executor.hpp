#pragma once
// What the migration run and its rollback ask of the machine: the service steps, the aliases
// and the daemon probes, forward and undone. The run and the rollback see only this interface;
// `SystemExecutor` acts on this machine through the service layer. Every operation may be
// repeated, and every undo succeeds where its forward step never ran.

#include "daemon/migration/service/health_probe.hpp"
#include "daemon/migration/journal/records.hpp"
#include "daemon/migration/service/layer.hpp"
#include "util/error.hpp"

namespace wendro::migration {

class MigrationExecutor {
 public:
  virtual ~MigrationExecutor() = default;
  virtual Result<void> stop_old_service(const MigrationJournal& j) = 0;
  virtual Result<void> disable_old_service(const MigrationJournal& j) = 0;
  virtual Result<void> install_new_service(const MigrationJournal& j) = 0;
  virtual Result<void> reload_service_manager(const MigrationJournal& j) = 0;
  virtual Result<void> enable_new_service(const MigrationJournal& j) = 0;
  virtual Result<void> start_new_service(const MigrationJournal& j) = 0;
  virtual Result<void> probe_new_daemon(const MigrationJournal& j) = 0;
  virtual Result<void> install_aliases(const MigrationJournal& j) = 0;
  virtual Result<void> stop_new_service(const MigrationJournal& j) = 0;
  virtual Result<void> remove_new_service(const MigrationJournal& j) = 0;
  virtual Result<void> remove_aliases(const MigrationJournal& j) = 0;
  virtual Result<void> restore_old_service(const MigrationJournal& j, bool force) = 0;
  virtual Result<void> enable_old_service(const MigrationJournal& j) = 0;
  virtual Result<void> start_old_service(const MigrationJournal& j) = 0;
  virtual Result<void> probe_old_daemon(const MigrationJournal& j) = 0;
};

// (enabled, running) as the service artifact of `role` recorded them.
struct SnapshotState {
  bool enabled = false;
  bool running = false;
};
Result<SnapshotState> service_snapshot_state(const MigrationJournal& j, ArtifactRole role);

class SystemExecutor final : public MigrationExecutor {
 public:
  explicit SystemExecutor(ServiceLayer layer, ProbeSchedule probe = {}) : layer_(std::move(layer)), probe_(probe) {}
  Result<void> stop_old_service(const MigrationJournal& j) override;
  Result<void> disable_old_service(const MigrationJournal& j) override;
  Result<void> install_new_service(const MigrationJournal& j) override;
  Result<void> reload_service_manager(const MigrationJournal& j) override;
  Result<void> enable_new_service(const MigrationJournal& j) override;
  Result<void> start_new_service(const MigrationJournal& j) override;
  Result<void> probe_new_daemon(const MigrationJournal& j) override;
  Result<void> install_aliases(const MigrationJournal& j) override;
  Result<void> stop_new_service(const MigrationJournal& j) override;
  // Disables "wendrod" and removes its unit files where they still hold the staged definition.
  Result<void> remove_new_service(const MigrationJournal& j) override;
  Result<void> remove_aliases(const MigrationJournal& j) override;
  Result<void> restore_old_service(const MigrationJournal& j, bool force) override;
  Result<void> enable_old_service(const MigrationJournal& j) override;
  Result<void> start_old_service(const MigrationJournal& j) override;
  Result<void> probe_old_daemon(const MigrationJournal& j) override;

 private:
  ServiceLayer layer_;
  ProbeSchedule probe_;
};

}  // namespace wendro::migration
