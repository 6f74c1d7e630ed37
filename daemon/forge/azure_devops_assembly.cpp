/*
 * Rebuilds the lists of an account's snapshot from its poll cache, replacing what an earlier run
 * left. The order of the steps matters: builds are gathered first because pull requests take their
 * check states from them, and repositories then take counts, checks and activity from both. The
 * build list is cut to its cap only after that, so the states rest on more builds than are shown.
 * Repository keys are matched without regard to ASCII case, and hidden repositories are left out
 * before anything is counted.
 */
#include "daemon/forge/azure_devops_assembly.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "daemon/forge/azure_devops_sprints.hpp"
#include "util/text/ascii.hpp"
#include "util/text/case_map.hpp"

namespace wendro::forge {

namespace {

// Only ASCII letters are folded: "Web" matches "web", while other letters must be equal byte for
// byte.
bool listed(const std::vector<std::string>& list, std::string_view text) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return text::iequals_ascii(e, text); });
}

// Later queue time first, then the higher id, so that builds queued at the same moment keep a
// fixed order between polls.
bool newer_build(const AzureDevopsBuild& a, const AzureDevopsBuild& b) {
  if (a.queued_at != b.queued_at) return a.queued_at > b.queued_at;
  return a.id > b.id;
}

// Latest change first, then the higher id. Items equal in both keep the cache's order, as the
// callers sort stably.
bool newer_item(const AzureDevopsWorkItem& a, const AzureDevopsWorkItem& b) {
  if (a.changed_at != b.changed_at) return a.changed_at > b.changed_at;
  return a.id > b.id;
}

template <class T>
void cut(std::vector<T>& list, std::size_t cap) {
  // Drops the tail, so a list has to be sorted before it is cut. The size test matters: without it
  // resize would fill a short list up with blank entries.
  if (list.size() > cap) list.resize(cap);
}

}  // namespace

// Counts the first build of each project and definition, so the input has to be newest first.
// Failure outranks pending, and pending outranks success. Say definition 7 failed and its later
// run succeeded while definition 9 is still running: the old failure is skipped and the result is
// Pending. An empty list gives None.
GithubChecks build_check_state(const std::vector<const AzureDevopsBuild*>& newest_first) {
  std::set<std::pair<std::string, std::uint64_t>> seen;
  bool failure = false, pending = false, success = false;
  for (const AzureDevopsBuild* b : newest_first) {
    if (!seen.emplace(text::ascii_lower(b->project), b->definition_id).second) continue;
    // The result is looked at only once a build is completed. A completed build with any other
    // result, such as a cancelled one, counts as a failure.
    if (b->status != "completed") pending = true;
    else if (b->result == "succeeded" || b->result == "partiallySucceeded") success = true;
    else failure = true;
  }
  if (failure) return GithubChecks::Failure;
  if (pending) return GithubChecks::Pending;
  if (success) return GithubChecks::Success;
  return GithubChecks::None;
}

