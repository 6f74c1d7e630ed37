#pragma once
// Task requests that name a task's node in `node_id` are served by that node: a request for a
// task another node holds is carried there and its replies returned, so no node answers for a
// task it does not hold. `list_tasks` is not among them: it is the cluster's list wherever it
// is asked.

#include <map>
#include <memory>
#include <optional>

#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/client_message/client_message.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::scheduler {

// The node a task request's `node_id` names: none when it names none (or for another kind);
// "invalid node_id: expected a UUID" when it is not a UUID text.
Result<std::optional<Uuid>> task_request_node(const ClientMessage& request);

// For each task kind `table` serves, a handler that serves it here when `node_id` names no
// node or this one, refuses an invalid `node_id`, and otherwise forwards it to the named node
// (a failure to reach it is its `error` reply).
std::map<ClientMessageKind, server::RequestHandler> route_task_requests_by_node(
    const server::HandlerTable& table, std::shared_ptr<server::PeerForwarder> cluster);

}  // namespace wendro::daemon::scheduler
