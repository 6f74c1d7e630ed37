// The Azure DevOps credential requests: a personal token, or the az sign-in (searched tenant
// by tenant when the first attempt reaches no organisation). Dispatched from
// azure_devops_requests.cpp.

#include "daemon/forge/azure_devops/requests/actions.hpp"

#include <future>

#include <fmt/format.h>

#include "daemon/forge/azure_devops/api/az_cli.hpp"
#include "daemon/forge/azure_devops/api/organizations.hpp"
#include "daemon/forge/gitlab/poll_state.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {

namespace cm = client_message;
namespace sm = server_message;

namespace {

// Checks an Azure DevOps credential against the service before handing it to the service state for
// saving, so a token or az login that fails its probe never replaces what was saved. Both entry
// points look up the account, obtain an identity, build a credential from it and finish in the
// same reply helper. The token path probes once. The az path may add a parallel round of probes,
// and it records which user and tenant succeeded.
const log::Log& service_log() {
  static const log::Log l("wendro_daemon::azure_devops::service");
  return l;
}

// Last step of every save here, including the save made for an empty token. A failed save becomes
// an error reply for the account, and a successful one moves the resulting auth into the reply.
ServerMessage token_saved(const Uuid& id, Result<AzureDevopsAuth> saved) {
  if (!saved) return azure_devops_error_of(id, saved.error().to_string());
  return ServerMessage::make(sm::AzureDevopsTokenSaved{id, std::move(*saved)});
}

// Fills in what both sources share. The caller must still add the fields of its own source: the
// token for Pat, or the user and tenant for AzCli.
AzureDevopsCredential credential_from(const AzureDevopsAccountConfig& account, const AzureDevopsIdentity& identity,
                                      AzureDevopsAuthSource source) {
  AzureDevopsCredential c;
  c.source = source;
  c.base_url = trim_trailing_slashes(account.base_url);
  c.display_name = identity.display_name;
  c.unique_name = identity.account;
  c.user_id = identity.user_id;
  return c;
}

}  // namespace

ServerMessage set_azure_devops_token(AzureDevopsService& s, const cm::SetAzureDevopsToken& r) {
  auto account = s.azure_devops_account(r.account_id);
  if (!account) return azure_devops_error_of(r.account_id, account.error().to_string());
  const std::string token(text::trim_unicode_space(r.token));
  // A token that is empty or only whitespace saves nullopt in place of a credential, and does so
  // before the probe, since there is nothing to try.
  if (token.empty()) return token_saved(r.account_id, s.save_azure_devops_credential(*account, std::nullopt));
  // The trimmed token is probed, and that same trimmed text is stored below, so what was tested is
  // what gets saved.
  auto probe = resolve_organizations(s.deps().endpoints, *account, AzureDevopsPat{token}, s.deps().az);
  if (!probe) return azure_devops_error_of(r.account_id, probe.error().to_string());
  auto credential = credential_from(*account, probe->identity, AzureDevopsAuthSource::Pat);
  credential.token = token;
  return token_saved(r.account_id, s.save_azure_devops_credential(*account, std::move(credential)));
}

namespace {

// Whether a failed first az attempt may be retried tenant by tenant: it reached no
// organisation, or a listing was refused with a status (not the tool's own failure, not a
// refused connection to an organisation).
bool tenant_search_may_help(const ForgeError& error) {
  // This test must come before the status test, because a rejection for a named organisation may
  // also carry a status and would then wrongly count as worth a search. The whole chain is scanned
  // since added context can move the message. The match is by message prefix, so rewording that
  // error elsewhere changes the result.
  for (const auto& m : error.chain())
    if (m.starts_with("Azure DevOps rejected the credential for '")) return false;
  if (error.as<AzureDevopsStatusError>()) return true;
  const auto chain = error.chain();
  // Only the last entry of the chain is compared here, again by prefix, and an empty chain gives
  // false.
  return !chain.empty() && chain.back().starts_with("the credential is not a member of any Azure DevOps organization");
}

}  // namespace

