/*
 * Answers each back-up request with one reply, either the payload or a knowledge error with the
 * failure text. The target in the current configuration decides whether git or S3 is read. Both
 * restore requests end in the same helper, one with the client's snapshot and one with a snapshot
 * read from the target. Slow reads go to off_loop as lambdas that refer to locals, which works
 * because the coroutine awaits them before going on.
 */
#include "daemon/knowledge/requests/backups.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/knowledge/backup/backup_run.hpp"
#include "daemon/knowledge/backup/restore.hpp"
#include "daemon/knowledge/backup/run_state.hpp"
#include "daemon/knowledge/backup/s3_backup.hpp"
#include "daemon/knowledge/backup/snapshot.hpp"
#include "daemon/knowledge/knowledge_backup_git.hpp"
#include "daemon/knowledge/requests/setup_status.hpp"
#include "protocol/server_message/agents/knowledge.hpp"

namespace wendro::knowledge {

namespace sm = server_message;
namespace asio = boost::asio;

namespace {

ServerMessage knowledge_error(std::string message) { return ServerMessage::make(sm::KnowledgeError{std::move(message)}); }
asio::awaitable<ServerMessage> status_reply(const KnowledgeServices& services) {
  auto status = co_await build_ai_setup_status(services);
  co_return ServerMessage::make(sm::AiSetup{std::move(status)});
}

asio::awaitable<ServerMessage> restored_reply(const KnowledgeServices& services, KnowledgeSnapshot snapshot) {
  auto counts = co_await restore_snapshot(services, std::move(snapshot));
  if (!counts) co_return knowledge_error(counts.error().to_string());
  co_return ServerMessage::make(sm::KnowledgeRestored{counts->records, counts->notes});
}

}  // namespace

asio::awaitable<ServerMessage> save_backup_settings(const KnowledgeServices& services, BackupSettings settings) {
  // A value here is the refusal text. The check comes before the lock, so refused settings leave
  // the configuration untouched.
  if (auto refused = validate_backup_settings(settings)) co_return knowledge_error(std::move(*refused));
  auto saved = [&]() -> Result<void> {
    // Held over the copy, the change and the install, so another writer using this mutex cannot
    // have its change overwritten by an older copy. The lambda's end releases it, before the
    // coroutine awaits the status.
    std::lock_guard writer(services.config->writer_mutex());
    config::DaemonConfig next = *services.config->snapshot();
    next.knowledge.backup = std::move(settings);
    return install_config(services, std::move(next));
  }();
  if (!saved) co_return knowledge_error(saved.error().to_string());
  setup_check_registry().settings_changed();
  co_return co_await status_reply(services);
}

asio::awaitable<ServerMessage> run_backup(const KnowledgeServices& services) {
  // The test runs the other way round from a Result: a value is the failure text, and none leads
  // to the fresh status.
  auto failed = co_await run_knowledge_backup(services, true);
  if (failed) co_return knowledge_error(std::move(*failed));
  co_return co_await status_reply(services);
}

asio::awaitable<ServerMessage> export_knowledge_snapshot(const KnowledgeServices& services) {
  const auto vaults = kept_vaults(services);
  auto snapshot = co_await off_loop(services, [&] { return build_knowledge_snapshot(*services.db, vaults); });
  if (!snapshot) co_return knowledge_error(fmt::format("failed to build snapshot: {}", snapshot.error().to_string()));
  co_return ServerMessage::make(sm::KnowledgeSnapshotData{std::move(*snapshot)});
}

asio::awaitable<ServerMessage> restore_knowledge_snapshot(const KnowledgeServices& services, KnowledgeSnapshot snapshot) {
  co_return co_await restored_reply(services, std::move(snapshot));
}

asio::awaitable<ServerMessage> list_backup_versions(const KnowledgeServices& services) {
  // A copy, so the settings stay the same across the awaits even if a new configuration is
  // installed meanwhile.
  const BackupSettings settings = current_config(services)->knowledge.backup;
  switch (settings.target) {
    case BackupTarget::Cloud: co_return knowledge_error("cloud backup versions are listed by the Wendro app");
    // Having no target is not an error here and gives an empty list, while restore_backup_version
    // refuses the same setting.
    case BackupTarget::Off: co_return ServerMessage::make(sm::BackupVersions{});
    case BackupTarget::Git: {
      auto place = git_backup_place(services, settings);
      if (!place) co_return knowledge_error(place.error().to_string());
      // The owner is passed as a pointer into `place`, null when there is none; `place` stays
      // alive in the coroutine frame until the await ends.
      auto versions = co_await off_loop(
          services, [&] { return list_git_backup_versions(settings, place->home, place->owner ? &*place->owner : nullptr); });
      if (!versions) co_return knowledge_error(versions.error().to_string());
      co_return ServerMessage::make(sm::BackupVersions{std::move(*versions)});
    }
    // The other targets have returned by now, so the code after the switch is the S3 path.
    case BackupTarget::S3: break;
  }
  auto vault = first_synced_vault(*current_config(services));
  if (!vault) co_return knowledge_error(vault.error().to_string());
  auto versions = co_await off_loop(services, [&] { return list_s3_backup_versions(*vault); });
  if (!versions) co_return knowledge_error(versions.error().to_string());
  std::ranges::reverse(*versions);  // newest first
  co_return ServerMessage::make(sm::BackupVersions{std::move(*versions)});
}

asio::awaitable<ServerMessage> restore_backup_version(const KnowledgeServices& services, std::string id) {
  const BackupSettings settings = current_config(services)->knowledge.backup;
  // Each branch below either assigns this or returns, so the check after them never sees the
  // default value.
  Result<KnowledgeSnapshot> snapshot;
  if (settings.target == BackupTarget::Git) {
    auto place = git_backup_place(services, settings);
    if (!place) co_return knowledge_error(place.error().to_string());
    snapshot = co_await off_loop(
        services, [&] { return read_git_backup_version(settings, place->home, id, place->owner ? &*place->owner : nullptr); });
  } else if (settings.target == BackupTarget::S3) {
    auto vault = first_synced_vault(*current_config(services));
    if (!vault) co_return knowledge_error(vault.error().to_string());
    snapshot = co_await off_loop(services, [&] { return read_s3_backup(*vault, id); });
  } else {
    // Both Cloud and Off end here.
    co_return knowledge_error("this node has no git or S3 backup to restore from");
  }
  if (!snapshot) co_return knowledge_error(snapshot.error().to_string());
  co_return co_await restored_reply(services, std::move(*snapshot));
}

}  // namespace wendro::knowledge
