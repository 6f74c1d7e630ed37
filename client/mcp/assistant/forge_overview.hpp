#pragma once
// The assistant's forge overviews: per GitHub or Azure DevOps account, what the daemon's last
// synchronisation saw, with the pull requests (and work items) in short rows that say which of
// them concern the user.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/azure_devops/azure_devops_snapshot.hpp"
#include "protocol/github/snapshot.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

json::Value github_pull_row(const GithubPull& pull, const std::optional<std::string>& login);
json::Value azure_reviewer_row(const AzureDevopsReviewer& reviewer);
json::Value azure_pull_row(const AzureDevopsPull& pull, const std::vector<std::string>& user_ids);
json::Value azure_work_item_row(const AzureDevopsWorkItem& item);

// One account's entry from the daemon's reply to its snapshot request: the counts and the
// first 50 rows of the items whose repository contains `repo` (letter case ignored; every
// item without it). A forge error reply, or a reply of any other kind, gives the account with
// an `error` member.
json::Value github_account_summary(std::string_view account, const ServerMessage& reply, const std::optional<std::string>& repo);
json::Value azure_devops_account_summary(std::string_view account, const ServerMessage& reply,
                                         const std::optional<std::string>& repo);

// wendro_github_prs and wendro_azure_devops.
bool is_forge_overview_tool(std::string_view name);
Task<Result<std::string>> run_forge_overview_tool(const std::string& name, const json::Value& arguments,
                                                  const ToolConnectSettings& settings);

}  // namespace wendro::client::mcp
