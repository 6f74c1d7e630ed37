/*
 * Turns a stored time record into two messages, one for peers and one for clients, and passes both
 * to one helper that sends them. The announce functions differ in the message types they build and
 * in whether connectors are woken, which only entries ask for. The sync record function also does
 * the database write itself, before anything is sent.
 */
#include "daemon/time_tracking/announce.hpp"

#include "daemon/time_tracking/store.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/server_message/time_usage.hpp"

namespace wendro::daemon::time_tracking {

namespace asio = boost::asio;
namespace pm = peer_message;
namespace sm = server_message;

namespace {

// Either callback may be unset; its step is then skipped and the message is still returned, so the
// request has its reply. The messages are taken by value because the coroutine may suspend in the
// gossip step and needs them afterwards.
asio::awaitable<ServerMessage> publish(const TimeServices& services, PeerMessage change, ServerMessage message, bool wake) {
  if (services.gossip) co_await services.gossip(std::move(change));
  if (wake) wake_time_sync(services);
  if (services.publish) services.publish(message);
  co_return message;
}

}  // namespace

asio::awaitable<ServerMessage> announce_entry(const TimeServices& services, const TimeEntry& entry) {
  PeerMessage change = PeerMessage::make(pm::TimeEntryUpserted{entry});
  ServerMessage message = ServerMessage::make(sm::TimeEntrySaved{entry});
  co_return co_await publish(services, std::move(change), std::move(message), true);
}

asio::awaitable<ServerMessage> announce_project(const TimeServices& services, const TimeProject& project) {
  PeerMessage change = PeerMessage::make(pm::TimeProjectUpserted{project});
  ServerMessage message = ServerMessage::make(sm::TimeProjectSaved{project});
  co_return co_await publish(services, std::move(change), std::move(message), false);
}

// Taking the entry by value lets this coroutine's frame own it while the announcement it awaits
// holds a reference.
asio::awaitable<void> publish_time_entry(const TimeServices& services, TimeEntry entry) {
  (void)co_await announce_entry(services, entry);
}

asio::awaitable<void> publish_time_project(const TimeServices& services, TimeProject project) {
  (void)co_await announce_project(services, project);
}

asio::awaitable<ServerMessage> announce_connector(const TimeServices& services, const TimeConnectorConfig& config) {
  PeerMessage change = PeerMessage::make(pm::TimeConnectorUpserted{config});
  ServerMessage message = ServerMessage::make(sm::TimeConnectorSaved{config});
  co_return co_await publish(services, std::move(change), std::move(message), false);
}

asio::awaitable<Result<void>> save_sync_record(const TimeServices& services, const TimeSyncRecord& record) {
  if (!services.db) co_return fail("failed to save a sync record: no database on this node");
  // A failed write returns here, so peers and clients do not hear of a record this node could not
  // store.
  if (auto put = store::put_sync(*services.db, record); !put)
    co_return failf("failed to save a sync record: {}", put.error().to_string());
  PeerMessage change = PeerMessage::make(pm::TimeSyncUpserted{record});
  ServerMessage message = ServerMessage::make(sm::TimeSyncSaved{record});
  co_await publish(services, std::move(change), std::move(message), false);
  co_return Result<void>{};
}

}  // namespace wendro::daemon::time_tracking
