#pragma once
// What a session credential may start: only a slot of a workspace layout the user saved, and
// only exactly as saved (its folder, command or agent settings, nothing added). This is how an
// agent opens a workspace without being able to start anything else in its name.

#include <functional>
#include <optional>
#include <string>

#include "daemon/server/identity.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/project/project.hpp"

namespace wendro::daemon {

// A `new_session` or `create_agent` that names the slot it starts.
bool starts_layout_slot(const ClientMessage& request);
// That, or a `set_layout_slot` that puts something into a slot.
bool names_layout_slot(const ClientMessage& request);

// For a request that `names_layout_slot`, from a session credential: its refusal ("{kind} is
// refused: {reason}"), or none when it starts a saved slot exactly as saved. Only starting a
// session or an agent may name a slot, so that nothing else passes itself off as one.
// `find_project` gives a project this node knows, none when it knows none with that id.
std::optional<std::string> check_layout_slot_request(
    const std::function<std::optional<Project>(const Uuid&)>& find_project, const SessionCredentialIdentity& credential,
    const ClientMessage& request);

}  // namespace wendro::daemon
