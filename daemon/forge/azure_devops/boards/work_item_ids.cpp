/*
 * Pulls ids and titles out of Azure DevOps list replies and links work items to their parents'
 * titles. The functions keep no state; a caller first asks which parents are missing, reads their
 * titles, and then fills them in.
 */
#include "daemon/forge/azure_devops/boards/work_item_ids.hpp"

#include <algorithm>

#include "daemon/forge/azure_devops/api/readers.hpp"
#include "util/text/case_map.hpp"

namespace wendro::forge {

std::vector<std::string> parse_ado_value_ids(const json::Value& reply) {
  std::vector<std::string> out;
  for (const json::Value* e : ado_value_items(reply))
    if (auto id = json_str(*e, "id")) out.push_back(std::move(*id));
  return out;
}

std::map<std::uint64_t, std::string> parse_ado_title_map(const json::Value& reply) {
  std::map<std::uint64_t, std::string> out;
  for (const json::Value* e : ado_value_items(reply)) {
    const json::Value* id = e->is_object() ? e->find("id") : nullptr;
    const json::Value* fields = e->is_object() ? e->find("fields") : nullptr;
    auto title = fields ? json_str(*fields, "System.Title") : std::nullopt;
    // An entry needs both an unsigned id and a title; one lacking either is skipped.
    if (id && id->is_unsigned() && title) out.insert_or_assign(id->as_unsigned(), std::move(*title));
  }
  return out;
}

void fill_parent_titles(std::vector<AzureDevopsWorkItem>& items, const std::map<std::uint64_t, std::string>& titles) {
  for (auto& w : items) {
    auto found = w.parent_id ? titles.find(*w.parent_id) : titles.end();
    // Assigning in every case clears a title left from before when the parent is gone or unknown.
    w.parent_title = found != titles.end() ? std::optional<std::string>(found->second) : std::nullopt;
  }
}

std::vector<std::uint64_t> missing_parent_ids(const std::vector<AzureDevopsWorkItem>& items) {
  std::set<std::uint64_t> own;
  for (const auto& w : items) own.insert(w.id);
  // The set removes duplicates and sorts: items 5 (parent 9), 7 (parent 5) and 8 (parent 9) give
  // just 9.
  std::set<std::uint64_t> missing;
  for (const auto& w : items)
    if (w.parent_id && !own.contains(*w.parent_id)) missing.insert(*w.parent_id);
  return {missing.begin(), missing.end()};
}

bool sprint_path_selected(std::string_view path, const std::set<std::string>* first, const std::set<std::string>& second) {
  const std::string lowered = text::unicode_lower(path);
  // A null or empty first set decides nothing, and a miss in it still leaves the second set to
  // match.
  if (first && !first->empty() && first->contains(lowered)) return true;
  return second.contains(lowered);
}

}  // namespace wendro::forge
