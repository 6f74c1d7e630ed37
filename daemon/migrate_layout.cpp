// The layout migration command. Linux installs never had the former layout, so the dry run
// reports a fresh install, a rollback finds no journal and a helper run finds none either.
#include <filesystem>

#include "daemon/paths.hpp"
#include "daemon/process_modes.hpp"

namespace wendro::daemon {
namespace fs = std::filesystem;

namespace {
constexpr const char* kNothingToMigrate = "nothing to migrate: no former install layout exists on this platform";

fs::path default_journal_dir() {
  auto dir = data_dir();
  return dir ? *dir / "layout-migration" : fs::path("layout-migration");
}
}  // namespace

Result<void> run_migrate_layout(const MigrateLayoutOptions& o, std::ostream& out) {
  if (o.helper) {
    std::error_code ec;
    if (!fs::exists(fs::path(*o.journal_dir) / "records", ec)) return fail("migration journal is missing");
    return fail("layout migration is not supported on this platform");
  }
  if (o.rollback) {
    out << "No layout migration journal exists at " << default_journal_dir().string() << "; nothing to roll back.\n";
    return {};
  }
  if (o.json) {
    out << "{\n"
           "  \"automatic_cutover_enabled\": false,\n"
           "  \"automatic_cutover_blocker\": \"" << kNothingToMigrate << "\",\n"
           "  \"collisions\": [],\n"
           "  \"has_collision\": false,\n"
           "  \"disposition\": \"fresh_wendro_install\",\n"
           "  \"ready_for_cutover\": false\n"
           "}\n";
    return {};
  }
  out << "Zaph to Wendro layout migration dry run\n"
         "layout disposition: FreshWendroInstall\n"
         "automatic cutover: disabled\n"
      << "cutover blocked by: " << kNothingToMigrate << "\n";
  return {};
}

}  // namespace wendro::daemon
