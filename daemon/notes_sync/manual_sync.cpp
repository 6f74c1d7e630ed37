/*
 * Runs a sync or a connection test on request and turns failures into text in the result instead
 * of returning an error. A sync checks the settings, pushes, pulls, and records the time once the
 * requested steps have succeeded. The test builds the store and lists it, which proves that the
 * saved settings reach the bucket.
 */
#include "daemon/notes_sync/manual_sync.hpp"

#include <fmt/format.h>

#include "daemon/notes/stores.hpp"
#include "daemon/notes_sync/pull.hpp"
#include "daemon/notes_sync/push.hpp"

namespace wendro::notes_sync {
namespace sm = server_message;

server_message::NotesSyncResult run_manual_sync(const config::VaultSection& vault, NotesSyncDirection direction,
                                                const NotesSyncState& state, Clock& clock) {
  sm::NotesSyncResult result;
  result.vault_id = vault.id;
  result.direction = direction;
  // Reports the time of the last successful sync, not of this attempt. Counts already set stay in
  // the result, so a failed pull still shows what was pushed before it.
  auto failed = [&](std::string error) {
    result.last_sync_unix = state.last_sync->get(vault.id);
    result.error = std::move(error);
    return result;
  };
  if (!vault.enabled || !vault.bucket || vault.bucket->empty())
    return failed(fmt::format("S3 sync is not configured for vault {} - enable it and set a bucket in settings", vault.name));
  // Each test excludes the opposite direction, so a request for both passes the two of them, push
  // first.
  if (direction != NotesSyncDirection::Pull) {
    auto pushed = push_vault(vault);
    if (!pushed) return failed("push failed: " + pushed.error().to_string());
    result.pushed = static_cast<std::uint32_t>(*pushed);
  }
  if (direction != NotesSyncDirection::Push) {
    auto pulled = pull_vault(vault, clock);
    if (!pulled) return failed("pull failed: " + pulled.error().to_string());
    result.pulled = static_cast<std::uint32_t>(*pulled);
  }
  auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.now_system().time_since_epoch()).count();
  state.last_sync->record(vault.id, static_cast<std::int64_t>(now));
  result.last_sync_unix = static_cast<std::int64_t>(now);
  // The pulled count includes local deletions, so listeners hear of those as well; the callback
  // may be unset.
  if (result.pulled > 0 && state.notes_changed) state.notes_changed(vault.id);
  return result;
}

// Does not look at the enabled switch, so the settings can be tried before sync is turned on.
server_message::NotesS3TestResult test_vault_connection(const config::VaultSection& vault) {
  sm::NotesS3TestResult result;
  result.vault_id = vault.id;
  if (!vault.bucket || vault.bucket->empty()) {
    result.message = "no S3 bucket set - add one in settings and save first";
    return result;
  }
  auto store = config::build_notes_s3_store(vault);
  if (!store) {
    result.message = store.error().to_string();
    return result;
  }
  auto listed = (*store)->list("");
  if (!listed) {
    result.message = std::move(listed.error()).context("S3 list failed").to_string();
    return result;
  }
  result.ok = true;
  result.message = fmt::format("Connected. Bucket has {} object(s).", listed->size());
  return result;
}

}  // namespace wendro::notes_sync
