#pragma once
// The process-wide "run by the desktop app" switch: such a node updates with the app, not by
// itself.

#include "util/error.hpp"

namespace wendro::config {

void set_app_managed(bool managed);
bool is_app_managed();
// Refuses a self-update of a node the app runs.
Result<void> refuse_if_app_managed();

}  // namespace wendro::config
