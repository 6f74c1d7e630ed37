/*
 * Builds the file entry of the factory settings from the loaded defaults, and puts a new dry-run
 * result into a stored project, waking the factory once that is saved.
 */
#include "daemon/factory/projects/project_settings.hpp"

#include "daemon/factory/engine/store_records.hpp"

namespace wendro::factory {

Result<FactoryFileEntry> factory_settings_entry(const FactoryEngine& engine) {
  auto defaults = load_defaults(engine);
  if (!defaults) return std::unexpected(std::move(defaults.error()));
  FactoryFileEntry entry;
  entry.file.v = FactoryFileRef::FactorySettings{};
  entry.kind = FactoryFileKind::Settings;
  entry.save = FactoryFileSave::Wendro;
  // The defaults may be absent, or present without a rules text; in both cases the entry goes out
  // with its default `exists` and `bytes`.
  if (*defaults && (*defaults)->factory_toml) {
    entry.exists = true;
    entry.bytes = (*defaults)->factory_toml->size();
  }
  return entry;
}

Result<void> set_project_dry_run(const FactoryEngine& engine, const Uuid& project_id, std::optional<FactoryDryRun> dry_run) {
  auto project = factory_project(engine, project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  // Read before `updated_at` is overwritten, since the new stamp is derived from it.
  const Timestamp stored_at = project->updated_at;
  project->dry_run = std::move(dry_run);
  // Of two versions the later stamp wins, so this one must come after the stored one.
  project->updated_at = stamp_after(Timestamp::now(), stored_at, 1000);
  if (auto r = store_project(engine, *project); !r) return r;
  engine.wake_factory();
  return {};
}

}  // namespace wendro::factory
