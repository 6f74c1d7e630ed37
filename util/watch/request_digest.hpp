#pragma once
// The digest that names one version of an agent's tool permission request: a device that
// approves must repeat it, so an approval made on a stale screen does not go through.

#include <string>
#include <string_view>

#include "util/json/value.hpp"

namespace wendro::watch {

// Lowercase hex SHA-256 of the canonical JSON (members sorted at every depth, no white space)
// of {"agent_id", "request_id", "tool_name", "input"}.
std::string request_digest(std::string_view agent_id, std::string_view request_id, std::string_view tool_name,
                           const json::Value& input);

}  // namespace wendro::watch
