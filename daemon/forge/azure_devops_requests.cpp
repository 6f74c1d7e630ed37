// The Azure DevOps requests (the service itself: azure_devops_service.cpp).

#include "daemon/forge/azure_devops_service.hpp"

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

constexpr std::string_view kNoSuchAccount = "no such Azure DevOps account";

const log::Log& service_log() {
  static const log::Log l("wendro_daemon::azure_devops::service");
  return l;
}

json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Object o;
  for (const auto& [k, v] : members) o.push_back(json::Member{std::string(k), v});
  return json::Value(std::move(o));
}

ServerMessage error_of(const Uuid& id, std::string message) {
  return ServerMessage::make(sm::AzureDevopsError{id, std::nullopt, std::move(message)});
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

// "/{org}/{project}/_apis/git/repositories/{repo}", each segment encoded.
std::string repository_api_path(std::string_view key) {
  auto a = key.find('/');
  auto b = key.find('/', a + 1);
  return "/" + percent_encode_into(key.substr(0, a)) + "/" + percent_encode_into(key.substr(a + 1, b - a - 1)) +
         "/_apis/git/repositories/" + percent_encode_into(key.substr(b + 1));
}

std::string project_path_of(std::string_view key) {
  auto a = key.find('/');
  auto b = key.find('/', a + 1);
  return "/" + percent_encode_into(key.substr(0, a)) + "/" + percent_encode_into(key.substr(a + 1, b - a - 1));
}

std::int64_t vote_number(AzureDevopsVote v) { return 10 - 5 * static_cast<std::int64_t>(v); }

std::string_view strategy_text(AzureDevopsMergeStrategy s) {
  switch (s) {
    case AzureDevopsMergeStrategy::NoFastForward: return "noFastForward";
    case AzureDevopsMergeStrategy::Squash: return "squash";
    case AzureDevopsMergeStrategy::Rebase: return "rebase";
    case AzureDevopsMergeStrategy::RebaseMerge: return "rebaseMerge";
  }
  return "squash";
}

json::Value completion_options(const AzureDevopsAccountConfig& account, std::optional<AzureDevopsMergeStrategy> strategy,
                               std::optional<bool> delete_source, bool transition) {
  return object({{"mergeStrategy", json::Value(strategy_text(strategy.value_or(account.merge_strategy)))},
                 {"deleteSourceBranch", json::Value(delete_source.value_or(account.delete_source_branch))},
                 {"transitionWorkItems", json::Value(transition)}});
}

constexpr std::array<std::string_view, 10> kPullActionNames{"vote",     "comment",           "reply",  "set_thread_status",
                                                            "complete", "set_auto_complete", "abandon", "reactivate",
                                                            "mark_ready", "requeue_checks"};
constexpr std::array<std::string_view, 10> kPullActionPhrases{
    "vote",    "comment",    "reply",        "update the thread", "complete", "change auto-complete",
    "abandon", "reactivate", "publish the draft", "re-queue the build policies"};

Result<void> check_pull_action(const AzureDevopsPullAction& action) {
  auto body_check = [](const std::string& body) { return check_message_text(body, true); };
  if (const auto* c = std::get_if<AzureDevopsPullAction::Comment>(&action.v)) return body_check(c->body);
  if (const auto* r = std::get_if<AzureDevopsPullAction::Reply>(&action.v)) return body_check(r->body);
  if (const auto* s = std::get_if<AzureDevopsPullAction::SetThreadStatus>(&action.v)) {
    for (std::string_view ok : {"active", "fixed", "wontFix", "closed", "byDesign", "pending"})
      if (s->status == ok) return {};
    return failf("'{}' is not a thread status", s->status);
  }
  return {};
}

ForgeResult<AzureDevopsIdentity> credential_identity(AzureDevopsAccountClient& access, std::string_view org) {
  const std::string key = text::ascii_lower(org);
  if (auto it = access.slot->identities.find(key); it != access.slot->identities.end()) return it->second;
  auto identity = azure_devops_connection_data(access.client(), org);
  if (!identity) return std::unexpected(std::move(identity.error()));
  access.slot->identities[key] = *identity;
  return identity;
}

}  // namespace

