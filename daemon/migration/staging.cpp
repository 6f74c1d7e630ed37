#include "daemon/migration/staging.hpp"

#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "daemon/migration/journal/state.hpp"
#include "daemon/migration/plan.hpp"
#include "util/crypto/hash.hpp"
#include "util/json/writer.hpp"
#include "util/text/unicode.hpp"
#include "util/toml/parser.hpp"
#include "util/uuid.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;

namespace {

std::string file_name_for(const MigrationPaths& paths, std::string_view stem) {
  return paths.platform == LayoutPlatform::windows ? fmt::format("{}.exe", stem) : std::string(stem);
}

Result<fs::path> locate(const std::optional<fs::path>& exe, std::string_view context) {
  if (!exe) return std::unexpected(Error("the running executable cannot be determined").context(std::string(context)));
  return *exe;
}

Result<void> write_manifest(const MigrationPaths& paths, const MigrationJournal& journal) {
  auto text = artifacts_pretty_text(journal.artifacts);
  if (!text) return std::unexpected(std::move(text.error()));
  return write_durable_file(paths.backup_dir / "manifest.json", *text);
}

// The journal's A0 copies follow the programs on disk while nothing was cut over.
Result<MigrationJournal> refresh_a0_backup(const LockedJournal& open, const MigrationPaths& paths,
                                           std::string_view version, const fs::path& exe) {
  MigrationJournal journal = *open.journal;
  bool changed = false;
  for (auto [role, source] : {std::pair{ArtifactRole::a0_daemon, exe}, std::pair{ArtifactRole::a0_cli, paths.old.cli_path}}) {
    for (auto& a : journal.artifacts) {
      if (a.role != role) continue;
      std::error_code ec;
      if (!fs::exists(source, ec)) break;
      auto bytes = read_all(source);
      if (!bytes) return std::unexpected(std::move(bytes.error()).context("reading " + source.string()));
      if (crypto::sha256_hex(crypto::as_bytes(*bytes)) == a.sha256) break;
      auto copied = copy_artifact(role, source, a.stored_path, true);
      if (!copied) return std::unexpected(std::move(copied.error()));
      a = std::move(*copied);
      changed = true;
      break;
    }
  }
  if (!changed) return journal;
  journal.created_by_version = std::string(version);
  journal.expected_node_name = read_expected_node_name(paths.old.config_path);
  if (auto r = remove_path_if_exists(paths.backup_dir / "manifest.json"); !r) return std::unexpected(std::move(r.error()));
  if (auto r = write_manifest(paths, journal); !r) return std::unexpected(std::move(r.error()));
  if (auto r = verify_rollback_artifacts(journal.artifacts); !r) return std::unexpected(std::move(r.error()));
  if (auto r = persist_journal(open.records, open.lock, journal); !r) return std::unexpected(std::move(r.error()));
  return journal;
}

}  // namespace

