/*
 * Applies one record change from a peer to the local tables and returns the message for this
 * node's clients. The change is tested against each record kind in turn. Entries, projects and
 * connector settings are compared with the stored copy before they are written; sync records are
 * written directly. An empty result means there is nothing to tell, which is a success and not an
 * error.
 */
#include "daemon/time_tracking/replicated.hpp"

#include "daemon/time_tracking/store.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/server_message/time_usage.hpp"

namespace wendro::daemon::time_tracking {

namespace pm = peer_message;
namespace sm = server_message;

namespace {

// Equal times count as not newer, so a copy delivered twice is written and announced once. With a
// stored time of 10:00:05, an incoming 10:00:05 gives false and 10:00:06 is put and gives true.
template <class T, class Stored, class Put>
Result<bool> keep_if_newer(Result<std::optional<Stored>> stored, const T& incoming, Put put) {
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored && (*stored)->updated_at >= incoming.updated_at) return false;
  if (auto ok = put(); !ok) return std::unexpected(std::move(ok.error()));
  return true;
}

template <class Message>
Result<std::optional<ServerMessage>> told(Result<bool> kept, Message message) {
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (!*kept) return std::optional<ServerMessage>{};
  return std::optional<ServerMessage>(ServerMessage::make(std::move(message)));
}

}  // namespace

Result<std::optional<ServerMessage>> store_replicated_time_record(db::Database& db, const PeerMessage& change) {
  if (const auto* up = change.get<pm::TimeEntryUpserted>())
    return told(keep_if_newer(store::get_entry(db, up->entry.id), up->entry, [&] { return store::put_entry(db, up->entry); }),
                sm::TimeEntrySaved{up->entry});
  if (const auto* up = change.get<pm::TimeProjectUpserted>())
    return told(keep_if_newer(store::get_project(db, up->project.id), up->project, [&] { return store::put_project(db, up->project); }),
                sm::TimeProjectSaved{up->project});
  // Connector settings are looked up by their "plugin/connector" target, as they have no id of
  // their own in this lookup.
  if (const auto* up = change.get<pm::TimeConnectorUpserted>())
    return told(keep_if_newer(store::get_connector(db, store::connector_target(up->config)), up->config,
                              [&] { return store::put_connector(db, up->config); }),
                sm::TimeConnectorSaved{up->config});
  if (const auto* up = change.get<pm::TimeSyncUpserted>()) {
    // Sync records are few per entry and written by the connector's node alone: taken as they come.
    if (auto ok = store::put_sync(db, up->record); !ok) return std::unexpected(std::move(ok.error()));
    return std::optional<ServerMessage>(ServerMessage::make(sm::TimeSyncSaved{up->record}));
  }
  return std::optional<ServerMessage>{};
}

}  // namespace wendro::daemon::time_tracking
