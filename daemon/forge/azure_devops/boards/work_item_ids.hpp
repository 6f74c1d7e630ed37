#pragma once
// The small operations around work item replies: the ids of a list reply, the titles of a
// batch read, parent titles filled in from such a map, the parents a list still lacks, and
// whether an iteration path is one the user's sprints select. None of them fails.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/azure_devops/azure_devops_snapshot.hpp"
#include "util/json/value.hpp"

namespace wendro::forge {

// The text "id" of each "value" element, in order; other elements skipped.
std::vector<std::string> parse_ado_value_ids(const json::Value& reply);
// Id -> "fields" > "System.Title" of each "value" element; a later element wins.
std::map<std::uint64_t, std::string> parse_ado_title_map(const json::Value& reply);
// Every item's `parent_title` becomes its parent's title in `titles`, or none.
void fill_parent_titles(std::vector<AzureDevopsWorkItem>& items, const std::map<std::uint64_t, std::string>& titles);
// The distinct parent ids that are no item's own id, ascending.
std::vector<std::uint64_t> missing_parent_ids(const std::vector<AzureDevopsWorkItem>& items);
// The path, lower-cased, is in `first` (when given and not empty) or in `second`; both hold
// lower-cased paths.
bool sprint_path_selected(std::string_view path, const std::set<std::string>* first, const std::set<std::string>& second);

}  // namespace wendro::forge
