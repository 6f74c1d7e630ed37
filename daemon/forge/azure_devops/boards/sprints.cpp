/*
 * Brings a cache of sprints, sprint work items and work item types up to date over blocking
 * requests, in steps that feed one another. Project keys decide which iteration trees are read,
 * the dated nodes of those trees become sprints, the sprints enclosing today form a query for work
 * items, and the projects of those items decide which types are read. Each step first drops cache
 * entries that no longer belong, then skips entries that are still young enough. The steps must
 * keep this order, because each reads what the one before left in the shared cache.
 */
#include "daemon/forge/azure_devops/boards/sprints.hpp"

#include <algorithm>
#include <ctime>
#include <map>

#include <fmt/format.h>

#include "daemon/forge/azure_devops/poll/build_report.hpp"
#include "daemon/forge/azure_devops/api/item_readers.hpp"
#include "daemon/forge/azure_devops/api/readers.hpp"
#include "daemon/forge/azure_devops/boards/work_item_ids.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"
#include "util/text/case_map.hpp"

namespace wendro::forge {
namespace {

const log::Log& service_log() {
  static const log::Log l("wendro_daemon::azure_devops::service");
  return l;
}

// kTreeAge also limits how often the work item types are read, not just the iteration trees.
constexpr auto kTreeAge = std::chrono::seconds(3600);
constexpr auto kSprintItemsAge = std::chrono::seconds(60);
constexpr std::size_t kSprintItemLimit = kAdoSprintItemCap;

// Treats an absent key, a JSON null and a non-object parent alike, so callers need a single null
// check.
const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const json::Value* m = v.find(key);
  return m && !m->is_null() ? m : nullptr;
}

// The steady clock keeps ages right when the wall clock is set. Fractions are cut off, so an entry
// 59.9 seconds old counts as 59 and is still fresh against a limit of 60.
std::int64_t age_secs(AdoClock::time_point at) {
  return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(wendro::Clock::real().now_steady() - at).count());
}

// Depth-first walk in which a parent comes out before its children. A node becomes a sprint only
// when it has both dates, but its children are visited either way, since undated nodes may group
// dated ones. The path grows by a backslash and the child's name: under root "Web", the child
// "Sprint 1" gets the path "Web\Sprint 1". A child without a name is left out with its whole
// subtree, because no path could be built for it.
void walk(const json::Value& node, const std::string& path, std::string_view org, std::string_view project,
          std::vector<AzureDevopsSprint>& out) {
  if (const json::Value* attributes = member(node, "attributes")) {
    auto start = ado_timestamp(*attributes, "startDate");
    auto finish = ado_timestamp(*attributes, "finishDate");
    if (start && finish)
      out.push_back(AzureDevopsSprint{std::string(org), std::string(project), path, json_str(node, "name").value_or(""), *start, *finish});
  }
  if (const json::Value* children = member(node, "children"); children && children->is_array())
    for (const json::Value& child : children->as_array())
      if (auto name = json_str(child, "name")) walk(child, path + "\\" + *name, org, project, out);
}

// Packs a day into one integer whose numeric order is calendar order: 5 March 2024 becomes 2024 *
// 10000 + 3 * 100 + 5 = 20240305.
int date_key(const std::tm& t) { return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday; }

// The UTC calendar day of an instant (floor division, so instants before 1970 keep their day).
int utc_date_key(const Timestamp& at) {
  const std::int64_t ms = at.unix_ms();
  // Plain integer division rounds toward zero, which would move an instant just before 1970 into
  // the next day. For -1 ms the formula gives -((1 + 999) / 1000) = -1 second, still 31 December
  // 1969; for -1000 ms it gives -(1999 / 1000) = -1 as well.
  const std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
  std::tm day{};
  gmtime_r(&secs, &day);
  return date_key(day);
}

std::tm utc_today() {
  const std::time_t now = std::time(nullptr);
  std::tm day{};
  gmtime_r(&now, &day);
  return day;
}

// The work items of the sprints (at most 1000, whether more matched) with their parents'
// titles: those in the list itself, the others read in batches of 200.
ForgeResult<std::pair<std::vector<AzureDevopsWorkItem>, bool>> read_sprint_items(AzureDevopsClient& client, const std::string& org,
                                                                                 const std::vector<AzureDevopsSprint>& sprints) {
  auto items = query_azure_devops_work_items(client, org, wiql_iteration_query(sprints), kSprintItemLimit);
  if (!items) return items;
  std::map<std::uint64_t, std::string> titles;
  // Seeding the map with the list's own titles means a parent that is itself in the list costs no
  // request.
  for (const auto& w : items->first) titles.emplace(w.id, w.title);
  const std::vector<std::uint64_t> missing = missing_parent_ids(items->first);
  for (std::size_t start = 0; start < missing.size(); start += kAdoWorkItemBatch) {
    std::string ids;
    // Builds the comma-separated ids of one batch; the second bound ends a full batch and the
    // first ends the last, shorter one.
    for (std::size_t i = start; i < missing.size() && i < start + kAdoWorkItemBatch; ++i) ids += (ids.empty() ? "" : ",") + std::to_string(missing[i]);
    auto parents = azure_devops_get_optional(client, "/" + percent_encode_into(org) + "/_apis/wit/workitems?ids=" + ids +
                                                         "&fields=System.Id,System.Title&errorPolicy=omit");
    // A failed batch fails the whole read, so a list with only part of its parent titles is never
    // returned. A batch that succeeds without a reply merely leaves its parents untitled.
    if (!parents) return std::unexpected(std::move(parents.error()));
    if (*parents)
      for (auto& [id, title] : parse_ado_title_map(**parents)) titles.insert_or_assign(id, std::move(title));
  }
  fill_parent_titles(items->first, titles);
  return items;
}

