#pragma once
// The `import_toggl` request: the range's entries and projects fetched from Toggl with the
// user's token (used for this request only, never stored or shown), mapped, stored projects
// first, and announced like any other change.

#include <boost/asio/awaitable.hpp>

#include "daemon/time_tracking/service.hpp"
#include "protocol/client_message/plugins_time_usage.hpp"
#include "protocol/server_message/time_usage.hpp"
#include "util/error.hpp"

namespace wendro::daemon::time_tracking::toggl {

boost::asio::awaitable<Result<server_message::TogglImported>> import_toggl(const TimeServices& services,
                                                                           const client_message::ImportToggl& request,
                                                                           Timestamp now);

}  // namespace wendro::daemon::time_tracking::toggl
