#include "daemon/migration/execute.hpp"

#include <sys/stat.h>

#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "daemon/migration/durable_files.hpp"
#include "daemon/migration/journal/state.hpp"
#include "daemon/migration/tree_moves.hpp"
#include "util/crypto/hash.hpp"
#include "util/json/writer.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;

namespace {

bool lexists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

std::string completed_marker_text(const MigrationJournal& j) {
  json::Object o;
  o.push_back({"migration_id", json::Value(j.migration_id)});
  o.push_back({"target_version", j.target_version ? json::Value(*j.target_version) : json::Value()});
  return json::to_pretty(json::Value(std::move(o)));
}



// One MoveRecord: the digest is recorded once, before anything moves, and every later attempt
// checks against it.
Result<void> run_move(MoveRecord& m, const std::function<Result<void>()>& persist) {
  if (!m.initially_present) {
    if (!lexists(m.source)) return {};
    m.initially_present = true;
  }
  if (!m.manifest_sha256) {
    if (lexists(m.destination)) {
      auto empty = is_empty_path(m.destination);
      if (!empty) return std::unexpected(std::move(empty.error()));
      auto folders = both_directories(m.source, m.destination);
      if (!folders) return std::unexpected(std::move(folders.error()));
      if (!*empty && *folders) {
        auto child = first_conflicting_child(m.source, m.destination);
        if (!child) return std::unexpected(std::move(child.error()));
        if (*child) return failf("migration destination already contains {}", (m.destination / **child).string());
        auto names = list_child_names(m.source);
        if (!names) return std::unexpected(std::move(names.error()));
        m.merged_children.clear();
        for (const auto& name : *names) {
          auto digest = compute_manifest_sha256(m.source / name);
          if (!digest) return std::unexpected(std::move(digest.error()));
          m.merged_children.push_back({name, std::move(*digest)});
        }
      }
    }
    auto digest = compute_manifest_sha256(m.source);
    if (!digest) return std::unexpected(std::move(digest.error()).context("hashing migration source " + m.source.string()));
    m.manifest_sha256 = std::move(*digest);
  }
  if (auto r = persist(); !r) return r;
  if (!m.manifest_sha256) return fail("move manifest is missing");
  if (m.merged_children.empty()) return move_path_resumable(m.source, m.destination, *m.manifest_sha256);
  for (const auto& c : m.merged_children) {
    if (auto r = move_path_resumable(m.source / c.name, m.destination / c.name, c.manifest_sha256); !r) return r;
  }
  if (lexists(m.source)) {
    auto empty = is_empty_path(m.source);
    if (empty && *empty) {
      std::error_code ec;
      fs::remove(m.source, ec);
      if (ec) return failf("removing emptied {}: {}", m.source.string(), ec.message());
    }
  }
  return {};
}

Result<void> run_action(MigrationJournal& j, std::size_t at, MigrationExecutor& x,
                        const std::function<Result<void>()>& persist) {
  const ActionKind kind = j.actions[at].kind;
  switch (kind.type) {
    case ActionType::stop_old_service: return x.stop_old_service(j);
    case ActionType::disable_old_service: return x.disable_old_service(j);
    case ActionType::move_state:
      if (kind.index >= j.moves.size()) return failf("move {} is not in the journal", kind.index);
      return run_move(j.moves[kind.index], persist);
    case ActionType::install_new_service: return x.install_new_service(j);
    case ActionType::reload_service_manager: return x.reload_service_manager(j);
    case ActionType::enable_new_service: return x.enable_new_service(j);
    case ActionType::start_new_service: return x.start_new_service(j);
    case ActionType::probe_new_daemon: return x.probe_new_daemon(j);
    case ActionType::install_aliases: return x.install_aliases(j);
    case ActionType::write_completed_marker: return write_durable_file(j.paths.completed_marker, completed_marker_text(j));
  }
  return fail("unknown migration action");
}

fs::path quarantine_dir(const MigrationJournal& j) {
  return j.paths.journal_dir / "recovery-conflicts" / j.migration_id;
}

Result<std::string> file_digest(const fs::path& p) {
  auto bytes = read_all(p);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return crypto::sha256_hex(crypto::as_bytes(*bytes));
}

Result<void> quarantine(const fs::path& what, const fs::path& to) {
  auto digest = compute_manifest_sha256(what);
  if (!digest) return std::unexpected(std::move(digest.error()));
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) return failf("creating {}: {}", to.parent_path().string(), ec.message());
  return move_verified(what, to, *digest);
}

}  // namespace

