#pragma once
// The two small pieces every path of a voice request shares (served here, forwarded, or
// refused): the node it names, taken out before it travels on, and the failure reply in the
// request's own shape, so a client waiting for `voice_heard` or `voice_spoken` hears of it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/uuid.hpp"

namespace wendro {

// For the six voice requests, their `node_id` moved out (the request keeps none); for any other
// request no node and the request as it was.
std::pair<std::optional<Uuid>, ClientMessage> take_voice_node(ClientMessage request);

// `voice_heard` for `voice_listen` and `voice_spoken` for `voice_speak` (ids copied, nothing heard
// or spoken), else a `voice_status` naming the node, not supported, with the error.
ServerMessage voice_failure_reply(const ClientMessage& request, std::optional<Uuid> node_id, std::string node_name,
                                  std::string error);
// The failure reply of a voice request whose node cannot be reached: the request's own shape,
// naming the node by its id, with "node unreachable: " and the reason.
ServerMessage node_unreachable_entry(const ClientMessage& request, std::optional<Uuid> node_id, std::string_view reason);

}  // namespace wendro
