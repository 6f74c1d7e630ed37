// The Azure DevOps account and credential requests and the dispatch of every request kind
// (the service itself: azure_devops_service.cpp; pull request, build and work item requests:
// azure_devops_actions.cpp).

#include "daemon/forge/azure_devops_actions.hpp"

#include "daemon/forge/azure_devops_service_state.hpp"
#include "daemon/forge/forge_credential_sync.hpp"
#include "daemon/forge/forge_section_edit.hpp"

#include <algorithm>
#include <future>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/general/notifications.hpp"
#include "daemon/forge/azure_devops_activity.hpp"
#include "daemon/forge/azure_devops_builds.hpp"
#include "daemon/forge/azure_devops_names.hpp"
#include "daemon/forge/azure_devops_pull_detail.hpp"
#include "daemon/forge/azure_devops_work_items.hpp"
#include "daemon/forge/azure_devops_readers.hpp"
#include "daemon/forge/gitlab_poll_state.hpp"
#include "daemon/forge/request_helpers.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;
using namespace std::chrono_literals;

namespace {

const log::Log& service_log() {
  static const log::Log l("wendro_daemon::azure_devops::service");
  return l;
}

std::string_view method_name(AzureDevopsApiMethod m) {
  switch (m) {
    case AzureDevopsApiMethod::Get: return "GET";
    case AzureDevopsApiMethod::Post: return "POST";
    case AzureDevopsApiMethod::Patch: return "PATCH";
    case AzureDevopsApiMethod::Put: return "PUT";
    case AzureDevopsApiMethod::Delete: return "DELETE";
  }
  return "GET";
}

std::string_view audit_method_name(AzureDevopsApiMethod m) {
  switch (m) {
    case AzureDevopsApiMethod::Get: return "Get";
    case AzureDevopsApiMethod::Post: return "Post";
    case AzureDevopsApiMethod::Patch: return "Patch";
    case AzureDevopsApiMethod::Put: return "Put";
    case AzureDevopsApiMethod::Delete: return "Delete";
  }
  return "Get";
}

}  // namespace

ServerMessage azure_devops_error_of(const Uuid& id, std::string message) {
  return ServerMessage::make(sm::AzureDevopsError{id, std::nullopt, std::move(message)});
}

// The requests.

