#pragma once
// The tag that marks a session as opened from a saved SSH connection.

#include <string>

#include "util/uuid.hpp"

namespace wendro {

inline std::string ssh_connection_tag(const Uuid& connection_id) { return "ssh-connection:" + connection_id.to_string(); }

}  // namespace wendro
