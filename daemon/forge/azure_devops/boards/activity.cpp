/*
 * Collects the work item changes a user made in a time window, one organisation after the other. A
 * WIQL search gives candidate ids, a batch request turns them into work items and revision
 * numbers, and the updates of each item are then read and narrowed to the user and window. The
 * search is deliberately coarser than the window, so the last step decides what is reported.
 * Requests run one at a time, and the first failure ends the whole read without a partial result.
 */
#include "daemon/forge/azure_devops/boards/activity.hpp"

#include <algorithm>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "daemon/forge/azure_devops/pipelines/builds.hpp"
#include "daemon/forge/azure_devops/boards/history.hpp"
#include "daemon/forge/azure_devops/api/item_readers.hpp"
#include "daemon/forge/azure_devops/api/readers.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {
namespace {

// Used twice per organisation: as "$top" in the search and as the limit when its ids are read.
constexpr std::size_t kActivityItems = 60;
// Ids per work item request. With 60 items at most, one request covers them; the batch loop
// matters once the item cap exceeds 200.
constexpr std::size_t kActivityBatch = 200;

const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const json::Value* m = v.find(key);
  return m && !m->is_null() ? m : nullptr;
}

// Field names matched exactly. The set holds views of string literals, which live as long as the
// program; a name built at run time would not.
const std::set<std::string_view> kIgnored{
    "System.Id", "System.Rev", "System.Watermark", "System.AuthorizedDate", "System.AuthorizedAs", "System.RevisedDate",
    "System.ChangedDate", "System.ChangedBy", "System.CreatedDate", "System.CreatedBy", "System.PersonId", "System.TeamProject",
    "System.NodeName", "System.AreaId", "System.IterationId", "System.WorkItemType", "System.History", "System.Parent",
    "System.CommentCount", "System.BoardColumnDone", "Microsoft.VSTS.Common.StateChangeDate", "Microsoft.VSTS.Common.ActivatedDate",
    "Microsoft.VSTS.Common.ActivatedBy", "Microsoft.VSTS.Common.ResolvedDate", "Microsoft.VSTS.Common.ResolvedBy",
    "Microsoft.VSTS.Common.ClosedDate", "Microsoft.VSTS.Common.ClosedBy", "Microsoft.VSTS.Common.StackRank",
    "Microsoft.VSTS.Common.BacklogPriority"};

// Must cover what parse_ado_work_item reads, since fields not asked for are not returned. Leaving
// out the project or one of the two dates would make that parser skip every item. "System.Rev" is
// here for parse_ado_rev_map.
constexpr std::string_view kFields =
    "System.Id,System.Title,System.State,System.WorkItemType,System.AssignedTo,System.TeamProject,System.CreatedDate,"
    "System.ChangedDate,System.Tags,System.IterationPath,System.Parent,Microsoft.VSTS.Common.Priority,"
    "Microsoft.VSTS.Scheduling.RemainingWork,System.Rev";

}  // namespace

// Rejects exact names first, then whole families by prefix: "System.AreaLevel" covers
// "System.AreaLevel1" and the deeper levels. A field not listed is shown, so custom fields appear
// by default.
bool ado_activity_field_shown(std::string_view name) {
  if (kIgnored.count(name)) return false;
  for (std::string_view n : {"Microsoft.VSTS.Scheduling.OriginalEstimate", "Microsoft.VSTS.Scheduling.CompletedWork",
                             "Microsoft.VSTS.Scheduling.RemainingWork"})
    if (name == n) return false;
  for (std::string_view p : {"WEF_", "System.AreaLevel", "System.IterationLevel", "System.ExternalLinkCount", "System.HyperLinkCount",
                             "System.AttachedFileCount", "System.RelatedLinkCount", "System.RemoteLinkCount"})
    if (name.starts_with(p)) return false;
  return true;
}

std::vector<AzureDevopsWorkItemChange> parse_ado_work_item_activity(const json::Value& updates, const AzureDevopsIdentity& identity,
                                                                     Timestamp since, Timestamp until) {
  auto out = read_work_item_changes(ado_array_member(updates, "value"), identity, since, until);
  // Stable, so changes with the same time, such as several fields of one update, keep the order in
  // which they were read.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  return out;
}

