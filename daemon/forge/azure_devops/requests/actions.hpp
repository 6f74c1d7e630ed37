#pragma once
// The Azure DevOps requests on pull requests, builds and work items (azure_devops_actions.cpp)
// and the credential requests (daemon/forge/azure_devops/requests/credentials.cpp), as the request dispatch
// of daemon/forge/azure_devops/requests/requests.cpp calls them; each blocks, one reply.

#include <string>
#include <string_view>

#include "daemon/forge/azure_devops/service_state.hpp"

namespace wendro::forge {

// An Azure DevOps error reply for the account.
ServerMessage azure_devops_error_of(const Uuid& id, std::string message);

// Who the account's credential is in the organisation, kept in the client slot once known.
ForgeResult<AzureDevopsIdentity> credential_identity(AzureDevopsAccountClient& access, std::string_view org);

ServerMessage set_azure_devops_token(AzureDevopsService& s, const client_message::SetAzureDevopsToken& r);
ServerMessage use_azure_devops_az_cli(AzureDevopsService& s, const client_message::UseAzureDevopsAzCli& r);
ServerMessage azure_devops_pull_action(AzureDevopsService& s, const client_message::AzureDevopsPullAction& r);
ServerMessage get_azure_devops_pull(AzureDevopsService& s, const client_message::GetAzureDevopsPull& r);
ServerMessage get_azure_devops_work_item(AzureDevopsService& s, const client_message::GetAzureDevopsWorkItem& r);
ServerMessage get_azure_devops_activity(AzureDevopsService& s, const client_message::GetAzureDevopsActivity& r);
ServerMessage get_azure_devops_build(AzureDevopsService& s, const client_message::GetAzureDevopsBuild& r);
ServerMessage get_azure_devops_build_log(AzureDevopsService& s, const client_message::GetAzureDevopsBuildLog& r);
ServerMessage azure_devops_build_action(AzureDevopsService& s, const client_message::AzureDevopsBuildAction& r);
ServerMessage azure_devops_work_item_action(AzureDevopsService& s, const client_message::AzureDevopsWorkItemAction& r);

}  // namespace wendro::forge
