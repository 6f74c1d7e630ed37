#pragma once
// The final reply of the agent that worked a run, read from its stored transcript.

#include <optional>
#include <string>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/item.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// None when the run has no agent yet or its transcript holds no reply; a Claude agent's reply is
// its newest result line, another provider's the part after the last user turn. Without a store
// or agent row the failure is returned ("agent {id} is gone").
Result<std::optional<std::string>> factory_run_result_text(const FactoryEngine& engine, const FactoryItem& item);

}  // namespace wendro::factory
