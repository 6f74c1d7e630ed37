#pragma once
// Small builders that turn one kind of input into a list of texts, each for one caller
// elsewhere: names out of JSON items, separated tags, the parts of a dropped file's path, a
// review's blocking findings, a project's scripts and check commands, frequent peer link
// resets, failed holdout scenarios. Every list keeps input order and is empty when nothing
// qualifies.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/factory/item.hpp"
#include "util/json/value.hpp"

namespace wendro {

// The string member `key` of each object item of a JSON array (label "name"s of an issue,
// the "question"s of an ask-the-user call, the "accountName"s of an account listing),
// unchanged; items without it, or with another type there, are left out.
std::vector<std::string> json_item_texts(const json::Value& items, std::string_view key);

// The pieces between separators, trimmed of white space; empty pieces left out.
std::vector<std::string> split_trimmed(std::string_view text, char separator);

// The segments of a relative path split at "/" and "\", without empty, "." and ".." segments
// (dropped, not resolved), each passed through `clean`.
std::vector<std::string> dropped_file_segments(std::string_view path,
                                               const std::function<std::string(std::string_view)>& clean);

// "- {file}: {text}" (or "- {text}" when it names no file) for each finding of severity p1.
std::vector<std::string> finding_lines(std::span<const FactoryFinding> findings);

// The names of a package.json "scripts" object, in key order, without the package manager's
// placeholder test script (a string command containing "no test specified").
std::vector<std::string> package_script_names(const json::Value& scripts);

// "{prefix} {name}" for each of typecheck, type-check, lint and build (in this order) that is
// among the script names.
std::vector<std::string> script_check_commands(std::string_view run_prefix, std::span<const std::string> names);

// "{name} ({count}x)" for each peer whose link was reset more than twice.
std::vector<std::string> frequent_link_resets(std::span<const std::pair<std::string, std::uint64_t>> resets);

struct ScenarioOutcome {
  std::string name;
  bool passed = false;
};
// The names of the holdout scenarios that did not pass.
std::vector<std::string> failed_scenario_names(std::span<const ScenarioOutcome> outcomes);

}  // namespace wendro
