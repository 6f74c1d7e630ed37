// The Azure DevOps snapshot, refresh and plug-in requests and the dispatch of every request kind
// (the service itself: daemon/forge/azure_devops/service.cpp; credential set-up:
// daemon/forge/azure_devops/requests/credentials.cpp; pull request, build and work item requests:
// azure_devops_actions.cpp).

#include "daemon/forge/azure_devops/requests/actions.hpp"

#include <fmt/format.h>

#include "daemon/forge/azure_devops/api/client.hpp"
#include "daemon/forge/azure_devops/api/names.hpp"
#include "protocol/server_message/forges.hpp"

namespace wendro::forge {

namespace cm = client_message;
namespace sm = server_message;

namespace {

// Routes each Azure DevOps request to its handler and answers the snapshot, refresh and plug-in
// requests itself. Snapshot and refresh work on per-account state behind that account's lock, and
// a snapshot falls back to the published copy when the lock is busy. Plug-in calls are checked,
// sent through the account's client and, if they can change something, recorded. Failures become
// replies too, in a shape that depends on the kind of request.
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

// Spelling used in the audit line, where a PATCH appears as "plugin_Patch". It is separate from
// the upper-case verb sent over HTTP, so changing one does not affect the other.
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

ServerMessage get_azure_devops_snapshot(AzureDevopsService& s, const Uuid& id) {
  auto account = s.azure_devops_account(id);
  if (!account) return azure_devops_error_of(id, account.error().to_string());
  auto host = s.azure_devops_account_state(id);
  // Does not wait if another thread holds the account, for example during a refresh, which keeps
  // the lock for its whole poll. The published snapshot answers at once in that case.
  std::unique_lock hold(host->lock, std::try_to_lock);
  if (!hold.owns_lock()) {
    if (auto published = s.published_snapshot(id)) return ServerMessage::make(sm::AzureDevopsSnapshot{std::move(*published)});
    // Nothing has been published yet, so there is no choice but to wait for the holder.
    hold.lock();
  }
  // Runs under the lock because it works on the shared account state. An error here replaces the
  // snapshot, even if an older one exists.
  auto ensured = ensure_azure_devops_client(s.deps().endpoints, s.deps().az, *account, s.stored_azure_devops_credential(id), host->state);
  if (!ensured) return azure_devops_error_of(id, ensured.error().to_string());
  // A copy is edited, so the credential problem shows up as the last error in this reply without
  // being written into the stored snapshot.
  AzureDevopsSnapshot copy = host->state.snapshot;
  if (host->state.credential_problem) copy.last_error = host->state.credential_problem;
  return ServerMessage::make(sm::AzureDevopsSnapshot{std::move(copy)});
}

ServerMessage refresh_azure_devops(AzureDevopsService& s, const Uuid& id) {
  auto account = s.azure_devops_account(id);
  if (!account) return azure_devops_error_of(id, account.error().to_string());
  auto host = s.azure_devops_account_state(id);
  // Waits for the lock, unlike the snapshot request, because the caller asked for new data.
  std::lock_guard hold(host->lock);
  // Cleared before the poll, so that the poll finds no earlier organisation refresh time to rely
  // on.
  host->state.cache.organizations_refreshed_at.reset();
  azure_devops_poll(s.poll_context(id), *account, host->state);
  // The poll's outcome is not examined here. The reply holds whatever snapshot the poll left in
  // the state.
  return ServerMessage::make(sm::AzureDevopsSnapshot{host->state.snapshot});
}

ServerMessage azure_devops_plugin_request(AzureDevopsService& s, const cm::AzureDevopsPluginRequest& r) {
  // The path is built and checked before the account is touched, so a bad one is neither sent nor
  // audited.
  auto path = plugin_api_path(r.org, r.path);
  if (!path) return azure_devops_error_of(r.account_id, path.error().to_string());
  // A body holding JSON null counts as no body. Such a GET is therefore accepted, while a JSON
  // Patch call with it is refused.
  const bool has_body = r.body.has_value() && !r.body->value.is_null();
  if (r.json_patch && (r.method != AzureDevopsApiMethod::Patch || !has_body))
    return azure_devops_error_of(r.account_id, "a JSON Patch call is a PATCH with a body");
  if (!r.json_patch && r.method == AzureDevopsApiMethod::Get && has_body) return azure_devops_error_of(r.account_id, "a GET call takes no body");

  // Placeholder, since the result type needs a value. Both branches of the block below overwrite
  // it.
  ForgeResult<json::Value> answer = forge_fail(ForgeError(Error("not sent")));
  bool reached = false;  // the account was found: a mutating call is audited whatever follows
  {
    // The inner block ends the life of the client access before the audit record is written and
    // the reply is built.
    auto access = s.azure_devops_account_client(r.account_id);
    if (!access) {
      // Having no client can mean an unknown account or a known one whose client could not be set
      // up. Only the second counts as reached and is audited.
      reached = s.azure_devops_account(r.account_id).has_value();
      answer = forge_fail(ForgeError(std::move(access.error())));
    } else {
      reached = true;
      auto& client = access->client();
      // JSON Patch is tested first because its method is also Patch and would otherwise go out as
      // an ordinary send.
      if (r.json_patch)
        answer = azure_devops_json_patch(client, *path, r.body->value);
      else if (r.method == AzureDevopsApiMethod::Get)
        answer = azure_devops_get(client, *path);
      else
        answer = azure_devops_send(client, method_name(r.method), *path, has_body ? std::optional(r.body->value) : std::nullopt);
    }
  }
  // Failed calls are recorded as well, with ok=false. The path is cut at the question mark, so
  // "items?x=1" is logged as "items" and query values stay out of the record; without one the
  // whole path is kept.
  if (reached && r.method != AzureDevopsApiMethod::Get)
    s.record_azure_devops_action(r.account_id, fmt::format("account={} plugin={} target={} action=plugin_{} path={} ok={}",
                                                           r.account_id.to_string(), r.plugin_id, r.org,
                                                           audit_method_name(r.method), r.path.substr(0, r.path.find('?')),
                                                           answer ? "true" : "false"));
  // Success is reported as 200, whatever success code the service actually used.
  if (answer) return ServerMessage::make(sm::AzureDevopsPluginResponse{200, rec::AnyJson{std::move(*answer)}, std::nullopt});
  // A status error from the service is still an answer for the plug-in, so it gets a response with
  // that status, an empty body and the error text. Other failures have no status and become an
  // account error.
  if (const auto* status = answer.error().as<AzureDevopsStatusError>())
    return ServerMessage::make(sm::AzureDevopsPluginResponse{status->status, rec::AnyJson{}, answer.error().to_string()});
  return azure_devops_error_of(r.account_id, answer.error().to_string());
}

}  // namespace

// Actions are answered with a failed action result that repeats the request id and target, so the
// sender can match it to what it asked. Other kinds get a general error.
ServerMessage azure_devops_error_reply(const ClientMessage& request, std::string message) {
  if (const auto* r = request.get<cm::AzureDevopsPullAction>())
    return ServerMessage::make(sm::AzureDevopsActionResult{r->request_id, r->account_id, r->repo, r->pull_id, false, std::move(message)});
  if (const auto* r = request.get<cm::AzureDevopsBuildAction>())
    return ServerMessage::make(sm::AzureDevopsActionResult{r->request_id, r->account_id, r->project, r->build_id, false, std::move(message)});
  if (const auto* r = request.get<cm::AzureDevopsWorkItemAction>())
    return ServerMessage::make(sm::AzureDevopsActionResult{r->request_id, r->account_id, r->org, r->id, false, std::move(message)});
  // Stays empty for a request that names no account, such as the account list.
  std::optional<Uuid> account;
  if (const auto* r = request.get<cm::SaveAzureDevopsAccount>()) account = r->account.id;
// A request holds one kind, so at most one of these lines sets the id. A new request kind that
// carries an account_id must be added here, or its errors will not name the account.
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
  // Matched by kind instead of payload, and answered without looking up an account.
  if (request.kind == ClientMessageKind::ListAzureDevopsAccounts)
    return ServerMessage::make(sm::AzureDevopsAccounts{s.azure_devops_accounts()});
  // Saving and deleting accounts is refused here, so neither reaches a handler.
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
  // Also catches an Azure DevOps request kind that was added without a line above.
  return azure_devops_error_reply(request, "not an Azure DevOps request");
}

ServerMessage handle_azure_devops_request(AzureDevopsService& s, const ClientMessage& request) {
  // A standalone daemon serves every account itself.
  return azure_devops_account_service(s, request);
}

}  // namespace wendro::forge