Result<void> write_completed_journal(const MigrationJournal& journal) {
  fs::path folder = journal.paths.current.data_dir / "migration";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failf("creating {}: {}", folder.string(), ec.message());
  auto text = to_pretty_text(journal);
  if (!text) return std::unexpected(std::move(text.error()));
  return write_durable_file(folder / "completed-journal.json", *text);
}

Result<void> execute_migration(const MigrationPaths& paths, MigrationExecutor& executor) {
  auto open = open_journal(paths.journal_dir);
  if (!open) return std::unexpected(std::move(open.error()));
  if (!open->journal) return fail("migration journal is missing");
  MigrationJournal j = std::move(*open->journal);
  auto persist = [&]() { return persist_journal(open->records, open->lock, j); };
  if (auto r = verify_rollback_artifacts(j.artifacts); !r) return r;
  if (auto r = verify_staged_artifacts(j.artifacts); !r) return r;
  if (j.phase == MigrationPhase::completed) return write_completed_journal(j);
  if (j.phase == MigrationPhase::rolled_back) return fail("migration has already been rolled back");
  j.phase = MigrationPhase::executing;
  if (auto r = persist(); !r) return r;

  const std::size_t count = j.actions.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (j.actions[i].state == ActionState::completed) continue;
    auto& action = j.actions[i];
    action.state = ActionState::started;
    if (action.attempts < std::numeric_limits<std::uint32_t>::max()) ++action.attempts;
    action.last_error.reset();
    if (auto r = persist(); !r) return r;
    auto ran = run_action(j, i, executor, persist);
    if (!ran) {
      const std::string text = ran.error().to_string();
      j.actions[i].last_error = text;
      j.last_error = text;
      j.phase = MigrationPhase::failed;
      if (auto r = persist(); !r) return r;
      auto rolled = rollback_migration(open->records, open->lock, j, executor, false);
      if (!rolled) return std::unexpected(std::move(rolled.error()).context("automatic rollback after migration failure"));
      return failf("migration failed and was rolled back safely: {}", text);
    }
    j.actions[i].state = ActionState::completed;
    if (auto r = persist(); !r) return r;
  }
  j.phase = MigrationPhase::completed;
  j.last_error.reset();
  if (auto r = persist(); !r) return r;
  return write_completed_journal(j);
}

Result<void> restore_moved_path(const fs::path& home, const fs::path& moved, std::string_view name,
                                const MigrationJournal& journal, bool force) {
  if (!lexists(moved)) return {};
  if (lexists(home)) {
    auto at_home = compute_manifest_sha256(home);
    if (!at_home) return std::unexpected(std::move(at_home.error()));
    auto away = compute_manifest_sha256(moved);
    if (!away) return std::unexpected(std::move(away.error()));
    if (*at_home == *away) {
      if (auto r = remove_path_if_exists(home); !r) return r;
    } else if (!force) {
      return failf("rollback collision at {}; pass --force-recovery to quarantine it", home.string());
    } else if (auto r = quarantine(home, quarantine_dir(journal) / std::string(name)); !r) {
      return r;
    }
  }
  auto digest = compute_manifest_sha256(moved);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (home.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(home.parent_path(), ec);
  }
  return move_verified(moved, home, *digest);
}

