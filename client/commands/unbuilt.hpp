#pragma once
// The answer of a command whose body this build does not have yet: it names the command and,
// where the daemon lacks the service behind it, that service.

#include <string>

#include "client/cli/matches.hpp"

namespace wendro::client {

// "`wendro lessons pending` is not available in this build yet: the lessons service is not
// served by this build".
std::string unbuilt_command_text(const cli::Matches& command);

}  // namespace wendro::client