// "EVER" matches items the user changed at some time, and the date condition looks at the item's
// latest change, whoever made it. A hit therefore does not prove a change by the user inside the
// window.
std::string wiql_activity_query(Timestamp from) {
  // The query holds a date without a time, and one day is taken off as margin. A window starting
  // on 1 March at 10:00 UTC searches from the last day of February.
  const std::time_t day_before = static_cast<std::time_t>(from.unix_ms() / 1000 - 86400);
  std::tm utc{};
  gmtime_r(&day_before, &utc);
  return fmt::format(
      "SELECT [System.Id] FROM WorkItems WHERE EVER [System.ChangedBy] = @Me AND [System.ChangedDate] >= '{:04}-{:02}-{:02}' ORDER BY "
      "[System.ChangedDate] DESC",
      utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
}

std::map<std::uint64_t, std::uint64_t> parse_ado_rev_map(const json::Value& reply) {
  std::map<std::uint64_t, std::uint64_t> out;
  for (const json::Value* item : ado_value_items(reply)) {
    const json::Value* id = member(*item, "id");
    if (!id || !id->is_unsigned()) continue;
    const json::Value* fields = member(*item, "fields");
    const json::Value* rev = fields ? member(*fields, "System.Rev") : nullptr;
    // Falls back to the revision beside "fields" when the field is missing or not unsigned. An
    // item with neither gets no entry, which the caller reads as revision 0.
    if (!rev || !rev->is_unsigned()) rev = member(*item, "rev");
    if (rev && rev->is_unsigned()) out[id->as_unsigned()] = rev->as_unsigned();
  }
  return out;
}

ForgeResult<std::vector<AzureDevopsWorkItemActivity>> read_account_activity(
    AzureDevopsClient& client, const std::map<std::string, AzureDevopsIdentity>& identities, std::string_view base_url,
    Timestamp from, Timestamp to) {
  // Without an identity there is nobody to match changes against, so this is an error and not an
  // empty activity list.
  if (identities.empty()) return forge_fail(Error("the account has not been polled yet, so who it is is not known"));
  std::vector<AzureDevopsWorkItemActivity> out;
  for (const auto& [org, identity] : identities) {  // std::map: byte order of the names
    const std::string encoded = percent_encode_into(org);
    json::Object body{json::Member{"query", json::Value(wiql_activity_query(from))}};
    auto found = azure_devops_send(client, "POST", fmt::format("/{}/_apis/wit/wiql?$top={}", encoded, kActivityItems), json::Value(std::move(body)));
    if (!found) return std::unexpected(std::move(found.error()).context(fmt::format("{}: could not search the changed work items", org)));
    const auto ids = parse_ado_wiql_ids(*found, kActivityItems);
    // Joins the ids of one batch with commas, as in "12,15,31". No ids means no round and no
    // request.
    for (std::size_t start = 0; start < ids.size(); start += kActivityBatch) {
      std::string list;
      for (std::size_t i = start; i < ids.size() && i < start + kActivityBatch; ++i) list += (list.empty() ? "" : ",") + std::to_string(ids[i]);
      // "errorPolicy=omit" keeps one unreadable item from failing the whole batch. Its place in
      // the reply may be null, which both readers below skip.
      auto batch = azure_devops_get(client, fmt::format("/{}/_apis/wit/workitems?ids={}&fields={}&errorPolicy=omit", encoded, list, kFields));
      if (!batch) return std::unexpected(std::move(batch.error()));
      const auto revs = parse_ado_rev_map(*batch);
      for (auto& item : parse_ado_work_item_list(*batch, org, base_url)) {
        const auto rev = revs.count(item.id) ? revs.at(item.id) : 0;
        // Aims at the newest page of 200 updates. Revision 450 skips 250, while 200 or less skips
        // nothing; the comparison keeps the unsigned subtraction from wrapping below zero.
        const std::uint64_t skip = rev >= 200 ? rev - 200 : 0;
        auto updates = azure_devops_get(client, project_api_prefix(org, item.project) +
                                                    fmt::format("/_apis/wit/workItems/{}/updates?$top=200&$skip={}&api-version=7.1", item.id, skip));
        if (!updates)
          return std::unexpected(std::move(updates.error()).context(fmt::format("{}: could not read the history of #{}", org, item.id)));
        auto changes = parse_ado_work_item_activity(*updates, identity, from, to);
        // Items without a change in the window are left out. The item is moved only here, after
        // its id and project have served the request and the error text.
        if (!changes.empty()) out.push_back(AzureDevopsWorkItemActivity{std::move(item), std::move(changes)});
      }
    }
  }
  return out;
}

}  // namespace wendro::forge