std::optional<std::string> read_expected_node_name(const fs::path& config_path) {
  if (auto text = read_all(config_path)) {
    if (auto doc = toml::parse(*text)) {
      if (const auto* name = doc->find("display_name"); name && name->is_string()) return name->as_string();
    }
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return std::nullopt;
  return text::lossy_utf8(host);
}

Result<MigrationJournal> stage_a0_backup(const MigrationPaths& paths, const std::optional<std::string>& snapshot,
                                         std::string_view version) {
  return stage_a0_backup(paths, snapshot, version, running_executable());
}

Result<MigrationJournal> stage_a0_backup(const MigrationPaths& paths, const std::optional<std::string>& snapshot,
                                         std::string_view version, const std::optional<fs::path>& running) {
  auto exe = locate(running, "locating running A0 daemon");
  if (!exe) return std::unexpected(std::move(exe.error()));
  auto open = open_journal(paths.journal_dir);
  if (!open) return std::unexpected(std::move(open.error()));
  auto persist = [&](const MigrationJournal& j) { return persist_journal(open->records, open->lock, j); };

  MigrationJournal journal;
  if (!open->journal) {
    journal.migration_id = Uuid::v4().to_string();
    journal.created_by_version = std::string(version);
    journal.expected_node_name = read_expected_node_name(paths.old.config_path);
    journal.phase = MigrationPhase::preparing;
    journal.paths = paths;
    journal.moves = plan_moves(paths);
    if (auto r = persist(journal); !r) return std::unexpected(std::move(r.error()));
  } else if (open->journal->phase == MigrationPhase::preparing) {
    if (!same_layout(open->journal->paths, paths)) return fail("unfinished A0 backup belongs to a different layout");
    journal = *open->journal;
  } else {
    if (!same_layout(open->journal->paths, paths)) return fail("A0 rollback backup belongs to a different layout");
    if (auto r = verify_rollback_artifacts(open->journal->artifacts); !r) return std::unexpected(std::move(r.error()));
    if (open->journal->phase == MigrationPhase::prepared || open->journal->phase == MigrationPhase::rolled_back)
      return refresh_a0_backup(*open, paths, version, *exe);
    return *open->journal;
  }

  std::error_code ec;
  fs::create_directories(paths.backup_dir, ec);
  if (ec) return failf("creating backup directory {}: {}", paths.backup_dir.string(), ec.message());

  const std::pair<ArtifactRole, fs::path> copies[] = {
      {ArtifactRole::a0_daemon, *exe}, {ArtifactRole::a0_cli, paths.old.cli_path}};
  const std::string names[] = {file_name_for(paths, "zaphd"), file_name_for(paths, "zaph")};
  for (std::size_t i = 0; i < 2; ++i) {
    if (find_artifact(journal, copies[i].first)) continue;
    auto copied = copy_artifact(copies[i].first, copies[i].second, paths.backup_dir / names[i], false);
    if (!copied) return std::unexpected(std::move(copied.error()));
    journal.artifacts.push_back(std::move(*copied));
    if (auto r = persist(journal); !r) return std::unexpected(std::move(r.error()));
  }
  if (snapshot && !find_artifact(journal, ArtifactRole::old_service)) {
    fs::path stored = paths.backup_dir / "old-service.json";
    if (auto r = write_durable_file(stored, *snapshot); !r) return std::unexpected(std::move(r.error()));
    std::string source =
        paths.old.service_definition ? paths.old.service_definition->string() : std::string("zaphd-service-manager");
    auto record = build_artifact_record(ArtifactRole::old_service, std::move(source), stored, false);
    if (!record) return std::unexpected(std::move(record.error()));
    journal.artifacts.push_back(std::move(*record));
    if (auto r = persist(journal); !r) return std::unexpected(std::move(r.error()));
  }
  auto path_map = to_json(paths);
  if (!path_map) return std::unexpected(std::move(path_map.error()));
  if (auto r = write_durable_file(paths.backup_dir / "path-map.json", json::to_pretty(*path_map)); !r)
    return std::unexpected(std::move(r.error()));
  if (auto r = write_manifest(paths, journal); !r) return std::unexpected(std::move(r.error()));
  if (auto r = verify_rollback_artifacts(journal.artifacts); !r) return std::unexpected(std::move(r.error()));
  journal.phase = MigrationPhase::prepared;
  if (auto r = persist(journal); !r) return std::unexpected(std::move(r.error()));
  return journal;
}

Result<MigrationJournal> stage_a1(const MigrationPaths& paths, const std::optional<std::string>& definition,
                                  std::string_view target_version) {
  return stage_a1(paths, definition, target_version, running_executable());
}

Result<MigrationJournal> stage_a1(const MigrationPaths& paths, const std::optional<std::string>& definition,
                                  std::string_view target_version, const std::optional<fs::path>& running) {
  auto exe = locate(running, "locating running A1 daemon");
  if (!exe) return std::unexpected(std::move(exe.error()));
  auto open = open_journal(paths.journal_dir);
  if (!open) return std::unexpected(std::move(open.error()));
  if (!open->journal) return fail("A0 rollback journal is missing; refusing A1 staging");
  MigrationJournal journal = *open->journal;
  auto persist = [&](const MigrationJournal& j) { return persist_journal(open->records, open->lock, j); };
  if (auto r = verify_rollback_artifacts(journal.artifacts); !r) return std::unexpected(std::move(r.error()));
  if (!same_layout(journal.paths, paths))
    return fail("A0 rollback journal path map no longer matches the active service layout");

  switch (journal.phase) {
    case MigrationPhase::staged:
    case MigrationPhase::helper_launched:
    case MigrationPhase::executing:
      if (auto r = verify_staged_artifacts(journal.artifacts); !r) return std::unexpected(std::move(r.error()));
      if (journal.target_version == target_version) return journal;
      return fail("staged migration belongs to a different target version");
    case MigrationPhase::prepared: {
      auto moves = plan_moves(paths);
      if (auto r = check_move_destinations(moves); !r) return std::unexpected(std::move(r.error()));
      journal.moves = std::move(moves);
      journal.target_version = std::string(target_version);
      journal.phase = MigrationPhase::staging;
      if (auto r = persist(journal); !r) return std::unexpected(std::move(r.error()));
      break;
    }
    case MigrationPhase::staging:
      if (journal.target_version != target_version)
        return fail("unfinished staging belongs to a different target version");
      break;
    default: return failf("cannot stage A1 from migration phase {}", phase_display(journal.phase));
  }

  const std::pair<ArtifactRole, std::pair<fs::path, fs::path>> copies[] = {
      {ArtifactRole::a1_daemon, {*exe, paths.current.daemon_path}},
      {ArtifactRole::a1_cli, {paths.old.cli_path, paths.current.cli_path}}};
  for (const auto& [role, from_to] : copies) {
    if (find_artifact(journal, role)) continue;
    auto copied = copy_artifact(role, from_to.first, from_to.second, false);
    if (!copied) return std::unexpected(std::move(copied.error()));
    journal.artifacts.push_back(std::move(*copied));
    if (auto r = persist(journal); !r) return std::unexpected(std::move(r.error()));
  }
  if (definition && !find_artifact(journal, ArtifactRole::new_service)) {
    fs::path stored = paths.journal_dir / "wendrod.service.staged";
    if (auto r = write_durable_file(stored, *definition); !r) return std::unexpected(std::move(r.error()));
    auto record = build_artifact_record(ArtifactRole::new_service, "generated-wendrod-service", stored, false);
    if (!record) return std::unexpected(std::move(record.error()));
    journal.artifacts.push_back(std::move(*record));
    if (auto r = persist(journal); !r) return std::unexpected(std::move(r.error()));
  }
  journal.actions = plan_actions(journal.moves.size());
  journal.phase = MigrationPhase::staged;
  if (auto r = persist(journal); !r) return std::unexpected(std::move(r.error()));
  if (auto r = verify_staged_artifacts(journal.artifacts); !r) return std::unexpected(std::move(r.error()));
  return journal;
}

}  // namespace wendro::migration
