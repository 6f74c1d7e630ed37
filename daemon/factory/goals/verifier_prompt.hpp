#pragma once
// The turn of a goal's verifier: the goal, where its work landed, each acceptance check with
// the command that proves it, and the answer block the verifier ends with.

#include <optional>
#include <string>
#include <string_view>

#include "protocol/factory/card.hpp"

namespace wendro::factory {

std::string verifier_prompt(const FactoryCard& goal, const std::optional<std::string>& context, std::string_view branch,
                            std::string_view clone);

}  // namespace wendro::factory
