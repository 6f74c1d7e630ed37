#pragma once
// What the account's own user did to work items in a time window: per organisation whose
// identity is known, a search for the items they ever changed, then each item's updates read
// into one short line per change of theirs. Calls block (run them on the blocking pool).

#include <map>
#include <string>
#include <vector>

#include "daemon/forge/azure_devops/api/client.hpp"
#include "daemon/forge/azure_devops/api/organizations.hpp"
#include "protocol/azure_devops/azure_devops_detail.hpp"

namespace wendro::forge {

bool ado_activity_field_shown(std::string_view name);
// The changes `identity` made within [since, until), oldest first.
std::vector<AzureDevopsWorkItemChange> parse_ado_work_item_activity(const json::Value& updates, const AzureDevopsIdentity& identity,
                                                                     Timestamp since, Timestamp until);
// Items changed by the user since the day before `from` (UTC).
std::string wiql_activity_query(Timestamp from);
// Work item id to its latest revision.
std::map<std::uint64_t, std::uint64_t> parse_ado_rev_map(const json::Value& reply);

ForgeResult<std::vector<AzureDevopsWorkItemActivity>> read_account_activity(
    AzureDevopsClient& client, const std::map<std::string, AzureDevopsIdentity>& identities, std::string_view base_url,
    Timestamp from, Timestamp to);

}  // namespace wendro::forge