namespace {

ServerMessage token_saved(const Uuid& id, Result<AzureDevopsAuth> saved) {
  if (!saved) return azure_devops_error_of(id, saved.error().to_string());
  return ServerMessage::make(sm::AzureDevopsTokenSaved{id, std::move(*saved)});
}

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

ServerMessage set_azure_devops_token(AzureDevopsService& s, const cm::SetAzureDevopsToken& r) {
  auto account = s.azure_devops_account(r.account_id);
  if (!account) return azure_devops_error_of(r.account_id, account.error().to_string());
  const std::string token(text::trim_unicode_space(r.token));
  if (token.empty()) return token_saved(r.account_id, s.save_azure_devops_credential(*account, std::nullopt));
  auto probe = resolve_organizations(s.deps().endpoints, *account, AzureDevopsPat{token}, s.deps().az);
  if (!probe) return azure_devops_error_of(r.account_id, probe.error().to_string());
  auto credential = credential_from(*account, probe->identity, AzureDevopsAuthSource::Pat);
  credential.token = token;
  return token_saved(r.account_id, s.save_azure_devops_credential(*account, std::move(credential)));
}

// Whether a failed first az attempt may be retried tenant by tenant: it reached no
// organisation, or a listing was refused with a status (not the tool's own failure, not a
// refused connection to an organisation).
bool tenant_search_may_help(const ForgeError& error) {
  for (const auto& m : error.chain())
    if (m.starts_with("Azure DevOps rejected the credential for '")) return false;
  if (error.as<AzureDevopsStatusError>()) return true;
  const auto chain = error.chain();
  return !chain.empty() && chain.back().starts_with("the credential is not a member of any Azure DevOps organization");
}

ServerMessage use_azure_devops_az_cli(AzureDevopsService& s, const cm::UseAzureDevopsAzCli& r) {
  auto account = s.azure_devops_account(r.account_id);
  if (!account) return azure_devops_error_of(r.account_id, account.error().to_string());
  std::optional<std::string> run_as;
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
    if (!tenant_search_may_help(first.error()) || !is_public_azure_devops_url(account->base_url, endpoints.azure_devops_public))
      return azure_devops_error_of(r.account_id, first.error().to_string());
    auto listed = run_az(s.deps().az, run_as, {"account", "list", "--all", "--output", "json"});
    Result<std::vector<std::string>> tenants = listed ? parse_az_account_tenants(*listed) : std::unexpected(listed.error());
    if (!tenants) return azure_devops_error_of(r.account_id, std::move(tenants.error()).context("could not list the tenants of the az login").to_string());
    if (tenants->empty()) return azure_devops_error_of(r.account_id, first.error().to_string());
    // Every tenant at once; the first success in tenant order wins.
    std::vector<std::future<AzTenantProbe>> probes;
    for (const auto& t : *tenants)
      probes.push_back(std::async(std::launch::async, [&, t] { return probe_az_tenant(endpoints, t, *account, run_as, s.deps().az); }));
    std::vector<AzTenantProbe> results;
    for (auto& p : probes) results.push_back(p.get());
    for (auto& result : results) {
      if (result.result) {
        tenant = result.tenant;
        identity = result.result->identity;
        break;
      }
      service_log().debug("az CLI tenant reaches no Azure DevOps organization",
                          {log::kv("tenant", result.tenant), log::kv("error", result.result.error().to_string())});
    }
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
  credential.tenant = tenant;
  return token_saved(r.account_id, s.save_azure_devops_credential(*account, std::move(credential)));
}

ServerMessage get_azure_devops_snapshot(AzureDevopsService& s, const Uuid& id) {
  auto account = s.azure_devops_account(id);
  if (!account) return azure_devops_error_of(id, account.error().to_string());
  auto host = s.azure_devops_account_state(id);
  std::unique_lock hold(host->lock, std::try_to_lock);
  if (!hold.owns_lock()) {
    if (auto published = s.published_snapshot(id)) return ServerMessage::make(sm::AzureDevopsSnapshot{std::move(*published)});
    hold.lock();
  }
  auto ensured = ensure_azure_devops_client(s.deps().endpoints, s.deps().az, *account, s.stored_azure_devops_credential(id), host->state);
  if (!ensured) return azure_devops_error_of(id, ensured.error().to_string());
  AzureDevopsSnapshot copy = host->state.snapshot;
  if (host->state.credential_problem) copy.last_error = host->state.credential_problem;
  return ServerMessage::make(sm::AzureDevopsSnapshot{std::move(copy)});
}

ServerMessage refresh_azure_devops(AzureDevopsService& s, const Uuid& id) {
  auto account = s.azure_devops_account(id);
  if (!account) return azure_devops_error_of(id, account.error().to_string());
  auto host = s.azure_devops_account_state(id);
  std::lock_guard hold(host->lock);
  host->state.cache.organizations_refreshed_at.reset();
  azure_devops_poll(s.poll_context(id), *account, host->state);
  return ServerMessage::make(sm::AzureDevopsSnapshot{host->state.snapshot});
}

ServerMessage azure_devops_plugin_request(AzureDevopsService& s, const cm::AzureDevopsPluginRequest& r) {
  auto path = plugin_api_path(r.org, r.path);
  if (!path) return azure_devops_error_of(r.account_id, path.error().to_string());
  const bool has_body = r.body.has_value() && !r.body->value.is_null();
  if (r.json_patch && (r.method != AzureDevopsApiMethod::Patch || !has_body))
    return azure_devops_error_of(r.account_id, "a JSON Patch call is a PATCH with a body");
  if (!r.json_patch && r.method == AzureDevopsApiMethod::Get && has_body) return azure_devops_error_of(r.account_id, "a GET call takes no body");

  ForgeResult<json::Value> answer = forge_fail(ForgeError(Error("not sent")));
  bool reached = false;  // the account was found: a mutating call is audited whatever follows
  {
    auto access = s.azure_devops_account_client(r.account_id);
    if (!access) {
      reached = s.azure_devops_account(r.account_id).has_value();
      answer = forge_fail(ForgeError(std::move(access.error())));
    } else {
      reached = true;
      auto& client = access->client();
      if (r.json_patch)
        answer = azure_devops_json_patch(client, *path, r.body->value);
      else if (r.method == AzureDevopsApiMethod::Get)
        answer = azure_devops_get(client, *path);
      else
        answer = azure_devops_send(client, method_name(r.method), *path, has_body ? std::optional(r.body->value) : std::nullopt);
    }
  }
  if (reached && r.method != AzureDevopsApiMethod::Get)
    s.record_azure_devops_action(r.account_id, fmt::format("account={} plugin={} target={} action=plugin_{} path={} ok={}",
                                                           r.account_id.to_string(), r.plugin_id, r.org,
                                                           audit_method_name(r.method), r.path.substr(0, r.path.find('?')),
                                                           answer ? "true" : "false"));
  if (answer) return ServerMessage::make(sm::AzureDevopsPluginResponse{200, rec::AnyJson{std::move(*answer)}, std::nullopt});
  if (const auto* status = answer.error().as<AzureDevopsStatusError>())
    return ServerMessage::make(sm::AzureDevopsPluginResponse{status->status, rec::AnyJson{}, answer.error().to_string()});
  return azure_devops_error_of(r.account_id, answer.error().to_string());
}

}  // namespace