Result<void> restore_rollback_executables(const MigrationJournal& j, bool force) {
  const struct {
    ArtifactRole a0, a1;
    const fs::path* target;
    const char* name;
  } pairs[] = {{ArtifactRole::a0_daemon, ArtifactRole::a1_daemon, &j.paths.old.daemon_path, "daemon"},
               {ArtifactRole::a0_cli, ArtifactRole::a1_cli, &j.paths.old.cli_path, "cli"}};
  for (const auto& p : pairs) {
    const auto* a0 = find_artifact(j, p.a0);
    if (!a0) return failf("rollback artifact {} is missing", artifact_role_display(p.a0));
    if (auto r = verify_artifact(*a0); !r) return r;
    const auto* a1 = find_artifact(j, p.a1);
    if (lexists(*p.target)) {
      auto digest = file_digest(*p.target);
      bool may = digest ? (*digest == a0->sha256 || (a1 && *digest == a1->sha256)) : a1 == nullptr;
      if (!may) {
        if (!force)
          return failf("rollback executable collision at {}; pass --force-recovery to quarantine it",
                       p.target->string());
        if (auto r = quarantine(*p.target, quarantine_dir(j) / p.name); !r) return r;
      }
    }
    if (auto copied = copy_artifact(p.a0, a0->stored_path, *p.target, true); !copied)
      return std::unexpected(std::move(copied.error()));
  }
  return {};
}

Result<void> rollback_migration(const fs::path& records, const JournalLock& lock, MigrationJournal j,
                                MigrationExecutor& x, bool force) {
  if (j.phase == MigrationPhase::preparing || j.phase == MigrationPhase::prepared)
    return verify_rollback_artifacts(j.artifacts);
  if (j.phase == MigrationPhase::rolled_back) return {};
  auto persist = [&]() { return persist_journal(records, lock, j); };
  j.phase = MigrationPhase::rolling_back;
  if (auto r = persist(); !r) return r;

  for (auto step : {&MigrationExecutor::stop_old_service, &MigrationExecutor::stop_new_service,
                    &MigrationExecutor::remove_new_service, &MigrationExecutor::remove_aliases})
    if (auto r = (x.*step)(j); !r) return r;

  for (auto m = j.moves.rbegin(); m != j.moves.rend(); ++m) {
    // A move's digest is recorded before anything of it moves: without one nothing was moved,
    // and what stands at its destination (the journal's own folder may) is not the moved state.
    if (!m->initially_present || !m->manifest_sha256) continue;
    if (m->merged_children.empty()) {
      if (auto r = restore_moved_path(m->source, m->destination, m->label, j, force); !r) return r;
      continue;
    }
    std::error_code ec;
    fs::create_directories(m->source, ec);
    if (ec) return failf("recreating {}: {}", m->source.string(), ec.message());
    for (auto c = m->merged_children.rbegin(); c != m->merged_children.rend(); ++c) {
      const std::string name = fmt::format("{}/{}", m->label, c->name);
      if (auto r = restore_moved_path(m->source / c->name, m->destination / c->name, name, j, force); !r) return r;
    }
  }
  if (auto r = restore_rollback_executables(j, force); !r) return r;

  if (auto r = x.restore_old_service(j, force); !r) return r;
  for (auto step : {&MigrationExecutor::reload_service_manager, &MigrationExecutor::enable_old_service,
                    &MigrationExecutor::start_old_service, &MigrationExecutor::probe_old_daemon})
    if (auto r = (x.*step)(j); !r) return r;

  for (auto& a : j.actions)
    if (a.state == ActionState::started || a.state == ActionState::completed) a.state = ActionState::rolled_back;
  j.phase = MigrationPhase::rolled_back;
  j.last_error.reset();
  json::Object notice;
  notice.push_back({"migration_id", json::Value(j.migration_id)});
  notice.push_back({"source_version", json::Value(j.created_by_version)});
  const fs::path rolled_back = j.paths.journal_dir / "rolled-back.json";
  const std::string text = json::to_pretty(json::Value(std::move(notice)));
  // The notice of an earlier migration (before a reset) gives way to this one's.
  if (auto old = read_all(rolled_back); old && *old != text) {
    if (auto r = remove_path_if_exists(rolled_back); !r) return r;
  }
  if (auto r = write_durable_file(rolled_back, text); !r) return r;
  if (auto r = remove_durable_marker(j.paths.completed_marker); !r) return r;
  return persist();
}

Result<void> run_rollback(const MigrationPaths& paths, MigrationExecutor& executor, bool force) {
  auto open = open_journal(paths.journal_dir);
  if (!open) return std::unexpected(std::move(open.error()));
  if (!open->journal) return fail("migration journal is missing");
  return rollback_migration(open->records, open->lock, std::move(*open->journal), executor, force);
}

}  // namespace wendro::migration
