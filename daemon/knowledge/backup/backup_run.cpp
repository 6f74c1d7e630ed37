/*
 * Decides whether a knowledge back-up is due, builds the snapshot and hands it to the git or
 * bucket writer. A run passes cheap refusals first, then the hourly gap, then the snapshot and its
 * fingerprint, and only then the write. The registry supplies the last run's fields and takes the
 * new outcome, so each run steers the next. Building and writing go through `off_loop`, while the
 * decisions stay in the coroutine.
 */
#include "daemon/knowledge/backup/backup_run.hpp"

#include <unistd.h>

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "daemon/knowledge/backup/run_state.hpp"
#include "daemon/knowledge/backup/s3_backup.hpp"
#include "daemon/knowledge/backup/snapshot.hpp"
#include "daemon/knowledge/knowledge_backup_git.hpp"
#include "daemon/knowledge/log.hpp"
#include "daemon/knowledge/requests/setup_status.hpp"
#include "daemon/notes/vault_sync.hpp"
#include "util/text/unicode.hpp"

namespace wendro::knowledge {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Counted from the last success: a failed run leaves `last_backup_at` as it was, so it does not
// start a new gap.
constexpr std::chrono::seconds kAutomaticBackupGap{3600};

bool has_white_space(std::string_view text) {
  // The loop has no step of its own because `next_code_point` moves `i` on. Bytes that give no
  // code point are passed over and do not count as white space.
  for (std::size_t i = 0; i < text.size();)
    if (auto cp = text::next_code_point(text, i); cp && text::is_unicode_space(*cp)) return true;
  return false;
}

// Compares path text only and never asks the disk. "/home/a/b" against "/home/a" gives "b", which
// is inside; "/home/ab" gives "../ab", which is outside. An empty result means that no relative
// path exists, as between an absolute and a relative path.
bool lies_in(const fs::path& inner, const fs::path& outer) {
  auto rel = inner.lexically_normal().lexically_relative(outer.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

// Whether `later` is `gap` or more after `earlier`, to the nanosecond.
bool at_least_apart(Timestamp earlier, Timestamp later, std::chrono::seconds gap) {
  // Nanoseconds matter only when the whole seconds differ by exactly the gap. From 10 s + 500 ns
  // to 3610 s + 400 ns is just short of 3600 s, so the result is false.
  const std::int64_t seconds = later.seconds() - earlier.seconds();
  if (seconds != gap.count()) return seconds > gap.count();
  return later.nanos() >= earlier.nanos();
}

// What a client is shown of a failure: its outermost text.
std::string shown(const Error& error) {
  auto chain = error.chain();
  return chain.empty() ? std::string("unknown error") : chain.front();
}

}  // namespace

// An unset or empty folder or remote passes, so only the version count is tested in every case.
std::optional<std::string> validate_backup_settings(const BackupSettings& settings) {
  if (settings.git_dir && !settings.git_dir->empty() && !fs::path(*settings.git_dir).is_absolute())
    return "the git backup directory must be an absolute path";
  // Git reads an argument with a leading "-" as an option, not as a remote.
  if (settings.git_remote && !settings.git_remote->empty() &&
      (settings.git_remote->starts_with('-') || has_white_space(*settings.git_remote)))
    return "invalid git remote";
  if (settings.keep_versions < 1 || settings.keep_versions > 1000) return "keep between 1 and 1000 versions";
  return std::nullopt;
}

std::vector<config::VaultSection> kept_vaults(const KnowledgeServices& services) {
  const auto config = current_config(services);
  std::vector<config::VaultSection> out;
  for (const auto& vault : config->vaults)
    if (config::vault_kept_on_this_node(*config, vault)) out.push_back(vault);
  return out;
}

Result<GitBackupPlace> git_backup_place(const KnowledgeServices& services, const BackupSettings& settings) {
  auto account = own_agent_context(*current_config(services));
  if (!account) return std::unexpected(std::move(account.error()));
  const fs::path folder = backup_git_dir(settings, account->home);
  // The home folder itself is allowed as well as anything below it. Both sides are normalised
  // first, so "/home/a/x/.." counts as "/home/a".
  if (folder.lexically_normal() != account->home.lexically_normal() && !lies_in(folder, account->home))
    return failf("the git backup directory must lie in the home folder of {}", account->name);
  GitBackupPlace place{.home = account->home, .owner = std::nullopt};
  // A daemon with every account's rights works in another account's home as that account.
  if (::geteuid() == 0 && account->uid != 0) place.owner = BackupOwner{account->name, account->uid, account->gid};
  return place;
}

// `force` marks a run somebody asked for: it gets a refusal as text where an automatic run ends
// silently, and it skips both the gap and the fingerprint test.
asio::awaitable<std::optional<std::string>> run_knowledge_backup(const KnowledgeServices& services, bool force) {
  // A copy, so the target and version count stay the same for the whole run even if the
  // configuration changes while the coroutine is suspended.
  const BackupSettings settings = current_config(services)->knowledge.backup;
  if (settings.target == BackupTarget::Cloud) co_return force ? std::optional<std::string>(kCloudRefusal) : std::nullopt;
  if (settings.target == BackupTarget::Off) co_return force ? std::optional<std::string>(kOffRefusal) : std::nullopt;
  auto& registry = setup_check_registry();
  const BackupRunFields before = registry.backup();
  if (!force && before.last_backup_at && !at_least_apart(*before.last_backup_at, services.now(), kAutomaticBackupGap))
    co_return std::nullopt;
  if (!services.db) co_return "no database on this node";

  const auto vaults = kept_vaults(services);
  // The lambda may hold `vaults` by reference because the coroutine's frame keeps it alive until
  // the awaited work is done.
  auto snapshot = co_await off_loop(services, [&] { return build_knowledge_snapshot(*services.db, vaults); });
  if (!snapshot) co_return fmt::format("failed to build snapshot: {}", snapshot.error().to_string());
  // Replaces the builder's own clock reading with the service's; the bucket object is named after
  // this time.
  snapshot->created_at = services.now();
  std::string fingerprint = snapshot_fingerprint(*snapshot);
  // Nothing is recorded here, so `last_backup_at` keeps the time of the last real write.
  if (!force && before.last_backup_fingerprint == fingerprint) co_return std::nullopt;

  // The loop's automatic back-up and a requested one may meet: one writes at a time, or two
  // git runs in one folder trip over each other's remote and index.
  static std::mutex writes;
  Result<void> outcome;
  if (settings.target == BackupTarget::Git) {
    auto place = git_backup_place(services, settings);
    if (!place) co_return place.error().to_string();
    outcome = co_await off_loop(services, [&]() -> Result<void> {
      // Locked inside the off-loop work and not across the `co_await`: a `std::mutex` must be
      // released by the thread that took it, and waiting here does not hold up the coroutine's own
      // thread.
      std::lock_guard one(writes);
      auto made = backup_knowledge_to_git(*snapshot, settings, place->home, place->owner ? &*place->owner : nullptr);
      if (!made) return std::unexpected(std::move(made.error()));
      return {};
    });
  } else {
    auto vault = first_synced_vault(*current_config(services));
    if (!vault) co_return vault.error().to_string();
    outcome = co_await off_loop(services, [&] {
      std::lock_guard one(writes);
      return upload_s3_backup(*snapshot, *vault, settings.keep_versions);
    });
  }
  if (outcome) {
    registry.backup_succeeded(services.now(), std::move(fingerprint));
    co_return std::nullopt;
  }
  // The client and the registry get only the outermost text; the log line below gets the full
  // error.
  std::string text = shown(outcome.error());
  knowledge_log().warn("knowledge backup failed", {log::kv("error", outcome.error().to_string())});
  registry.backup_failed(text);
  co_return text;
}

}  // namespace wendro::knowledge
