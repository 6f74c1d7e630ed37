// The work lists of an Azure DevOps account's snapshot (daemon/forge/azure_devops/poll/assembly.hpp): assigned
// work items with their parents' titles, the sprints current today, the sprint work items and
// the work item types, each in its order and cut to its cap.
#include "daemon/forge/azure_devops/poll/assembly.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "daemon/forge/azure_devops/boards/sprints.hpp"
#include "util/text/ascii.hpp"
#include "util/text/case_map.hpp"

namespace wendro::forge {

namespace {

// Newest change first, equal times by the greater id. Items equal in both, such as one id used in
// two organisations, keep their incoming order because the callers sort stably.
bool newer_item(const AzureDevopsWorkItem& a, const AzureDevopsWorkItem& b) {
  if (a.changed_at != b.changed_at) return a.changed_at > b.changed_at;
  return a.id > b.id;
}

template <class T>
void cut(std::vector<T>& list, std::size_t cap) {
  if (list.size() > cap) list.resize(cap);
}

}  // namespace

// Rebuilds the snapshot's work lists from the cache, which stays unchanged. Each list is cleared
// before it is filled, so a repeated call on the same snapshot does not add entries twice.
void assemble_azure_devops_work_lists(const AzureDevopsAccountCache& cache, AzureDevopsSnapshot& snapshot, std::tm today) {
  // 5. Assigned work items, their parents' titles from the sprint items of their organisation.
  std::map<std::pair<std::string, std::uint64_t>, const std::string*> sprint_titles;
  // The keys hold the organisation in lower case, so a parent is found even when the two lists
  // spell it differently. The values point at titles inside the cache, which must not change while
  // this map is in use. For a repeated key, emplace keeps the first title.
  for (const auto& [org, list] : cache.sprint_items)
    for (const auto& w : list.items) sprint_titles.emplace(std::pair{text::ascii_lower(w.org), w.id}, &w.title);
  snapshot.work_items.clear();
  for (const auto& [org, items] : cache.work_items) snapshot.work_items.insert(snapshot.work_items.end(), items.begin(), items.end());
  // The sort has to come before the cut: that way the items dropped at the cap are those changed
  // longest ago.
  std::stable_sort(snapshot.work_items.begin(), snapshot.work_items.end(), newer_item);
  cut(snapshot.work_items, kAdoSnapshotWorkItems);
  for (auto& w : snapshot.work_items) {
    if (!w.parent_id) continue;
    auto found = sprint_titles.find({text::ascii_lower(w.org), *w.parent_id});
    // A parent that is not among the sprint items clears the title, so no title from an earlier
    // pass survives.
    w.parent_title = found == sprint_titles.end() ? std::nullopt : std::optional<std::string>(*found->second);
  }
  snapshot.organizations = cache.organizations;

  // 6. The sprints current today.
  auto by_project = [](const auto& a, const auto& b) {
    // Returns an empty optional when organisation and project both match regardless of case. The
    // caller then goes on to its own keys: start and path for sprints, name for types.
    const std::string ao = text::unicode_lower(a.org), bo = text::unicode_lower(b.org);
    if (ao != bo) return std::optional<bool>(ao < bo);
    const std::string ap = text::unicode_lower(a.project), bp = text::unicode_lower(b.project);
    if (ap != bp) return std::optional<bool>(ap < bp);
    return std::optional<bool>();
  };
  snapshot.sprints.clear();
  // Follows the list of organisations, so cached sprints of an organisation no longer listed stay
  // out.
  for (const auto& org : cache.organizations) {
    auto current = current_sprints(cache, org, today);
    snapshot.sprints.insert(snapshot.sprints.end(), current.begin(), current.end());
  }
  std::stable_sort(snapshot.sprints.begin(), snapshot.sprints.end(), [&](const AzureDevopsSprint& a, const AzureDevopsSprint& b) {
    if (auto order = by_project(a, b)) return *order;
    if (a.start_at != b.start_at) return a.start_at < b.start_at;
    return a.path < b.path;
  });

  // 7. Sprint work items.
  snapshot.sprint_items.clear();
  for (const auto& [org, list] : cache.sprint_items)
    snapshot.sprint_items.insert(snapshot.sprint_items.end(), list.items.begin(), list.items.end());
  // The same order and cut as for the assigned items, with a cap of its own.
  std::stable_sort(snapshot.sprint_items.begin(), snapshot.sprint_items.end(), newer_item);
  cut(snapshot.sprint_items, kAdoSnapshotSprintItems);

  // 8. Work item types.
  snapshot.work_item_types.clear();
  for (const auto& [key, list] : cache.work_item_types)
    snapshot.work_item_types.insert(snapshot.work_item_types.end(), list.items.begin(), list.items.end());
  std::stable_sort(snapshot.work_item_types.begin(), snapshot.work_item_types.end(),
                   [&](const AzureDevopsWorkItemType& a, const AzureDevopsWorkItemType& b) {
                     if (auto order = by_project(a, b)) return *order;
                     return a.name < b.name;
                   });
}

}  // namespace wendro::forge
