#pragma once
// The terminal holder process (`wendrod pty-hold --session ID --endpoint PATH`): serves daemon
// connections on its private socket and decides by itself when to exit: once its child ended
// and that end reached a daemon, after 60 seconds without a child, or 900 seconds after the
// last daemon left an ended child.

#include <string>

#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::pty_holder {

// Runs the holder until it is done. Fails with "failed to listen on <endpoint>" when the
// socket cannot be served (another holder serves it), "failed to start the holder runtime".
Result<void> run_pty_holder(const std::string& endpoint, const Uuid& session_id);

// Takes the allocator settings a daemon added at the start (allocator_settings.hpp) out of this
// process's environment, with their mark; settings without the mark are the user's and stay.
void forget_allocator_settings();

}  // namespace wendro::daemon::pty_holder
