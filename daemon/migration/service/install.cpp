#include "daemon/migration/service/install.hpp"

#include <variant>

#include "daemon/migration/service/backup.hpp"
#include "daemon/migration/service/commands.hpp"
#include "daemon/migration/service/unit_rewrite.hpp"

namespace wendro::migration {

Result<void> apply_service_snapshot(std::string_view contents, ServiceTarget, const MigrationJournal& journal,
                                    ApplyMode mode) {
  auto backup = read_service_backup(contents);
  if (!backup) return std::unexpected(std::move(backup.error()).context("parsing service snapshot"));
  const auto* linux_unit = std::get_if<LinuxServiceBackup>(&*backup);
  if (!linux_unit) return fail("no managed service definition was captured");
  std::vector<std::pair<const std::filesystem::path*, const std::string*>> files;
  files.emplace_back(&linux_unit->fragment_path, &linux_unit->fragment);
  for (const auto& d : linux_unit->drop_ins) files.emplace_back(&d.path, &d.contents);
  for (auto [path, bytes] : files) {
    if (mode != ApplyMode::install) {
      auto checked = check_rollback_service_definition(journal.migration_id, journal.paths.journal_dir, *path, *bytes,
                                                       mode == ApplyMode::restore_force);
      if (!checked) return checked;
    }
    if (auto written = install_host_file(*path, *bytes); !written) return written;
  }
  return {};
}

}  // namespace wendro::migration
