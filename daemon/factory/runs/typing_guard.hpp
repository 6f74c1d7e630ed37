#pragma once
// Whether a person may type into an agent's own shell: not into a company employee's agent
// (the employee is messaged from the company instead), and not while the factory runs the
// agent on an unfinished item (its turns would be mixed with the person's).

#include <optional>
#include <string>

#include "daemon/factory/engine/engine.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

inline constexpr std::string_view kCompanyEmployeesAgent =
    "this is a company employee's agent; message the employee from the Company view";
inline constexpr std::string_view kFactoryRunsThisAgent = "the factory is running this agent; take the item over to type in it";

// None, or the refusal. A store that cannot be read refuses nothing (warned).
std::optional<std::string> typing_block_reason(const FactoryEngine& engine, const Uuid& agent_id);

}  // namespace wendro::factory