ServerMessage azure_devops_error_reply(const ClientMessage& request, std::string message) {
  if (const auto* r = request.get<cm::AzureDevopsPullAction>())
    return ServerMessage::make(sm::AzureDevopsActionResult{r->request_id, r->account_id, r->repo, r->pull_id, false, std::move(message)});
  if (const auto* r = request.get<cm::AzureDevopsBuildAction>())
    return ServerMessage::make(sm::AzureDevopsActionResult{r->request_id, r->account_id, r->project, r->build_id, false, std::move(message)});
  if (const auto* r = request.get<cm::AzureDevopsWorkItemAction>())
    return ServerMessage::make(sm::AzureDevopsActionResult{r->request_id, r->account_id, r->org, r->id, false, std::move(message)});
  std::optional<Uuid> account;
  if (const auto* r = request.get<cm::SaveAzureDevopsAccount>()) account = r->account.id;
#define WENDRO_ADO_ID(Kind) \
  if (const auto* r = request.get<cm::Kind>()) account = r->account_id;
  WENDRO_ADO_ID(SetAzureDevopsToken)
  WENDRO_ADO_ID(UseAzureDevopsAzCli)
  WENDRO_ADO_ID(GetAzureDevopsSnapshot)
  WENDRO_ADO_ID(RefreshAzureDevops)
  WENDRO_ADO_ID(GetAzureDevopsPull)
  WENDRO_ADO_ID(GetAzureDevopsBuild)
  WENDRO_ADO_ID(GetAzureDevopsBuildLog)
  WENDRO_ADO_ID(GetAzureDevopsWorkItem)
  WENDRO_ADO_ID(GetAzureDevopsActivity)
  WENDRO_ADO_ID(AzureDevopsPluginRequest)
#undef WENDRO_ADO_ID
  if (const auto* r = request.get<cm::DeleteAzureDevopsAccount>()) account = r->id;
  return ServerMessage::make(sm::AzureDevopsError{account, std::nullopt, std::move(message)});
}

ServerMessage azure_devops_account_service(AzureDevopsService& s, const ClientMessage& request) {
  if (request.kind == ClientMessageKind::ListAzureDevopsAccounts)
    return ServerMessage::make(sm::AzureDevopsAccounts{s.azure_devops_accounts()});
  if (request.get<cm::SaveAzureDevopsAccount>() || request.get<cm::DeleteAzureDevopsAccount>())
    return azure_devops_error_reply(request, "Azure DevOps account list changes are not forwarded");
  if (const auto* r = request.get<cm::SetAzureDevopsToken>()) return set_azure_devops_token(s, *r);
  if (const auto* r = request.get<cm::UseAzureDevopsAzCli>()) return use_azure_devops_az_cli(s, *r);
  if (const auto* r = request.get<cm::GetAzureDevopsSnapshot>()) return get_azure_devops_snapshot(s, r->account_id);
  if (const auto* r = request.get<cm::RefreshAzureDevops>()) return refresh_azure_devops(s, r->account_id);
  if (const auto* r = request.get<cm::AzureDevopsPluginRequest>()) return azure_devops_plugin_request(s, *r);
  if (const auto* r = request.get<cm::AzureDevopsPullAction>()) return azure_devops_pull_action(s, *r);
  if (const auto* r = request.get<cm::GetAzureDevopsPull>()) return get_azure_devops_pull(s, *r);
  if (const auto* r = request.get<cm::GetAzureDevopsBuild>()) return get_azure_devops_build(s, *r);
  if (const auto* r = request.get<cm::GetAzureDevopsWorkItem>()) return get_azure_devops_work_item(s, *r);
  if (const auto* r = request.get<cm::GetAzureDevopsActivity>()) return get_azure_devops_activity(s, *r);
  if (const auto* r = request.get<cm::GetAzureDevopsBuildLog>()) return get_azure_devops_build_log(s, *r);
  if (const auto* r = request.get<cm::AzureDevopsBuildAction>()) return azure_devops_build_action(s, *r);
  if (const auto* r = request.get<cm::AzureDevopsWorkItemAction>()) return azure_devops_work_item_action(s, *r);
  return azure_devops_error_reply(request, "not an Azure DevOps request");
}

ServerMessage handle_azure_devops_request(AzureDevopsService& s, const ClientMessage& request) {
  // A standalone daemon serves every account itself.
  return azure_devops_account_service(s, request);
}

}  // namespace wendro::forge