std::vector<std::string> sorted_unique(std::vector<std::string> keys) {
  // The order has to ignore ASCII case just as the equality below does: std::unique removes only
  // neighbours, so "Org/App" and "org/app" must end up side by side. Which of the two spellings
  // survives is not fixed, as std::sort is not stable.
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) { return text::ascii_lower(a) < text::ascii_lower(b); });
  keys.erase(std::unique(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) { return text::iequals_ascii(a, b); }),
             keys.end());
  return keys;
}

bool listed(const std::vector<std::string>& keys, std::string_view key) {
  return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return text::iequals_ascii(k, key); });
}

}  // namespace

std::vector<AzureDevopsSprint> parse_ado_sprints(const json::Value& tree, std::string_view org, std::string_view project) {
  std::vector<AzureDevopsSprint> out;
  // The root's name starts every path, so a tree without one yields no sprints.
  if (auto name = json_str(tree, "name")) walk(tree, *name, org, project, out);
  return out;
}

// Works from the cache alone and sends no requests. Paths are compared in Unicode lower case,
// which the cached team paths already have and which the work item paths are given here.
std::vector<AzureDevopsSprint> current_sprints(const AzureDevopsAccountCache& cache, std::string_view org, std::tm today) {
  std::set<std::string> item_paths;
  for (const auto& [o, items] : cache.work_items)
    for (const auto& w : items)
      if (w.iteration_path) item_paths.insert(text::unicode_lower(*w.iteration_path));
  const int now = date_key(today);
  std::vector<AzureDevopsSprint> out;
  for (const auto& [key, list] : cache.iterations) {
    // Cache keys have the form "organisation/project"; the part before the first slash picks the
    // organisation.
    if (!text::iequals_ascii(key.substr(0, key.find('/')), org)) continue;
    auto team = cache.team_iterations.find(key);
    const std::set<std::string>* team_paths = team != cache.team_iterations.end() ? &team->second : nullptr;
    for (const auto& s : list.items) {
      // Both ends are inclusive: a sprint from 20240301 to 20240314 is still current on the 14th,
      // whatever time of day its finish carries.
      if (utc_date_key(s.start_at) > now || utc_date_key(s.finish_at) < now) continue;
      if (sprint_path_selected(s.path, team_paths, item_paths)) out.push_back(s);
    }
  }
  return out;
}

// The list must not be empty, or the query would hold "IN ()"; the refresh below skips
// organisations without current sprints before it gets here.
std::string wiql_iteration_query(const std::vector<AzureDevopsSprint>& sprints) {
  std::string paths;
  for (const auto& s : sprints) {
    std::string quoted;
    // Doubling a single quote keeps it inside the WIQL string literal instead of ending it.
    for (char c : s.path) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    paths += (paths.empty() ? "'" : ", '") + quoted + "'";
  }
  return fmt::format(
      "SELECT [System.Id] FROM WorkItems WHERE [System.IterationPath] IN ({}) AND [System.State] <> 'Removed' ORDER BY "
      "[System.ChangedDate] DESC",
      paths);
}