// The requests.

namespace {

ServerMessage token_saved(const Uuid& id, Result<AzureDevopsAuth> saved) {
  if (!saved) return error_of(id, saved.error().to_string());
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
  if (!account) return error_of(r.account_id, account.error().to_string());
  const std::string token(text::trim_unicode_space(r.token));
  if (token.empty()) return token_saved(r.account_id, s.save_azure_devops_credential(*account, std::nullopt));
  auto probe = resolve_organizations(s.deps().endpoints, *account, AzureDevopsPat{token}, s.deps().az);
  if (!probe) return error_of(r.account_id, probe.error().to_string());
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
  if (!account) return error_of(r.account_id, account.error().to_string());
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
      return error_of(r.account_id, first.error().to_string());
    auto listed = run_az(s.deps().az, run_as, {"account", "list", "--all", "--output", "json"});
    Result<std::vector<std::string>> tenants = listed ? parse_az_account_tenants(*listed) : std::unexpected(listed.error());
    if (!tenants) return error_of(r.account_id, std::move(tenants.error()).context("could not list the tenants of the az login").to_string());
    if (tenants->empty()) return error_of(r.account_id, first.error().to_string());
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
      return error_of(r.account_id,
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
  if (!account) return error_of(id, account.error().to_string());
  auto host = s.azure_devops_account_state(id);
  std::unique_lock hold(host->lock, std::try_to_lock);
  if (!hold.owns_lock()) {
    if (auto published = s.published_snapshot(id)) return ServerMessage::make(sm::AzureDevopsSnapshot{std::move(*published)});
    hold.lock();
  }
  auto ensured = ensure_azure_devops_client(s.deps().endpoints, s.deps().az, *account, s.stored_azure_devops_credential(id), host->state);
  if (!ensured) return error_of(id, ensured.error().to_string());
  AzureDevopsSnapshot copy = host->state.snapshot;
  if (host->state.credential_problem) copy.last_error = host->state.credential_problem;
  return ServerMessage::make(sm::AzureDevopsSnapshot{std::move(copy)});
}

ServerMessage refresh_azure_devops(AzureDevopsService& s, const Uuid& id) {
  auto account = s.azure_devops_account(id);
  if (!account) return error_of(id, account.error().to_string());
  auto host = s.azure_devops_account_state(id);
  std::lock_guard hold(host->lock);
  host->state.cache.organizations_refreshed_at.reset();
  azure_devops_poll(s.poll_context(id), *account, host->state);
  return ServerMessage::make(sm::AzureDevopsSnapshot{host->state.snapshot});
}

ServerMessage azure_devops_plugin_request(AzureDevopsService& s, const cm::AzureDevopsPluginRequest& r) {
  auto path = plugin_api_path(r.org, r.path);
  if (!path) return error_of(r.account_id, path.error().to_string());
  const bool has_body = r.body.has_value() && !r.body->value.is_null();
  if (r.json_patch && (r.method != AzureDevopsApiMethod::Patch || !has_body))
    return error_of(r.account_id, "a JSON Patch call is a PATCH with a body");
  if (!r.json_patch && r.method == AzureDevopsApiMethod::Get && has_body) return error_of(r.account_id, "a GET call takes no body");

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
  return error_of(r.account_id, answer.error().to_string());
}

ServerMessage azure_devops_pull_action(AzureDevopsService& s, const cm::AzureDevopsPullAction& r) {
  const std::size_t index = r.action.v.index();
  auto reply = [&](bool ok, std::string message) {
    return ServerMessage::make(sm::AzureDevopsActionResult{r.request_id, r.account_id, r.repo, r.pull_id, ok, std::move(message)});
  };
  auto refused = [&](const std::string& error) { return reply(false, fmt::format("could not {}: {}", kPullActionPhrases[index], error)); };
  if (auto key = parse_repo_key(r.repo); !key) return refused(key.error().to_string());
  if (auto ok = check_pull_action(r.action); !ok) return refused(ok.error().to_string());
  if (!s.azure_devops_account(r.account_id)) return refused(std::string(kNoSuchAccount));
  Result<std::string> done = fail("not run");
  {
    auto access = s.azure_devops_account_client(r.account_id);
    done = access ? apply_pull_action(*access, r.repo, r.pull_id, r.action) : std::unexpected(std::move(access.error()));
  }
  s.record_azure_devops_action(r.account_id, fmt::format("account={} target={} id={} action={} ok={}", r.account_id.to_string(),
                                                         r.repo, r.pull_id, kPullActionNames[index], done ? "true" : "false"));
  if (!done) return refused(done.error().to_string());
  return reply(true, std::move(*done));
}

// The evaluation id of a build policy evaluation that failed or expired (and so may be queued
// again); none for any other evaluation, a disabled policy or one without an id.
std::optional<std::string> azure_devops_requeue_candidate(const json::Value& e) {
  const json::Value* configuration = e.is_object() ? e.find("configuration") : nullptr;
  if (!configuration || configuration->is_null()) return std::nullopt;
  if (const json::Value* enabled = configuration->is_object() ? configuration->find("isEnabled") : nullptr;
      enabled && enabled->is_bool() && !enabled->as_bool())
    return std::nullopt;
  auto id = json_str(e, "evaluationId");
  if (!id) return std::nullopt;
  const json::Value* context = e.find("context");
  const bool has_build = context && context->is_object() && context->find("buildId") && context->find("buildId")->is_unsigned();
  const json::Value* type = configuration->is_object() ? configuration->find("type") : nullptr;
  const bool build_type = type && json_str(*type, "displayName") == "Build";
  if (!has_build && !build_type) return std::nullopt;
  const json::Value* expired = context && context->is_object() ? context->find("isExpired") : nullptr;
  const auto status = json_str(e, "status");
  if ((expired && expired->is_bool() && expired->as_bool()) || status == "rejected" || status == "broken") return id;
  return std::nullopt;
}

ServerMessage get_azure_devops_pull(AzureDevopsService& s, const cm::GetAzureDevopsPull& r) {
  if (auto key = parse_repo_key(r.repo); !key) return error_of(r.account_id, key.error().to_string());
  auto access = s.azure_devops_account_client(r.account_id);
  if (!access) return error_of(r.account_id, access.error().to_string());
  auto detail = read_pull_detail(access->client(), r.account_id, r.repo, r.pull_id);
  if (!detail) return error_of(r.account_id, detail.error().to_string());
  return ServerMessage::make(sm::AzureDevopsPullDetail{std::move(*detail)});
}

// Repository ids (lower-cased) to their keys, from the published snapshot.
std::map<std::string, std::string> snapshot_repository_map(const AzureDevopsService& s, const Uuid& id) {
  std::map<std::string, std::string> repositories;
  if (auto published = s.published_snapshot(id))
    for (const auto& repo : published->repos) repositories[text::ascii_lower(repo.id)] = repo.key;
  return repositories;
}

ServerMessage get_azure_devops_work_item(AzureDevopsService& s, const cm::GetAzureDevopsWorkItem& r) {
  if (auto ok = check_organization_name(r.org); !ok) return error_of(r.account_id, ok.error().to_string());
  auto account = s.azure_devops_account(r.account_id);
  if (!account) return error_of(r.account_id, account.error().to_string());
  const auto repositories = snapshot_repository_map(s, r.account_id);
  auto access = s.azure_devops_account_client(r.account_id);
  if (!access) return error_of(r.account_id, access.error().to_string());
  auto detail = read_work_item_detail(access->client(), r.account_id, account->base_url, r.org, r.id, repositories);
  if (!detail) return error_of(r.account_id, detail.error().to_string());
  return ServerMessage::make(sm::AzureDevopsWorkItemDetail{std::move(*detail)});
}

ServerMessage get_azure_devops_activity(AzureDevopsService& s, const cm::GetAzureDevopsActivity& r) {
  auto account = s.azure_devops_account(r.account_id);
  if (!account) return error_of(r.account_id, account.error().to_string());
  auto access = s.azure_devops_account_client(r.account_id);
  if (!access) return error_of(r.account_id, access.error().to_string());
  auto items = read_account_activity(access->client(), access->slot->identities, account->base_url, r.from, r.to);
  if (!items) return error_of(r.account_id, items.error().to_string());
  return ServerMessage::make(sm::AzureDevopsActivity{r.account_id, std::move(*items)});
}

ServerMessage get_azure_devops_build(AzureDevopsService& s, const cm::GetAzureDevopsBuild& r) {
  if (auto key = parse_project_key(r.project); !key) return error_of(r.account_id, key.error().to_string());
  auto access = s.azure_devops_account_client(r.account_id);
  if (!access) return error_of(r.account_id, access.error().to_string());
  auto detail = read_build_detail(access->client(), r.account_id, r.project, r.build_id);
  if (!detail) return error_of(r.account_id, detail.error().to_string());
  return ServerMessage::make(sm::AzureDevopsBuildDetail{std::move(*detail)});
}

ServerMessage get_azure_devops_build_log(AzureDevopsService& s, const cm::GetAzureDevopsBuildLog& r) {
  if (auto key = parse_project_key(r.project); !key) return error_of(r.account_id, key.error().to_string());
  auto access = s.azure_devops_account_client(r.account_id);
  if (!access) return error_of(r.account_id, access.error().to_string());
  auto log = read_build_log(access->client(), r.project, r.build_id, r.log_id);
  if (!log) return error_of(r.account_id, log.error().to_string());
  return ServerMessage::make(sm::AzureDevopsBuildLog{r.account_id, r.project, r.build_id, r.log_id, std::move(log->first), log->second});
}

ServerMessage azure_devops_build_action(AzureDevopsService& s, const cm::AzureDevopsBuildAction& r) {
  auto reply = [&](bool ok, std::string message) {
    return ServerMessage::make(sm::AzureDevopsActionResult{r.request_id, r.account_id, r.project, r.build_id, ok, std::move(message)});
  };
  const auto phrase = build_action_phrase(r.action);
  if (auto key = parse_project_key(r.project); !key) return reply(false, fmt::format("could not {}: {}", phrase, key.error().to_string()));
  ForgeResult<std::string> done = forge_fail(ForgeError(Error("not run")));
  {
    auto access = s.azure_devops_account_client(r.account_id);
    if (access)
      done = apply_build_action(access->client(), r.project, r.build_id, r.action);
    else
      done = forge_fail(ForgeError(std::move(access.error())));
  }
  s.record_azure_devops_action(r.account_id, fmt::format("account={} target={} id={} action={} ok={}", r.account_id.to_string(),
                                                         r.project, r.build_id, build_action_audit_name(r.action), done ? "true" : "false"));
  if (!done) return reply(false, fmt::format("could not {}: {}", phrase, done.error().to_string()));
  return reply(true, std::move(*done));
}

ServerMessage azure_devops_work_item_action(AzureDevopsService& s, const cm::AzureDevopsWorkItemAction& r) {
  auto reply = [&](bool ok, std::string message) {
    return ServerMessage::make(sm::AzureDevopsActionResult{r.request_id, r.account_id, r.org, r.id, ok, std::move(message)});
  };
  const auto phrase = work_item_action_phrase(r.action);
  if (auto ok = check_organization_name(r.org); !ok) return reply(false, fmt::format("could not {}: {}", phrase, ok.error().to_string()));
  if (auto ok = check_work_item_action(r.action); !ok) return reply(false, fmt::format("could not {}: {}", phrase, ok.error().to_string()));
  if (!s.azure_devops_account(r.account_id)) return reply(false, fmt::format("could not {}: {}", phrase, kNoSuchAccount));
  ForgeResult<std::string> done = forge_fail(ForgeError(Error("not run")));
  {
    auto access = s.azure_devops_account_client(r.account_id);
    if (access)
      done = apply_work_item_action(access->client(), r.org, r.id, r.action, [&] { return credential_identity(*access, r.org); });
    else
      done = forge_fail(ForgeError(std::move(access.error())));
  }
  s.record_azure_devops_action(r.account_id, fmt::format("account={} target={} id={} action={} ok={}", r.account_id.to_string(),
                                                         r.org, r.id, work_item_action_audit_name(r.action), done ? "true" : "false"));
  if (!done) return reply(false, fmt::format("could not {}: {}", phrase, done.error().to_string()));
  return reply(true, std::move(*done));
}

}  // namespace

Result<std::string> apply_pull_action(AzureDevopsAccountClient& access, std::string_view repo_key, std::uint64_t pull_id,
                                      const AzureDevopsPullAction& action) {
  auto& client = access.client();
  const std::string pull = repository_api_path(repo_key) + fmt::format("/pullrequests/{}", pull_id);
  auto send = [&](std::string_view method, const std::string& path, std::optional<json::Value> body) -> Result<json::Value> {
    auto answer = azure_devops_send(client, method, path, body);
    if (!answer) return std::unexpected(answer.error().error());
    return std::move(*answer);
  };
  const std::string org(repo_key.substr(0, repo_key.find('/')));
  return std::visit(
      [&](const auto& a) -> Result<std::string> {
        using A = std::decay_t<decltype(a)>;
        using P = AzureDevopsPullAction;
        if constexpr (std::is_same_v<A, P::Vote>) {
          auto me = credential_identity(access, org);
          if (!me) return std::unexpected(me.error().error());
          auto sent = send("PUT", pull + "/reviewers/" + percent_encode_into(me->user_id), object({{"vote", json::Value(vote_number(a.vote))}}));
          if (!sent) return std::unexpected(sent.error());
          switch (a.vote) {
            case AzureDevopsVote::Approved: return fmt::format("!{} approved", pull_id);
            case AzureDevopsVote::ApprovedWithSuggestions: return fmt::format("!{} approved with suggestions", pull_id);
            case AzureDevopsVote::NoVote: return fmt::format("Vote on !{} reset", pull_id);
            case AzureDevopsVote::WaitingForAuthor: return fmt::format("!{} is waiting for the author", pull_id);
            case AzureDevopsVote::Rejected: return fmt::format("!{} rejected", pull_id);
          }
          return std::string();
        } else if constexpr (std::is_same_v<A, P::Comment>) {
          json::Array comments{object({{"parentCommentId", json::Value(std::uint64_t(0))},
                                       {"content", json::Value(text::trim_unicode_space(a.body))},
                                       {"commentType", json::Value(std::uint64_t(1))}})};
          auto sent = send("POST", pull + "/threads", object({{"comments", json::Value(std::move(comments))}, {"status", "active"}}));
          if (!sent) return std::unexpected(sent.error());
          return std::string("Comment posted");
        } else if constexpr (std::is_same_v<A, P::Reply>) {
          auto sent = send("POST", pull + fmt::format("/threads/{}/comments", a.thread_id),
                           object({{"parentCommentId", json::Value(std::uint64_t(1))},
                                   {"content", json::Value(text::trim_unicode_space(a.body))},
                                   {"commentType", json::Value(std::uint64_t(1))}}));
          if (!sent) return std::unexpected(sent.error());
          return std::string("Reply posted");
        } else if constexpr (std::is_same_v<A, P::SetThreadStatus>) {
          auto sent = send("PATCH", pull + fmt::format("/threads/{}", a.thread_id), object({{"status", json::Value(a.status)}}));
          if (!sent) return std::unexpected(sent.error());
          return fmt::format("Thread marked {}", a.status);
        } else if constexpr (std::is_same_v<A, P::Complete>) {
          auto current = send("GET", pull, std::nullopt);
          if (!current) return std::unexpected(current.error());
          const json::Value* source = current->is_object() ? current->find("lastMergeSourceCommit") : nullptr;
          const json::Value* commit = source && source->is_object() ? source->find("commitId") : nullptr;
          if (!commit || !commit->is_string()) return fail("Azure DevOps returned a pull request without a source commit");
          auto sent = send("PATCH", pull,
                           object({{"status", "completed"},
                                   {"lastMergeSourceCommit", object({{"commitId", json::Value(commit->as_string())}})},
                                   {"completionOptions", completion_options(access.account, a.strategy, a.delete_source_branch,
                                                                            a.transition_work_items)}}));
          if (!sent) return std::unexpected(sent.error());
          return fmt::format("!{} completed", pull_id);
        } else if constexpr (std::is_same_v<A, P::SetAutoComplete>) {
          if (!a.enabled) {
            auto sent = send("PATCH", pull, object({{"autoCompleteSetBy", object({{"id", "00000000-0000-0000-0000-000000000000"}})}}));
            if (!sent) return std::unexpected(sent.error());
            return fmt::format("Auto-complete cancelled on !{}", pull_id);
          }
          auto me = credential_identity(access, org);
          if (!me) return std::unexpected(me.error().error());
          auto sent = send("PATCH", pull,
                           object({{"autoCompleteSetBy", object({{"id", json::Value(me->user_id)}})},
                                   {"completionOptions", completion_options(access.account, a.strategy, a.delete_source_branch, false)}}));
          if (!sent) return std::unexpected(sent.error());
          return fmt::format("Auto-complete set on !{}", pull_id);
        } else if constexpr (std::is_same_v<A, P::Abandon>) {
          auto sent = send("PATCH", pull, object({{"status", "abandoned"}}));
          if (!sent) return std::unexpected(sent.error());
          return fmt::format("!{} abandoned", pull_id);
        } else if constexpr (std::is_same_v<A, P::Reactivate>) {
          auto sent = send("PATCH", pull, object({{"status", "active"}}));
          if (!sent) return std::unexpected(sent.error());
          return fmt::format("!{} reactivated", pull_id);
        } else if constexpr (std::is_same_v<A, P::MarkReady>) {
          auto sent = send("PATCH", pull, object({{"isDraft", false}}));
          if (!sent) return std::unexpected(sent.error());
          return fmt::format("!{} is ready for review", pull_id);
        } else {
          // Re-queue the build policies that failed or expired.
          auto current = send("GET", pull, std::nullopt);
          if (!current) return std::unexpected(current.error());
          const json::Value* repo = current->is_object() ? current->find("repository") : nullptr;
          const json::Value* project = repo && repo->is_object() ? repo->find("project") : nullptr;
          const json::Value* project_id = project && project->is_object() ? project->find("id") : nullptr;
          if (!project_id || !project_id->is_string()) return fail("Azure DevOps returned a pull request without a project id");
          const std::string project_path = project_path_of(repo_key);
          auto evaluations = send("GET", policy_evaluations_path(project_path, project_id->as_string(), pull_id), std::nullopt);
          if (!evaluations) return std::unexpected(evaluations.error());
          std::vector<std::string> ids;
          for (const json::Value* e : ado_value_items(*evaluations)) {
            auto id = azure_devops_requeue_candidate(*e);
            if (id) ids.push_back(*id);
          }
          if (ids.empty()) return fail("no failed or expired build policies to re-queue");
          for (const auto& id : ids) {
            auto sent = send("PATCH", project_path + "/_apis/policy/evaluations/" + percent_encode_into(id) + "?api-version=7.1-preview.1",
                             std::nullopt);
            if (!sent) return std::unexpected(sent.error());
          }
          return ids.size() == 1 ? std::string("Re-queued 1 build policy") : fmt::format("Re-queued {} build policies", ids.size());
        }
      },
      action.v);
}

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