ServerMessage use_azure_devops_az_cli(AzureDevopsService& s, const cm::UseAzureDevopsAzCli& r) {
  auto account = s.azure_devops_account(r.account_id);
  if (!account) return azure_devops_error_of(r.account_id, account.error().to_string());
  std::optional<std::string> run_as;
  // The user is picked in order: the requested name once trimmed ("  dev " becomes "dev"), then
  // the default session user if that callback is set, otherwise none. A blank name counts as not
  // given.
  if (r.run_as_user && !text::trim_unicode_space(*r.run_as_user).empty())
    run_as = std::string(text::trim_unicode_space(*r.run_as_user));
  else if (s.deps().default_session_user)
    run_as = s.deps().default_session_user();
  const auto& endpoints = s.deps().endpoints;
  auto first = resolve_organizations(endpoints, *account, AzureDevopsAzSignIn{run_as, std::nullopt}, s.deps().az);
  std::optional<std::string> tenant;
  AzureDevopsIdentity identity;
  if (first) {
    identity = first->identity;
  } else {
    // Both conditions must hold before other tenants are tried. Otherwise the first error goes
    // back unchanged, as it does when the login lists no tenants.
    if (!tenant_search_may_help(first.error()) || !is_public_azure_devops_url(account->base_url, endpoints.azure_devops_public))
      return azure_devops_error_of(r.account_id, first.error().to_string());
    auto listed = run_az(s.deps().az, run_as, {"account", "list", "--all", "--output", "json"});
    Result<std::vector<std::string>> tenants = listed ? parse_az_account_tenants(*listed) : std::unexpected(listed.error());
    if (!tenants) return azure_devops_error_of(r.account_id, std::move(tenants.error()).context("could not list the tenants of the az login").to_string());
    if (tenants->empty()) return azure_devops_error_of(r.account_id, first.error().to_string());
    // Every tenant at once; the first success in tenant order wins.
    std::vector<std::future<AzTenantProbe>> probes;
    // Each task copies its tenant id, because the loop variable changes, but borrows the account,
    // user and endpoints. Futures from std::async block when destroyed, so the tasks end before
    // those locals do.
    for (const auto& t : *tenants)
      probes.push_back(std::async(std::launch::async, [&, t] { return probe_az_tenant(endpoints, t, *account, run_as, s.deps().az); }));
    std::vector<AzTenantProbe> results;
    // Results are collected in the order of the tenant list, whichever probe finishes first, and
    // the wait lasts as long as the slowest one.
    for (auto& p : probes) results.push_back(p.get());
    // With tenants A, B and C where only A fails, A is logged, B is chosen and C is not looked at.
    for (auto& result : results) {
      if (result.result) {
        tenant = result.tenant;
        identity = result.result->identity;
        break;
      }
      service_log().debug("az CLI tenant reaches no Azure DevOps organization",
                          {log::kv("tenant", result.tenant), log::kv("error", result.result.error().to_string())});
    }
    // The first attempt's error stays the root of the message, and the tenant count and sign-in
    // hint are added as context.
    if (!tenant)
      return azure_devops_error_of(r.account_id,
                      ForgeError(first.error())
                          .context(fmt::format("none of the {} tenants of the az login reaches an Azure DevOps organization (a "
                                               "tenant that needs multi-factor sign-in needs `az login --tenant <id>` first)",
                                               tenants->size()))
                          .to_string());
  }
  auto credential = credential_from(*account, identity, AzureDevopsAuthSource::AzCli);
  credential.run_as_user = run_as;
  // Stays empty when the first attempt succeeded, so a tenant is stored only if the search found
  // one.
  credential.tenant = tenant;
  return token_saved(r.account_id, s.save_azure_devops_credential(*account, std::move(credential)));
}

}  // namespace wendro::forge