ForgeResult<void> refresh_sprints_and_types(AzureDevopsClient& client, const std::vector<std::string>& project_keys,
                                            AzureDevopsAccountCache& cache, SnapshotRefreshReport& report) {
  auto throttled = [](const ForgeError& e) { return e.as<AzureDevopsThrottled>() != nullptr; };
  auto note = [&](const std::string& step, const ForgeError& e) { record_build_problem(report, step, e); };
  // 2. Sprint projects.
  std::vector<std::string> projects = project_keys;
  // Projects of the user's work items join the given ones, so a sprint can be found through an
  // assigned item even if its project was not asked for.
  for (const auto& [org, items] : cache.work_items)
    for (const auto& w : items) projects.push_back(w.org + "/" + w.project);
  projects = sorted_unique(std::move(projects));
  // Entries of projects or organisations that have dropped out go first, since current_sprints and
  // the type step iterate over whatever the cache holds.
  std::erase_if(cache.iterations, [&](const auto& e) { return !listed(projects, e.first); });
  std::erase_if(cache.team_iterations, [&](const auto& e) { return !listed(projects, e.first); });
  std::erase_if(cache.sprint_items, [&](const auto& e) { return !listed(cache.organizations, e.first); });

  // 3. Iteration trees and the user's team iterations.
  for (const auto& key : projects) {
    // The timestamp on the tree also stands for the team iterations, which are stored with it and
    // have none of their own.
    if (auto it = cache.iterations.find(key); it != cache.iterations.end() && age_secs(it->second.at) < kTreeAge.count()) continue;
    const auto slash = key.find('/');
    const std::string org = key.substr(0, slash), project = key.substr(slash + 1);
    const std::string prefix = "/" + percent_encode_into(org) + "/" + percent_encode_into(project);
    auto tree = azure_devops_get_optional(client, prefix + "/_apis/wit/classificationnodes/Iterations?$depth=10");
    if (!tree) {
      if (throttled(tree.error())) return std::unexpected(std::move(tree.error()));
      note(key + ": sprints", tree.error());
      // Moving on leaves the previous tree and its old timestamp in place, so earlier sprints stay
      // usable and the next refresh tries again.
      continue;
    }
    std::vector<AzureDevopsSprint> sprints;
    // Without a reply the sprint list stays empty, yet it is stored with a fresh timestamp below,
    // so the project is not asked again until the hour is over.
    if (*tree) {
      report.reached = true;
      sprints = parse_ado_sprints(**tree, org, project);
    }
    auto teams = azure_devops_get_optional(client, "/" + percent_encode_into(org) + "/_apis/projects/" + percent_encode_into(project) +
                                                       "/teams?$mine=true&$top=100");
    if (!teams) return std::unexpected(std::move(teams.error()));
    std::set<std::string> paths;
    const std::vector<std::string> team_ids = *teams ? parse_ado_value_ids(**teams) : std::vector<std::string>{};
    for (const auto& id : team_ids) {
      auto iterations = azure_devops_get_optional(client, prefix + "/" + percent_encode_into(id) + "/_apis/work/teamsettings/iterations");
      if (!iterations) return std::unexpected(std::move(iterations.error()));
      if (*iterations)
        for (const json::Value* i : ado_value_items(**iterations))
          if (auto path = json_str(*i, "path")) paths.insert(text::unicode_lower(*path));
    }
    // Both entries are written only after every read for the project has succeeded, so a tree is
    // never paired with half-read team paths.
    cache.team_iterations[key] = std::move(paths);
    cache.iterations[key] = {std::move(sprints), wendro::Clock::real().now_steady()};
  }

  // 4. Work items of the current sprints (today as a UTC calendar day).
  const std::tm today = utc_today();
  for (const auto& org : cache.organizations) {
    // Current sprints are worked out anew on each refresh, so a change of day takes effect without
    // rereading the trees.
    auto sprints = current_sprints(cache, org, today);
    if (sprints.empty()) {
      // Items of a sprint that has ended must go, or they would still count in the type step.
      cache.sprint_items.erase(org);
      continue;
    }
    if (auto it = cache.sprint_items.find(org); it != cache.sprint_items.end() && age_secs(it->second.at) < kSprintItemsAge.count()) continue;
    auto read = read_sprint_items(client, org, sprints);
    if (!read) {
      if (throttled(read.error())) return std::unexpected(std::move(read.error()));
      service_log().debug("Azure DevOps sprint work items unreadable", {log::kv("org", org), log::kv("error", read.error().to_string())});
      note(org + ": sprint work items", read.error());
      continue;
    }
    report.reached = true;
    if (read->second) report.notes.push_back(sprint_items_cut_notice(org));
    cache.sprint_items[org] = {std::move(read->first), wendro::Clock::real().now_steady()};
  }

  // 5. Work item types of the projects the sprint items belong to.
  std::vector<std::string> type_keys;
  // Covers all cached sprint items, including those kept because they were fresh or because their
  // new read failed.
  for (const auto& [org, list] : cache.sprint_items)
    for (const auto& w : list.items) type_keys.push_back(w.org + "/" + w.project);
  type_keys = sorted_unique(std::move(type_keys));
  std::erase_if(cache.work_item_types, [&](const auto& e) { return !listed(type_keys, e.first); });
  for (const auto& key : type_keys) {
    if (auto it = cache.work_item_types.find(key); it != cache.work_item_types.end() && age_secs(it->second.at) < kTreeAge.count()) continue;
    const auto slash = key.find('/');
    const std::string org = key.substr(0, slash), project = key.substr(slash + 1);
    auto types = azure_devops_get_optional(client, "/" + percent_encode_into(org) + "/" + percent_encode_into(project) + "/_apis/wit/workitemtypes");
    if (!types) {
      if (throttled(types.error())) return std::unexpected(std::move(types.error()));
      note(key + ": work item types", types.error());
      continue;
    }
    // A missing reply is cached as an empty list, which also holds off the next request for an
    // hour.
    cache.work_item_types[key] = {*types ? read_work_item_types(ado_array_member(**types, "value"), org, project) : std::vector<AzureDevopsWorkItemType>{},
                                  wendro::Clock::real().now_steady()};
  }
  return {};
}

}  // namespace wendro::forge
