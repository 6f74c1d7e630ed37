#pragma once
// Recipes: named overrides of the rules a run can ask for (stages, agents, budgets), applied to
// a copy of the rules, and checked once when the rules load so that a recipe that could never
// be used fails the whole rules.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/factory/rule_files.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// 1 to 40 of a-z, 0-9 and "-"; unlike a stage id it may start with a digit or "-".
bool is_recipe_name(std::string_view name);

// A copy of the rules with the named recipe applied; the rules given are not changed.
Result<RepoConfig> apply_recipe(const RepoConfig& rules, std::string_view name);

// Every recipe in name order: its name, its application to the rules alone, its labels.
Result<void> check_recipes(const RepoConfig& rules);

// The first recipe in name order whose labels hold one of `labels`, ASCII case ignored.
std::optional<std::string> recipe_for_labels(const RepoConfig& rules, const std::vector<std::string>& labels);

}  // namespace wendro::factory
