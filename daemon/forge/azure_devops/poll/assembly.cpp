/*
 * Turns one account's cached repositories, builds and pull requests into the ordered lists of its
 * snapshot. Builds are filtered and sorted first, because the checks of pull requests and default
 * branches are read off that newest-first order. Repository counts and activity then come from the
 * finished pull and build lists. The steps hold pointers into the snapshot's own vectors, so
 * builds and pulls must not grow, shrink or be reordered while a later step still reads them. Work
 * items and sprints are filled in by a separate function at the end.
 */
#include "daemon/forge/azure_devops/poll/assembly.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "util/text/ascii.hpp"
#include "util/text/case_map.hpp"

namespace wendro::forge {

namespace {

bool listed(const std::vector<std::string>& list, std::string_view text) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return text::iequals_ascii(e, text); });
}

bool newer_build(const AzureDevopsBuild& a, const AzureDevopsBuild& b) {
  // The higher id breaks a tie in queue time, so the order does not depend on which cache list a
  // build came from.
  if (a.queued_at != b.queued_at) return a.queued_at > b.queued_at;
  return a.id > b.id;
}

template <class T>
void cut(std::vector<T>& list, std::size_t cap) {
  if (list.size() > cap) list.resize(cap);
}

}  // namespace

GithubChecks build_check_state(const std::vector<const AzureDevopsBuild*>& newest_first) {
  std::set<std::pair<std::string, std::uint64_t>> seen;
  bool failure = false, pending = false, success = false;
  for (const AzureDevopsBuild* b : newest_first) {
    // A later run hides the earlier ones of its definition: with runs of definition 7 newest first
    // as succeeded, failed, the second is skipped and the state is Success. A newest run that is
    // still going hides an older failure in the same way and gives Pending.
    if (!seen.emplace(text::ascii_lower(b->project), b->definition_id).second) continue;
    if (b->status != "completed") pending = true;
    else if (b->result == "succeeded" || b->result == "partiallySucceeded") success = true;
    else failure = true;
  }
  if (failure) return GithubChecks::Failure;
  if (pending) return GithubChecks::Pending;
  if (success) return GithubChecks::Success;
  return GithubChecks::None;
}

void assemble_azure_devops_snapshot(const AzureDevopsAccountConfig& account, const AzureDevopsAccountCache& cache,
                                    AzureDevopsSnapshot& snapshot, std::tm today) {
  std::unordered_set<std::string> visible;
  // Holds only repositories the cache knows, so a pull request of an unknown repository is dropped
  // in step 2, while a build of one stays in step 1 unless its name is hidden.
  for (const auto& r : cache.repositories)
    if (!listed(account.hidden, r.key)) visible.insert(text::ascii_lower(r.key));

  // 1. Builds, newest queued first; builds of hidden repositories go, those of none stay.
  snapshot.builds.clear();
  for (const auto& [key, list] : cache.builds)
    for (const auto& b : list.items)
      if (!b.repo || !listed(account.hidden, *b.repo)) snapshot.builds.push_back(b);
  std::stable_sort(snapshot.builds.begin(), snapshot.builds.end(), newer_build);
  // The pointers stay valid because the builds are neither sorted nor resized again until the cut
  // in step 4. Filling in sorted order also keeps each repository's list newest first, as
  // build_check_state needs.
  std::unordered_map<std::string, std::vector<const AzureDevopsBuild*>> builds_of_repo;  // lower-cased repository
  for (const auto& b : snapshot.builds)
    if (b.repo) builds_of_repo[text::ascii_lower(*b.repo)].push_back(&b);

  // 2. Pull requests of visible repositories, each once (a list may be cached under the
  // organisation and under the project), with the check state of their builds.
  snapshot.pulls.clear();
  std::set<std::pair<std::string, std::uint64_t>> kept;
  for (const auto& [key, list] : cache.pulls)
    for (const auto& p : list.items) {
      std::string repo = text::ascii_lower(p.repo);
      // The repository test comes first, so only visible pull requests enter the set. The id is
      // paired with the repository, so equal ids in two repositories are both kept.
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
  // Pointers are taken only now, after the sort, since sorting would leave them pointing at other
  // pull requests. The list is already free of duplicates, so its size can serve as the open
  // count.
  for (const auto& p : snapshot.pulls) pulls_of_repo[text::ascii_lower(p.repo)].push_back(&p);
  snapshot.repos.clear();
  for (const auto& r : cache.repositories) {
    const std::string key = text::ascii_lower(r.key);
    if (!visible.contains(key)) continue;
    AzureDevopsRepo repo = r;
    const auto pulls = pulls_of_repo.find(key);
    const auto builds = builds_of_repo.find(key);
    repo.open_pulls = pulls == pulls_of_repo.end() ? 0 : pulls->second.size();
    repo.default_checks = GithubChecks::None;
    if (r.default_branch && builds != builds_of_repo.end()) {
      // The branch is stored by its short name and builds carry the full ref: "main" is compared
      // as "refs/heads/main", with case significant.
      const std::string ref = "refs/heads/" + *r.default_branch;
      std::vector<const AzureDevopsBuild*> on_default;
      for (const AzureDevopsBuild* b : builds->second)
        if (b->source_branch == ref) on_default.push_back(b);
      repo.default_checks = build_check_state(on_default);
    }
    repo.last_activity.reset();
    // Keeps the latest time over queued builds and created pull requests; with neither, the
    // repository has no activity and sorts after those that have some.
    auto later = [&](const Timestamp& t) {
      if (!repo.last_activity || t > *repo.last_activity) repo.last_activity = t;
    };
    if (builds != builds_of_repo.end())
      for (const AzureDevopsBuild* b : builds->second) later(b->queued_at);
    if (pulls != pulls_of_repo.end())
      for (const AzureDevopsPull* p : pulls->second) later(p->created_at);
    snapshot.repos.push_back(std::move(repo));
  }
  // Names are lowered once here rather than in each comparison. The lookup by at() relies on every
  // repository in the list having been entered under its exact key.
  std::unordered_map<std::string, std::string> sort_key;
  for (const auto& r : snapshot.repos) sort_key.emplace(r.key, text::unicode_lower(r.key));
  std::stable_sort(snapshot.repos.begin(), snapshot.repos.end(), [&](const AzureDevopsRepo& a, const AzureDevopsRepo& b) {
    const bool pa = listed(account.pinned, a.key), pb = listed(account.pinned, b.key);
    if (pa != pb) return pa;
    if (a.last_activity.has_value() != b.last_activity.has_value()) return a.last_activity.has_value();
    if (a.last_activity && *a.last_activity != *b.last_activity) return *a.last_activity > *b.last_activity;
    return sort_key.at(a.key) < sort_key.at(b.key);
  });

  // 4. The builds shown, once the states and activity were taken from all of them.
  cut(snapshot.builds, kAdoSnapshotBuilds);

  // 5 to 8: work items, sprints and work item types.
  assemble_azure_devops_work_lists(cache, snapshot, today);
}

void assemble_azure_devops_snapshot(const AzureDevopsAccountConfig& account, const AzureDevopsAccountCache& cache,
                                    AzureDevopsSnapshot& snapshot) {
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  gmtime_r(&now, &today);
  assemble_azure_devops_snapshot(account, cache, snapshot, today);
}

}  // namespace wendro::forge
