#pragma once
// The work item actions: a comment posted as HTML, a state change and an assignment to the
// credential's own account as JSON Patch documents. Calls block (run them on the blocking pool).

#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/forge/azure_devops_client.hpp"
#include "daemon/forge/azure_devops_organizations.hpp"
#include "protocol/azure_devops/azure_devops_actions.hpp"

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
