#pragma once
// Which Azure DevOps organisations a credential belongs to, as whom the service authenticates
// it, and the probe that combines both when a credential is set.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/forge/azure_devops/api/client.hpp"

namespace wendro::forge {

struct AzureDevopsIdentity {
  std::string user_id;  // never empty
  std::string display_name;
  std::optional<std::string> account;
};

std::vector<std::string> parse_ado_value_list(const json::Value& reply);
ForgeResult<std::vector<std::string>> list_azure_devops_organizations(AzureDevopsClient& client);
Result<AzureDevopsIdentity> parse_ado_connection_data(const json::Value& reply);
ForgeResult<AzureDevopsIdentity> azure_devops_connection_data(AzureDevopsClient& client, std::string_view organization);

struct AzureDevopsProbe {
  std::vector<std::string> organizations;
  AzureDevopsIdentity identity;
};
ForgeResult<AzureDevopsProbe> resolve_organizations(const ForgeEndpoints& endpoints,
                                                            const AzureDevopsAccountConfig& account,
                                                            AzureDevopsClientAuth auth, AzCli az = find_az_cli());
// The same resolution under the name the credential set-up uses.
inline ForgeResult<AzureDevopsProbe> probe_azure_devops_credential(const ForgeEndpoints& endpoints,
                                                                   const AzureDevopsAccountConfig& account,
                                                                   AzureDevopsClientAuth auth, AzCli az = find_az_cli()) {
  return resolve_organizations(endpoints, account, std::move(auth), std::move(az));
}

// One tenant of the command-line sign-in: the probe with that tenant set, paired with it.
struct AzTenantProbe {
  std::string tenant;
  ForgeResult<AzureDevopsProbe> result;
};
AzTenantProbe probe_az_tenant(const ForgeEndpoints& endpoints, std::string tenant, const AzureDevopsAccountConfig& account,
                              std::optional<std::string> run_as_user, AzCli az = find_az_cli());

// The public service's own address (`public_base`), whatever the letter case of its host and
// trailing "/" characters.
bool is_public_azure_devops_url(std::string_view base_url, std::string_view public_base = kAzureDevopsPublicBaseUrl);

}  // namespace wendro::forge
