#pragma once
// How each kind served on the node its `node_id` names travels there when its family answers in
// shapes of its own: a failure as the kind's own reply (a command fails as
// `node_command_error`, a metrics series stays empty, a model list or a voice reply carries the
// error), the time its node may take (a clone ten minutes, speech 150 s), and the request sent
// without the `node_id` where the node answers only for itself. Kinds left out travel as the
// list forwarder carries them.

#include <map>
#include <memory>

#include "daemon/server/dispatch/forward/node_place.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"

namespace wendro::daemon {

std::map<ClientMessageKind, server::NodeCarry> node_kind_carries();

// The SSH connection and credential kinds and the project import kinds name their node in a
// typed `node_id` of their own: in a cluster, one that names another node is carried there and
// that node's last reply is the answer, a failure the family's own reply (`ssh_error` naming the
// node, `project_import_error`); no `node_id`, or this node's, is served by `handlers` here.
// Adds a handler to `replacing` for each such kind `handlers` serves.
void route_node_named_kinds(const server::HandlerTable& handlers, std::shared_ptr<server::PeerForwarder> cluster,
                            std::map<ClientMessageKind, server::RequestHandler>& replacing);

}  // namespace wendro::daemon
