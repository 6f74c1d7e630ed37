/*
 * Finds out which Azure DevOps organizations a credential reaches and whose credential it is.
 * resolve_organizations is the main path: it builds a client, takes the configured organizations
 * or looks them up through the profile and account requests, then reads the identity from the
 * first one. The two parse functions work on JSON alone, apart from the requests. The first
 * failure ends the sequence and goes back to the caller, with context added at most steps.
 */
#include "daemon/forge/azure_devops/api/organizations.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/forge/core/json_reply.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/text/ascii.hpp"
#include "util/text/case_map.hpp"

namespace wendro::forge {

std::vector<std::string> parse_ado_value_list(const json::Value& reply) {
  // The lower-case form is kept beside each name as sort key, so it is computed once per name and
  // the original spelling survives for the result.
  std::vector<std::pair<std::string, std::string>> names;  // (lower-case form, name)
  const json::Value* value = reply.is_object() ? reply.find("value") : nullptr;
  if (!value || !value->is_array()) return {};
  for (const json::Value& item : value->as_array())
    if (auto name = string_member(item, "accountName")) names.emplace_back(text::unicode_lower(*name), std::string(*name));
  // Sorting puts spellings of one name side by side, and stability keeps them in reply order, so
  // the first spelling received is the one that stays.
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  // Comparing with the last kept name is enough once the list is sorted: "Beta", "alpha", "ALPHA"
  // gives "alpha", "Beta".
  for (auto& [lower, name] : names)
    if (out.empty() || !text::iequals_ascii(out.back(), name)) out.push_back(std::move(name));
  return out;
}

ForgeResult<std::vector<std::string>> list_azure_devops_organizations(AzureDevopsClient& client) {
  auto profile = azure_devops_get(client, client.profile_base + "/_apis/profile/profiles/me");
  if (!profile) return std::unexpected(std::move(profile.error()).context("could not read the Azure DevOps profile"));
  // The accounts request asks by member id, so the profile must be read first; without an id there
  // is nothing to ask for.
  auto id = string_member(*profile, "id");
  if (!id) return forge_fail(Error("the Azure DevOps profile has no id"));
  auto accounts = azure_devops_get(client, client.profile_base + "/_apis/accounts?memberId=" + percent_encode_into(*id));
  if (!accounts) return std::unexpected(std::move(accounts.error()).context("could not list Azure DevOps organizations"));
  return parse_ado_value_list(*accounts);
}

Result<AzureDevopsIdentity> parse_ado_connection_data(const json::Value& reply) {
  const json::Value* user = reply.is_object() ? reply.find("authenticatedUser") : nullptr;
  if (!user) return fail("Azure DevOps connectionData has no authenticated user");
  std::string_view descriptor = string_member(*user, "descriptor").value_or("");
  // A reply that arrives without an error does not prove a sign-in. The descriptor is therefore
  // checked before the id, so that an anonymous user is never returned as an identity.
  if (descriptor.find("PublicAccess") != std::string_view::npos || descriptor.find("Anonymous") != std::string_view::npos)
    return fail("Azure DevOps treated the credential as anonymous (expired, revoked or wrong organization)");
  auto id = string_member(*user, "id");
  if (!id || id->empty()) return fail("Azure DevOps connectionData has no user id");
  AzureDevopsIdentity identity{std::string(*id), "Unknown user", std::nullopt};
  const json::Value* name = user->is_object() ? user->find("providerDisplayName") : nullptr;
  // The custom name is looked up only when the provider name is absent. If the member found is not
  // a text, "Unknown user" stays.
  if (!name) name = user->find("customDisplayName");
  if (name && name->is_string()) identity.display_name = name->as_string();
  // The account name is optional: if any level is missing, the identity is still valid, but
  // read_work_item_changes can then match updates by id only.
  if (const json::Value* props = user->find("properties"); props && props->is_object())
    if (const json::Value* account = props->find("Account"))
      if (auto v = string_member(*account, "$value")) identity.account = std::string(*v);
  return identity;
}

ForgeResult<AzureDevopsIdentity> azure_devops_connection_data(AzureDevopsClient& client, std::string_view organization) {
  auto reply = azure_devops_get(client, "/" + percent_encode_into(organization) + "/_apis/connectionData");
  if (!reply) return std::unexpected(std::move(reply.error()));
  return lift(parse_ado_connection_data(*reply));
}

ForgeResult<AzureDevopsProbe> resolve_organizations(const ForgeEndpoints& endpoints,
                                                            const AzureDevopsAccountConfig& account,
                                                            AzureDevopsClientAuth auth, AzCli az) {
  AzureDevopsClient client = azure_devops_http_client(endpoints, account.base_url, std::move(auth), std::move(az));
  AzureDevopsProbe probe;
  // A configured list is taken as it stands and saves both lookup requests.
  if (!account.organizations.empty()) {
    probe.organizations = account.organizations;
  } else {
    auto found = list_azure_devops_organizations(client);
    if (!found) return std::unexpected(std::move(found.error()));
    probe.organizations = std::move(*found);
  }
  // Guards the calls to front() below, which are undefined on an empty list.
  if (probe.organizations.empty())
    return forge_fail(Error("the credential is not a member of any Azure DevOps organization; list one in the account settings"));
  // One organization is enough to test the credential and learn the user, so only the first is
  // asked; the others are returned without having been contacted.
  auto identity = azure_devops_connection_data(client, probe.organizations.front());
  if (!identity)
    return std::unexpected(
        std::move(identity.error()).context(fmt::format("Azure DevOps rejected the credential for '{}'", probe.organizations.front())));
  probe.identity = std::move(*identity);
  return probe;
}

AzTenantProbe probe_az_tenant(const ForgeEndpoints& endpoints, std::string tenant, const AzureDevopsAccountConfig& account,
                              std::optional<std::string> run_as_user, AzCli az) {
  // `tenant` is passed on without a move because it is needed again for the result. A failed probe
  // is not returned early but stored beside its tenant, so the caller can tell which one it
  // belongs to.
  auto result = resolve_organizations(endpoints, account, AzureDevopsAzSignIn{std::move(run_as_user), tenant}, std::move(az));
  return AzTenantProbe{std::move(tenant), std::move(result)};
}

bool is_public_azure_devops_url(std::string_view base_url, std::string_view public_base) {
  base_url = text::trim_space(base_url);
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  constexpr std::string_view kHttps = "https://";
  // The scheme must be in lower case on both sides, while the rest is compared without regard to
  // ASCII case. Only `base_url` has its trailing slashes removed, so `public_base` must be given
  // without one for the sizes to agree.
  if (!public_base.starts_with(kHttps) || !base_url.starts_with(kHttps) || base_url.size() != public_base.size()) return false;
  return text::iequals_ascii(base_url.substr(kHttps.size()), public_base.substr(kHttps.size()));
}

}  // namespace wendro::forge
