/*
 * Reads one account from Azure DevOps into its cache and reports what was read. The order is
 * fixed, because the organisations found first decide which projects, pull requests, builds, work
 * items and sprints are asked for. Results go into the cache as they arrive, so a round that stops
 * early leaves its finished parts there. Throttling ends the pull request and work item steps at
 * once, while many other failures are only noted so that one unreadable project does not hide the
 * rest.
 */
#include "daemon/forge/azure_devops/poll/refresh.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/forge/azure_devops/poll/build_report.hpp"
#include "daemon/forge/azure_devops/pipelines/builds.hpp"
#include "daemon/forge/azure_devops/poll/discovery.hpp"
#include "daemon/forge/azure_devops/api/names.hpp"
#include "daemon/forge/azure_devops/api/readers.hpp"
#include "daemon/forge/azure_devops/boards/sprints.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {
namespace {

const log::Log& service_log() {
  static const log::Log l("wendro_daemon::azure_devops::service");
  return l;
}

bool throttled(const ForgeError& e) { return e.as<AzureDevopsThrottled>() != nullptr; }

// 0 means the error carries no HTTP status, so comparisons with real codes simply fail.
std::uint16_t status_of(const ForgeError& e) {
  const auto* s = e.as<AzureDevopsStatusError>();
  return s ? s->status : 0;
}

// A time that was never set is not fresh. The age is cut to whole seconds, so with a limit of 600
// s an entry is fresh at 599.9 s and stale at 600 s.
bool fresh(const std::optional<AdoClock::time_point>& at, std::chrono::seconds age) {
  return at && std::chrono::duration_cast<std::chrono::seconds>(wendro::Clock::real().now_steady() - *at) < age;
}

bool contains_ignore_ascii_case(const std::vector<std::string>& list, std::string_view text) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return text::iequals_ascii(e, text); });
}

// "org/project" gives "org". A key without a slash is returned whole.
std::string org_of(std::string_view key) { return std::string(key.substr(0, key.find('/'))); }

// The project's path prefix, or the build's failure for a malformed key.
Result<std::string> project_prefix_of(std::string_view key) {
  auto parts = parse_project_key(key);
  if (!parts) return std::unexpected(std::move(parts.error()));
  return project_api_prefix(parts->first, parts->second);
}

// Copies the items of all keys into one list, so later changes to the cache do not reach it.
template <class T>
std::vector<T> all_items(const std::map<std::string, AdoTimedList<T>>& cache) {
  std::vector<T> out;
  for (const auto& [key, list] : cache) out.insert(out.end(), list.items.begin(), list.items.end());
  return out;
}

// The server returns only the fields named here, so one that the work item parser is to read has
// to be on this list.
constexpr std::string_view kWorkItemFields =
    "System.Id,System.Title,System.State,System.WorkItemType,System.AssignedTo,System.TeamProject,System.CreatedDate,"
    "System.ChangedDate,System.Tags,System.IterationPath,System.Parent,Microsoft.VSTS.Common.Priority,"
    "Microsoft.VSTS.Scheduling.RemainingWork";

// The server resolves @Me to the identity that signed in. The latest change comes first, so a cut
// at the limit drops the items that have been quiet longest.
constexpr std::string_view kAssignedWiql =
    "SELECT [System.Id] FROM WorkItems WHERE [System.AssignedTo] = @Me AND [System.State] NOT IN ('Closed', 'Done', "
    "'Removed', 'Resolved', 'Completed') ORDER BY [System.ChangedDate] DESC";

}  // namespace

// Decides whether the poll backs off as for a refused credential. Besides 401, a 203 counts,
// because Azure DevOps can answer a bad token with its sign-in page under that status. A 403 does
// not count.
bool credential_rejection(const ForgeError& error) {
  const auto status = status_of(error);
  if (status == 401 || status == 203) return true;
  if (!std::holds_alternative<std::monostate>(error.kind())) return false;
  // A failed az sign-in: its own text, not a context added around it.
  const auto chain = error.chain();
  return !chain.empty() && is_az_login_error(chain.back());
}

