#pragma once
// The holder's change notification is the shared one of util/async.

#include "util/async/change_signal.hpp"

namespace wendro::daemon::pty_holder {
using ChangeSignal = async::ChangeSignal;
}  // namespace wendro::daemon::pty_holder
