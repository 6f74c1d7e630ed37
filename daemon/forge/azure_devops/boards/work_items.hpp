#pragma once
// The work item actions: a comment posted as HTML, a state change and an assignment to the
// credential's own account as JSON Patch documents. Calls block (run them on the blocking pool).

#include <cstdint>
#include <string>
#include <map>
#include <string_view>
#include <vector>

#include "daemon/forge/azure_devops/api/client.hpp"
#include "daemon/forge/azure_devops/api/organizations.hpp"
#include "protocol/azure_devops/azure_devops_actions.hpp"
#include "protocol/azure_devops/azure_devops_detail.hpp"

namespace wendro::forge {

// Trimmed; line feeds as "<br>", carriage returns dropped, & < > " escaped.
std::string work_item_comment_html(std::string_view body);
// The argument checks before anything is sent.
Result<void> check_work_item_action(const AzureDevopsWorkItemAction& action);
std::string_view work_item_action_audit_name(const AzureDevopsWorkItemAction& action);
std::string_view work_item_action_phrase(const AzureDevopsWorkItemAction& action);
// `identity`: who the credential is in the organisation (read only for an assignment).
ForgeResult<std::string> apply_work_item_action(AzureDevopsClient& client, std::string_view org, std::uint64_t id,
                                                const AzureDevopsWorkItemAction& action,
                                                const std::function<ForgeResult<AzureDevopsIdentity>()>& identity);

}  // namespace wendro::forge

namespace wendro::forge {

// The comments of a work item comments reply ("comments"), deleted ones left out.
std::vector<AzureDevopsComment> parse_ado_work_item_comments(const json::Value& reply);
// The work item with its texts, comments, allowed states, linked pull requests and its last
// 200 updates as history.
ForgeResult<AzureDevopsWorkItemDetail> read_work_item_detail(AzureDevopsClient& client, const Uuid& account_id,
                                                             std::string_view base_url, std::string_view org, std::uint64_t id,
                                                             const std::map<std::string, std::string>& repositories);

}  // namespace wendro::forge