// Reads page by page; the flag is true when the page limit ended the reading. With pages of 100, a
// list of 250 takes three requests, and the third, with 50 entries, ends it. A list that exactly
// fills the last permitted page is reported as cut too.
ForgeResult<std::pair<std::vector<AzureDevopsPull>, bool>> list_active_pull_requests(AzureDevopsClient& client,
                                                                                      std::string_view prefix,
                                                                                      std::string_view org) {
  std::vector<AzureDevopsPull> pulls;
  for (std::size_t page = 0; page < kAdoPullPages; ++page) {
    const std::string path = fmt::format("{}/_apis/git/pullrequests?searchCriteria.status=active&$top={}&$skip={}", prefix,
                                         kAdoPullPage, kAdoPullPage * page);
    auto reply = azure_devops_get(client, path);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // Counts the raw entries, not the parsed ones: an entry the parser leaves out must not make a
    // full page look like the last.
    const std::size_t n = ado_value_items(*reply).size();
    auto read = parse_ado_pull_request_list(*reply, org, client.base_url);
    pulls.insert(pulls.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    if (n < kAdoPullPage) return std::pair{std::move(pulls), false};
  }
  return std::pair{std::move(pulls), true};
}

// Takes two stages, as a WIQL query yields only ids: first the ids, then their fields in batches.
// No ids means no second request and an empty list.
ForgeResult<std::pair<std::vector<AzureDevopsWorkItem>, bool>> query_azure_devops_work_items(AzureDevopsClient& client,
                                                                                             std::string_view org,
                                                                                             std::string_view wiql,
                                                                                             std::size_t limit) {
  json::Object body;
  body.emplace_back("query", json::Value(std::string(wiql)));
  const std::string encoded = percent_encode_into(org);
  // Asks for one id more than wanted to learn whether the list was cut. With a limit of 200, a
  // 201st id sets the flag and is then dropped.
  auto answer = azure_devops_send(client, "POST", fmt::format("/{}/_apis/wit/wiql?$top={}", encoded, limit + 1),
                                  json::Value(std::move(body)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto ids = parse_ado_wiql_ids(*answer, limit + 1);
  const bool cut = ids.size() > limit;
  if (cut) ids.resize(limit);
  std::vector<AzureDevopsWorkItem> items;
  for (std::size_t start = 0; start < ids.size(); start += kAdoWorkItemBatch) {
    std::string list;
    // With batches of 200, 450 ids are fetched as 200, 200 and 50. errorPolicy=omit leaves out
    // items that cannot be read instead of failing the batch, so fewer items than ids may come
    // back.
    for (std::size_t i = start; i < ids.size() && i < start + kAdoWorkItemBatch; ++i) list += (list.empty() ? "" : ",") + std::to_string(ids[i]);
    auto batch = azure_devops_get(client, fmt::format("/{}/_apis/wit/workitems?ids={}&fields={}&errorPolicy=omit", encoded,
                                                      list, kWorkItemFields));
    if (!batch) return std::unexpected(std::move(batch.error()));
    auto read = parse_ado_work_item_list(*batch, org, client.base_url);
    items.insert(items.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
  }
  return std::pair{std::move(items), cut};
}

ForgeResult<SnapshotRefreshReport> build_azure_devops_snapshot(AzureDevopsClient& client,
                                                                 const AzureDevopsAccountConfig& account,
                                                                 AzureDevopsAccountCache& cache) {
  SnapshotRefreshReport report;
  // 1. An az sign-in gets its token once up front.
  if (std::holds_alternative<AzureDevopsAzSignIn>(client.auth))
    if (auto header = azure_devops_auth_header(client); !header) return forge_fail(std::move(header.error()));

  // 2 and 3. Organisations, their repositories, and who the credential is in each.
  if (auto discovered = discover_azure_devops_organizations(client, account, cache, report); !discovered)
    return std::unexpected(std::move(discovered.error()));

  // 4. Projects of the active repositories, and the cache entries that no longer belong.
  std::vector<std::string> projects;
  for (const auto& r : cache.repositories)
    if (!r.disabled && !contains_ignore_ascii_case(account.hidden, r.key)) projects.push_back(r.org + "/" + r.project);
  // Sorted in lower case so that keys differing only in case become neighbours, which std::unique
  // needs: "Org/App" and "org/app" end up as one project.
  std::sort(projects.begin(), projects.end(),
            [](const std::string& a, const std::string& b) { return text::ascii_lower(a) < text::ascii_lower(b); });
  projects.erase(std::unique(projects.begin(), projects.end(), [](const std::string& a, const std::string& b) { return text::iequals_ascii(a, b); }),
                 projects.end());
  auto listed_org = [&](std::string_view k) { return contains_ignore_ascii_case(cache.organizations, k); };
  auto listed_project = [&](std::string_view k) { return contains_ignore_ascii_case(projects, k); };
  // Pull requests are cached under an organisation or under a project, depending on which list
  // could be read, so either kind of key keeps its entry. Builds are keyed by project and work
  // items by organisation.
  std::erase_if(cache.pulls, [&](const auto& e) { return !listed_org(e.first) && !listed_project(e.first); });
  std::erase_if(cache.builds, [&](const auto& e) { return !listed_project(e.first); });
  std::erase_if(cache.work_items, [&](const auto& e) { return !listed_org(e.first); });
  // What step 4 leaves for the activity test: every cached pull request and build.
  const std::vector<AzureDevopsPull> pulls_before = all_items(cache.pulls);
  const std::vector<AzureDevopsBuild> builds_before = all_items(cache.builds);

  // 5. Pull requests.
  for (const auto& org : cache.organizations) {
    // A refusal seen in an earlier round is remembered, which saves a request that is expected to
    // fail again.
    bool per_project = cache.org_wide_refused.count(org) > 0;
    if (!per_project) {
      auto list = list_active_pull_requests(client, "/" + percent_encode_into(org), org);
      if (list) {
        report.reached = true;
        if (list->second) report.notes.push_back(pull_list_cut_notice(org));
        cache.pulls[org] = {std::move(list->first), wendro::Clock::real().now_steady()};
        report.pull_keys.insert(org);
        report.pull_orgs_read.insert(org);
        continue;
      }
      if (throttled(list.error())) return std::unexpected(std::move(list.error()));
      const auto status = status_of(list.error());
      // Only 400 and 404 lead to reading per project. After another failure the organisation keeps
      // its cached list but is not counted as read in this round.
      if (status != 400 && status != 404) {
        record_build_problem(report, org + ": pull requests", list.error());
        continue;
      }
      service_log().debug("org-wide pull request list refused, reading per project", {log::kv("org", org)});
      cache.org_wide_refused.insert(org);
      // The organisation's own entry has to go, or its pull requests would appear a second time
      // beside those of its projects.
      cache.pulls.erase(org);
    }
    bool every_project_known = true;
    for (const auto& key : projects) {
      if (org_of(key) != org) continue;
      auto cached = cache.pulls.find(key);
      // A quiet project keeps its cached list until that is kAdoQuietProjectAge old; one without a
      // cached list is always read. A skipped project still counts as known.
      if (!is_project_active(key, account.pinned, pulls_before, builds_before) && cached != cache.pulls.end() &&
          fresh(cached->second.at, kAdoQuietProjectAge))
        continue;
      auto prefix = project_prefix_of(key);
      if (!prefix) return forge_fail(prefix.error());
      auto list = list_active_pull_requests(client, *prefix, org);
      if (list) {
        report.reached = true;
        if (list->second) report.notes.push_back(pull_list_cut_notice(key));
        cache.pulls[key] = {std::move(list->first), wendro::Clock::real().now_steady()};
        report.pull_keys.insert(key);
        continue;
      }
      const auto status = status_of(list.error());
      // Unlike in the organisation-wide case, a refused credential ends the round here. Other
      // failures drop the project's list and keep the organisation out of `pull_orgs_read`, since
      // its pull requests are then only partly known.
      if (throttled(list.error()) || status == 401 || status == 203) return std::unexpected(std::move(list.error()));
      service_log().debug("project pull requests unreadable", {log::kv("project", key), log::kv("error", list.error().to_string())});
      cache.pulls.erase(key);
      every_project_known = false;
    }
    if (every_project_known) report.pull_orgs_read.insert(org);
  }

  // 6. Builds, their activity test over the pull requests step 5 left.
  const std::vector<AzureDevopsPull> pulls_after = all_items(cache.pulls);
  for (const auto& key : projects) {
    auto cached = cache.builds.find(key);
    if (!is_project_active(key, account.pinned, pulls_after, builds_before) && cached != cache.builds.end() &&
        fresh(cached->second.at, kAdoQuietProjectAge))
      continue;
    auto prefix = project_prefix_of(key);
    if (!prefix) return forge_fail(prefix.error());
    auto reply = azure_devops_get(client, *prefix + "/_apis/build/builds?$top=50&queryOrder=queueTimeDescending");
    if (reply) {
      report.reached = true;
      const std::string org = org_of(key);
      cache.builds[key] = {parse_ado_build_list(*reply, org, client.base_url), wendro::Clock::real().now_steady()};
      continue;
    }
    // An error handed back ends the round. Otherwise the next project follows, and this one keeps
    // the builds cached earlier.
    if (auto stop = tolerate_unreadable(std::move(reply.error()), key, "builds", report.notes)) return std::unexpected(std::move(*stop));
  }

  // 7. Work items assigned to the user.
  for (const auto& org : cache.organizations) {
    auto items = query_azure_devops_work_items(client, org, kAssignedWiql, kAdoAssignedLimit);
    if (items) {
      report.reached = true;
      cache.work_items[org] = std::move(items->first);
      report.work_item_orgs.insert(org);
      continue;
    }
    // Failures other than throttling leave the organisation's earlier items in the cache and the
    // organisation out of `work_item_orgs`.
    if (throttled(items.error())) return std::unexpected(std::move(items.error()));
    service_log().debug("Azure DevOps work items unreadable", {log::kv("org", org), log::kv("error", items.error().to_string())});
    record_build_problem(report, org + ": work items", items.error());
  }

  // The current sprints and the work item types.
  if (auto sprints = refresh_sprints_and_types(client, projects, cache, report); !sprints) return std::unexpected(std::move(sprints.error()));

  // 8. Finish.
  if (report.credential_error && !report.reached) return std::unexpected(*report.credential_error);
  // A credential error recorded on the way fails the round only when no read succeeded, so one
  // refusing organisation does not put the whole account into back-off. The poll joins the notes
  // into `last_error`, where a repeated text should appear once.
  dedupe_texts(report.notes);
  return report;
}

}  // namespace wendro::forge
