#pragma once
// How each kind served on the node its `node_id` names travels there when its family answers in
// shapes of its own: a failure as the kind's own reply (a command fails as
// `node_command_error`, a metrics series stays empty, a model list or a voice reply carries the
// error), the time its node may take (a clone ten minutes, speech 150 s), and the request sent
// without the `node_id` where the node answers only for itself. Kinds left out travel as the
// list forwarder carries them.

#include <map>

#include "daemon/server/dispatch/forward/node_place.hpp"

namespace wendro::daemon {

std::map<ClientMessageKind, server::NodeCarry> node_kind_carries();

}  // namespace wendro::daemon
