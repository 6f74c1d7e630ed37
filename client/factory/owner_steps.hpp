#pragma once
// Running an owner step's script: the tool call that approves it with the digest the owner
// read, and the request that call sends once the digest is checked against the card's script.
// `wendro factory step run` and the agent tool go through the same two.

#include <string>

#include "protocol/client_message/client_message.hpp"
#include "protocol/factory/board.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::client::factory {

struct StepToolCall {
  std::string tool;
  json::Value arguments;
};
// `wendro_factory_run_step` with the card's id and the digest as given.
StepToolCall run_step_call(const FactoryCard& card, const std::string& script_sha256);

// The `run_factory_step` request for an owner step whose script has exactly this digest
// (trimmed, any letter case); else the first rule it breaks.
Result<ClientMessage> build_run_step_request(const FactoryCard& card, const std::string& script_sha256,
                                             const std::string& request_id);

}  // namespace wendro::client::factory
