#pragma once
// Publishing a stored time record: to every peer first (the send is awaited), then, for
// entries, a wake-up of this node's connectors, then to every connected client. Each answers
// the message it published, which is the request's reply.

#include <boost/asio/awaitable.hpp>

#include "daemon/time_tracking/service.hpp"
#include "protocol/time/time_entry.hpp"
#include "protocol/time/time_sync.hpp"
#include "util/error.hpp"

namespace wendro::daemon::time_tracking {

boost::asio::awaitable<ServerMessage> announce_entry(const TimeServices& services, const TimeEntry& entry);
boost::asio::awaitable<ServerMessage> announce_project(const TimeServices& services, const TimeProject& project);
// The same for a record written outside a request (an import): nothing to answer.
boost::asio::awaitable<void> publish_time_entry(const TimeServices& services, TimeEntry entry);
boost::asio::awaitable<void> publish_time_project(const TimeServices& services, TimeProject project);
boost::asio::awaitable<ServerMessage> announce_connector(const TimeServices& services, const TimeConnectorConfig& config);
// Stores a connector's record of one entry, then replicates and announces it; "failed to save a
// sync record: {}".
boost::asio::awaitable<Result<void>> save_sync_record(const TimeServices& services, const TimeSyncRecord& record);

}  // namespace wendro::daemon::time_tracking
