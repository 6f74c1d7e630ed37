#include "daemon/migration/migrate_layout_command.hpp"

#include <filesystem>

#include "daemon/migration/execute.hpp"
#include "daemon/migration/journal/state.hpp"
#include "daemon/migration/service/layer.hpp"
#include "daemon/migration/service/former_service.hpp"
#include "daemon/migration/inspect.hpp"
#include "util/text/unicode.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> as_path(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return fs::path(*text);
}

Result<void> dry_run(const MigrateLayoutOptions& o, std::ostream& out) {
  auto inspection = inspect_layout(as_path(o.config_path));
  if (!inspection) return std::unexpected(inspection.error());
  if (o.json) {
    auto text = report_json(*inspection);
    if (!text) return std::unexpected(text.error());
    out << *text;
  } else {
    out << report_text(*inspection);
  }
  return {};
}

Result<void> rollback(const MigrateLayoutOptions& o, std::ostream& out) {
  auto paths = resolve_layout_for(as_path(o.config_path));
  if (!paths) return std::unexpected(paths.error());
  auto journal = read_journal(paths->journal_dir);
  if (!journal) return std::unexpected(journal.error());
  if (!*journal) {
    out << "No layout migration journal exists at " << text::lossy_utf8(paths->journal_dir.native())
        << "; nothing to roll back.\n";
    return {};
  }
  SystemExecutor executor(service_layer_from_environment());
  if (auto rolled = run_rollback(*paths, executor, o.force_recovery); !rolled) return rolled;
  out << "Layout rollback completed successfully.\n";
  return {};
}

Result<void> helper_run(const MigrateLayoutOptions& o) {
  fs::path journal_dir(*o.journal_dir);
  auto journal = read_journal(journal_dir);
  if (!journal) return std::unexpected(journal.error());
  if (!*journal) return fail("migration journal is missing");
  const MigrationPaths& paths = (*journal)->paths;
  if (!same_path(paths.journal_dir, journal_dir)) return fail("journal path does not match the migration path map");
  SystemExecutor executor(service_layer_from_environment());
  switch ((*journal)->phase) {
    // A completed run writes its completed journal again: a helper stopped just after the
    // journal said completed has not written it yet.
    case MigrationPhase::rolled_back: return {};
    case MigrationPhase::rolling_back:
    case MigrationPhase::failed: return run_rollback(paths, executor, false);
    default: return execute_migration(paths, executor);
  }
}

}  // namespace

std::optional<Result<MigrateLayoutOptions>> parse_migrate_layout_args(std::span<const std::string> args) {
  std::size_t word = args.size();
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "migrate-layout") {
      word = i;
      break;
    }
  }
  if (word == args.size()) return std::nullopt;

  MigrateLayoutOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i == word) continue;
    const auto& a = args[i];
    if (a == "--json") o.json = true;
    else if (a == "--helper") o.helper = true;
    else if (a == "--dry-run") {
    } else if (a == "--rollback") o.rollback = true;
    else if (a == "--force-recovery") o.force_recovery = true;
    else if (a == "--config" || a == "--journal-dir") {
      if (i + 1 >= args.size()) return failf("{} requires a path", a);
      (a == "--config" ? o.config_path : o.journal_dir) = args[++i];
    } else {
      return fail("unknown migrate-layout option: " + a);
    }
  }

  if (o.helper) {
    if (o.rollback || o.config_path || o.force_recovery || o.json)
      return fail("--helper cannot be combined with interactive migration options");
    if (!o.journal_dir) return fail("--helper requires --journal-dir");
    if (!fs::path(*o.journal_dir).is_absolute()) return fail("--journal-dir must be absolute");
  } else {
    if (o.journal_dir) return fail("--journal-dir is only valid with --helper");
    if (o.force_recovery && !o.rollback) return fail("--force-recovery is only valid with --rollback");
    if (o.rollback && o.json) return fail("--json is only valid with --dry-run");
  }
  return o;
}

Result<void> run_migrate_layout(const MigrateLayoutOptions& o, std::ostream& out) {
  if (o.helper) return helper_run(o);
  if (o.rollback) return rollback(o, out);
  return dry_run(o, out);
}

Result<bool> migrate_layout_command(std::span<const std::string> args, std::ostream& out) {
  auto options = parse_migrate_layout_args(args);
  if (!options) return false;
  if (!*options) return std::unexpected(options->error());
  if (auto ran = run_migrate_layout(**options, out); !ran) return std::unexpected(ran.error());
  return true;
}

}  // namespace wendro::migration