// Snapshot fields without a step here keep their value. `today` is used only to pick the current
// sprints.
void assemble_azure_devops_snapshot(const AzureDevopsAccountConfig& account, const AzureDevopsAccountCache& cache,
                                    AzureDevopsSnapshot& snapshot, std::tm today) {
  // Holds lower-cased keys of cached repositories, so a pull request whose repository is not in
  // the cache is dropped along with those of hidden ones. Builds are tested against the hidden
  // list instead and stay in that case.
  std::unordered_set<std::string> visible;
  for (const auto& r : cache.repositories)
    if (!listed(account.hidden, r.key)) visible.insert(text::ascii_lower(r.key));

  // 1. Builds, newest queued first; builds of hidden repositories go, those of none stay.
  snapshot.builds.clear();
  for (const auto& [key, list] : cache.builds)
    for (const auto& b : list.items)
      if (!b.repo || !listed(account.hidden, *b.repo)) snapshot.builds.push_back(b);
  std::stable_sort(snapshot.builds.begin(), snapshot.builds.end(), newer_build);
  std::unordered_map<std::string, std::vector<const AzureDevopsBuild*>> builds_of_repo;  // lower-cased repository
  // The pointers lead into snapshot.builds, so that list must not be sorted or cut until step 3 is
  // done with them. Walking the sorted list also leaves each repository's builds newest first, as
  // build_check_state needs.
  for (const auto& b : snapshot.builds)
    if (b.repo) builds_of_repo[text::ascii_lower(*b.repo)].push_back(&b);

  // 2. Pull requests of visible repositories, each once (a list may be cached under the
  // organisation and under the project), with the check state of their builds.
  snapshot.pulls.clear();
  std::set<std::pair<std::string, std::uint64_t>> kept;
  for (const auto& [key, list] : cache.pulls)
    for (const auto& p : list.items) {
      std::string repo = text::ascii_lower(p.repo);
      // A second copy of a pull request fails the emplace, so the first one met in the cache wins.
      if (!visible.contains(repo) || !kept.emplace(repo, p.id).second) continue;
      AzureDevopsPull pull = p;
      std::vector<const AzureDevopsBuild*> own;
      if (auto it = builds_of_repo.find(repo); it != builds_of_repo.end())
        for (const AzureDevopsBuild* b : it->second)
          if (b->pull_id == p.id) own.push_back(b);
      pull.checks = build_check_state(own);
      snapshot.pulls.push_back(std::move(pull));
    }
  std::stable_sort(snapshot.pulls.begin(), snapshot.pulls.end(), [](const AzureDevopsPull& a, const AzureDevopsPull& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.id > b.id;
  });

  // 3. Visible repositories with their open pull requests, default branch checks and activity.
  std::unordered_map<std::string, std::vector<const AzureDevopsPull*>> pulls_of_repo;
  // These pointers rely on snapshot.pulls staying untouched from here on.
  for (const auto& p : snapshot.pulls) pulls_of_repo[text::ascii_lower(p.repo)].push_back(&p);
  snapshot.repos.clear();
  for (const auto& r : cache.repositories) {
    const std::string key = text::ascii_lower(r.key);
    if (!visible.contains(key)) continue;
    AzureDevopsRepo repo = r;
    const auto pulls = pulls_of_repo.find(key);
    const auto builds = builds_of_repo.find(key);
    // Counted after duplicates were removed: pull request 12 cached under both the organisation
    // and the project adds one, not two.
    repo.open_pulls = pulls == pulls_of_repo.end() ? 0 : pulls->second.size();
    repo.default_checks = GithubChecks::None;
    if (r.default_branch && builds != builds_of_repo.end()) {
      // Builds carry the full ref, so the default branch "main" is compared as "refs/heads/main".
      // A build of a pull request's merge ref does not match and leaves the default branch checks
      // alone.
      const std::string ref = "refs/heads/" + *r.default_branch;
      std::vector<const AzureDevopsBuild*> on_default;
      for (const AzureDevopsBuild* b : builds->second)
        if (b->source_branch == ref) on_default.push_back(b);
      repo.default_checks = build_check_state(on_default);
    }
    // Activity is worked out afresh as the latest build queue time or pull request creation time.
    // With a build queued at 10:00 and a pull request opened at 11:00 it is 11:00; with neither it
    // stays empty.
    repo.last_activity.reset();
    auto later = [&](const Timestamp& t) {
      if (!repo.last_activity || t > *repo.last_activity) repo.last_activity = t;
    };
    if (builds != builds_of_repo.end())
      for (const AzureDevopsBuild* b : builds->second) later(b->queued_at);
    if (pulls != pulls_of_repo.end())
      for (const AzureDevopsPull* p : pulls->second) later(p->created_at);
    snapshot.repos.push_back(std::move(repo));
  }
  // Lower-cased once per repository and not in every comparison. The map owns its key strings
  // because the sort moves the repositories about, and at() finds each key since all were entered
  // here.
  std::unordered_map<std::string, std::string> sort_key;
  for (const auto& r : snapshot.repos) sort_key.emplace(r.key, text::unicode_lower(r.key));
  std::stable_sort(snapshot.repos.begin(), snapshot.repos.end(), [&](const AzureDevopsRepo& a, const AzureDevopsRepo& b) {
    // Pinned repositories lead even without activity; then come those with activity, latest first,
    // and the name settles the rest.
    const bool pa = listed(account.pinned, a.key), pb = listed(account.pinned, b.key);
    if (pa != pb) return pa;
    if (a.last_activity.has_value() != b.last_activity.has_value()) return a.last_activity.has_value();
    // The line above leaves either both values present or both absent, so testing one is enough to
    // read the other.
    if (a.last_activity && *a.last_activity != *b.last_activity) return *a.last_activity > *b.last_activity;
    return sort_key.at(a.key) < sort_key.at(b.key);
  });

  // 4. The builds shown, once the states and activity were taken from all of them.
  cut(snapshot.builds, kAdoSnapshotBuilds);

  // 5. Assigned work items, their parents' titles from the sprint items of their organisation.
  std::map<std::pair<std::string, std::uint64_t>, const std::string*> sprint_titles;
  // The organisation is part of the key because work item ids are unique only within one. The
  // titles are pointers into the cache, which does not change during this call.
  for (const auto& [org, list] : cache.sprint_items)
    for (const auto& w : list.items) sprint_titles.emplace(std::pair{text::ascii_lower(w.org), w.id}, &w.title);
  snapshot.work_items.clear();
  for (const auto& [org, items] : cache.work_items) snapshot.work_items.insert(snapshot.work_items.end(), items.begin(), items.end());
  std::stable_sort(snapshot.work_items.begin(), snapshot.work_items.end(), newer_item);
  cut(snapshot.work_items, kAdoSnapshotWorkItems);
  for (auto& w : snapshot.work_items) {
    if (!w.parent_id) continue;
    // Looked up among all cached sprint items and not the list cut in step 7, so a parent beyond
    // that cap still gives its title. A parent that is not found clears any earlier title.
    auto found = sprint_titles.find({text::ascii_lower(w.org), *w.parent_id});
    w.parent_title = found == sprint_titles.end() ? std::nullopt : std::optional<std::string>(*found->second);
  }
  snapshot.organizations = cache.organizations;

  // 6. The sprints current today.
  auto by_project = [](const auto& a, const auto& b) {
    // An empty result means the same organisation and project, which leaves the order to the
    // caller's own fields. Callers test whether there is a value, so a present false is still a
    // final answer.
    const std::string ao = text::unicode_lower(a.org), bo = text::unicode_lower(b.org);
    if (ao != bo) return std::optional<bool>(ao < bo);
    const std::string ap = text::unicode_lower(a.project), bp = text::unicode_lower(b.project);
    if (ap != bp) return std::optional<bool>(ap < bp);
    return std::optional<bool>();
  };
  snapshot.sprints.clear();
  for (const auto& org : cache.organizations) {
    // Sprints come only from organisations in the current list, whereas steps 7 and 8 take every
    // list in the cache.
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
  std::stable_sort(snapshot.sprint_items.begin(), snapshot.sprint_items.end(), newer_item);
  // The cut follows the sort, so the items dropped are those unchanged for longest.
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

void assemble_azure_devops_snapshot(const AzureDevopsAccountConfig& account, const AzureDevopsAccountCache& cache,
                                    AzureDevopsSnapshot& snapshot) {
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  // The date is taken in UTC: at 00:30 in a zone two hours ahead, the sprints are still those of
  // the day before. gmtime_r writes to the caller's own buffer, so threads do not share one.
  gmtime_r(&now, &today);
  assemble_azure_devops_snapshot(account, cache, snapshot, today);
}

}  // namespace wendro::forge
