// The Azure DevOps requests on pull requests, builds and work items (the account requests and
// the dispatch: daemon/forge/azure_devops/requests/requests.cpp; credential set-up: daemon/forge/azure_devops/requests/credentials.cpp;
// the pull request actions themselves: daemon/forge/azure_devops/requests/pull_apply.cpp).
#include "daemon/forge/azure_devops/requests/actions.hpp"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "daemon/forge/azure_devops/boards/activity.hpp"
#include "daemon/forge/azure_devops/pipelines/builds.hpp"
#include "daemon/forge/azure_devops/api/names.hpp"
#include "daemon/forge/azure_devops/pulls/detail.hpp"
#include "daemon/forge/azure_devops/boards/work_items.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {

namespace cm = client_message;
namespace sm = server_message;

namespace {

constexpr std::string_view kNoSuchAccount = "no such Azure DevOps account";

// Indexed by the position of the action's alternative in its variant, as is the phrase table
// below. A new or moved alternative needs the same change in both. These names go into the action
// record, the phrases into the refusal shown to the user.
constexpr std::array<std::string_view, 10> kPullActionNames{"vote",     "comment",           "reply",  "set_thread_status",
                                                            "complete", "set_auto_complete", "abandon", "reactivate",
                                                            "mark_ready", "requeue_checks"};
constexpr std::array<std::string_view, 10> kPullActionPhrases{
    "vote",    "comment",    "reply",        "update the thread", "complete", "change auto-complete",
    "abandon", "reactivate", "publish the draft", "re-queue the build policies"};

// Checks the parts of an action that carry free text or a status word; the other kinds pass
// unchecked. It needs no account or connection, so a bad request is refused before any client is
// obtained.
Result<void> check_pull_action(const AzureDevopsPullAction& action) {
  auto body_check = [](const std::string& body) { return check_message_text(body, true); };
  if (const auto* c = std::get_if<AzureDevopsPullAction::Comment>(&action.v)) return body_check(c->body);
  if (const auto* r = std::get_if<AzureDevopsPullAction::Reply>(&action.v)) return body_check(r->body);
  if (const auto* s = std::get_if<AzureDevopsPullAction::SetThreadStatus>(&action.v)) {
    // The comparison is exact, so "wontfix" is refused where "wontFix" passes.
    for (std::string_view ok : {"active", "fixed", "wontFix", "closed", "byDesign", "pending"})
      if (s->status == ok) return {};
    return failf("'{}' is not a thread status", s->status);
  }
  return {};
}

// Repository ids (lower-cased) to their keys, from the published snapshot.
std::map<std::string, std::string> snapshot_repository_map(const AzureDevopsService& s, const Uuid& id) {
  // Stays empty while the account has no published snapshot. If two repositories share an id, the
  // later one's key is kept.
  std::map<std::string, std::string> repositories;
  if (auto published = s.published_snapshot(id))
    for (const auto& repo : published->repos) repositories[text::ascii_lower(repo.id)] = repo.key;
  return repositories;
}

}  // namespace

// Refuses bad input first, then runs the action and records its outcome. Every outcome is answered
// with an action result carrying the request id, so the caller can match a failure to its request
// too. Refusals made before the client is asked for are not recorded.
ServerMessage azure_devops_pull_action(AzureDevopsService& s, const cm::AzureDevopsPullAction& r) {
  const std::size_t index = r.action.v.index();
  auto reply = [&](bool ok, std::string message) {
    return ServerMessage::make(sm::AzureDevopsActionResult{r.request_id, r.account_id, r.repo, r.pull_id, ok, std::move(message)});
  };
  // Builds messages such as "could not update the thread: 'open' is not a thread status".
  auto refused = [&](const std::string& error) { return reply(false, fmt::format("could not {}: {}", kPullActionPhrases[index], error)); };
  if (auto key = parse_repo_key(r.repo); !key) return refused(key.error().to_string());
  if (auto ok = check_pull_action(r.action); !ok) return refused(ok.error().to_string());
  if (!s.azure_devops_account(r.account_id)) return refused(std::string(kNoSuchAccount));
  // A placeholder to give the variable a value; both branches in the block overwrite it.
  Result<std::string> done = fail("not run");
  {
    // The block ends the life of the client access before the action is recorded, so whatever it
    // holds is not kept during that step.
    auto access = s.azure_devops_account_client(r.account_id);
    done = access ? apply_pull_action(*access, r.repo, r.pull_id, r.action) : std::unexpected(std::move(access.error()));
  }
  // Written for success and failure alike, including a failure to get a client. The error text is
  // not part of the record; it goes into the reply.
  s.record_azure_devops_action(r.account_id, fmt::format("account={} target={} id={} action={} ok={}", r.account_id.to_string(),
                                                         r.repo, r.pull_id, kPullActionNames[index], done ? "true" : "false"));
  if (!done) return refused(done.error().to_string());
  return reply(true, std::move(*done));
}

// The key check must come first, because read_pull_detail splits the key at its slashes without
// testing that they are there. A failure at any step is answered with an account error instead of
// a detail.
ServerMessage get_azure_devops_pull(AzureDevopsService& s, const cm::GetAzureDevopsPull& r) {
  if (auto key = parse_repo_key(r.repo); !key) return azure_devops_error_of(r.account_id, key.error().to_string());
  auto access = s.azure_devops_account_client(r.account_id);
  if (!access) return azure_devops_error_of(r.account_id, access.error().to_string());
  auto detail = read_pull_detail(access->client(), r.account_id, r.repo, r.pull_id);
  if (!detail) return azure_devops_error_of(r.account_id, detail.error().to_string());
  return ServerMessage::make(sm::AzureDevopsPullDetail{std::move(*detail)});
}

// Needs the account itself besides the client, since the reader takes its base URL. The
// organisation name is checked before either is looked up.
ServerMessage get_azure_devops_work_item(AzureDevopsService& s, const cm::GetAzureDevopsWorkItem& r) {
  if (auto ok = check_organization_name(r.org); !ok) return azure_devops_error_of(r.account_id, ok.error().to_string());
  auto account = s.azure_devops_account(r.account_id);
  if (!account) return azure_devops_error_of(r.account_id, account.error().to_string());
  // Lets the reader turn repository ids into repository keys. It is built from the published
  // snapshot, so it costs no request to the service here.
  const auto repositories = snapshot_repository_map(s, r.account_id);
  auto access = s.azure_devops_account_client(r.account_id);
  if (!access) return azure_devops_error_of(r.account_id, access.error().to_string());
  auto detail = read_work_item_detail(access->client(), r.account_id, account->base_url, r.org, r.id, repositories);
  if (!detail) return azure_devops_error_of(r.account_id, detail.error().to_string());
  return ServerMessage::make(sm::AzureDevopsWorkItemDetail{std::move(*detail)});
}

// The reader is given the identities held in the account's slot along with the client, and the
// requested time range is passed on as received. The slot is reached through access, which
// therefore has to stay alive until the read is done.
ServerMessage get_azure_devops_activity(AzureDevopsService& s, const cm::GetAzureDevopsActivity& r) {
  auto account = s.azure_devops_account(r.account_id);
  if (!account) return azure_devops_error_of(r.account_id, account.error().to_string());
  auto access = s.azure_devops_account_client(r.account_id);
  if (!access) return azure_devops_error_of(r.account_id, access.error().to_string());
  auto items = read_account_activity(access->client(), access->slot->identities, account->base_url, r.from, r.to);
  if (!items) return azure_devops_error_of(r.account_id, items.error().to_string());
  return ServerMessage::make(sm::AzureDevopsActivity{r.account_id, std::move(*items)});
}

// Follows the same steps as the pull request read, but with a project key, as builds belong to a
// project and not to a repository.
ServerMessage get_azure_devops_build(AzureDevopsService& s, const cm::GetAzureDevopsBuild& r) {
  if (auto key = parse_project_key(r.project); !key) return azure_devops_error_of(r.account_id, key.error().to_string());
  auto access = s.azure_devops_account_client(r.account_id);
  if (!access) return azure_devops_error_of(r.account_id, access.error().to_string());
  auto detail = read_build_detail(access->client(), r.account_id, r.project, r.build_id);
  if (!detail) return azure_devops_error_of(r.account_id, detail.error().to_string());
  return ServerMessage::make(sm::AzureDevopsBuildDetail{std::move(*detail)});
}

// The reply repeats the project, build and log ids of the request, so the receiver can tell which
// log the text belongs to.
ServerMessage get_azure_devops_build_log(AzureDevopsService& s, const cm::GetAzureDevopsBuildLog& r) {
  if (auto key = parse_project_key(r.project); !key) return azure_devops_error_of(r.account_id, key.error().to_string());
  auto access = s.azure_devops_account_client(r.account_id);
  if (!access) return azure_devops_error_of(r.account_id, access.error().to_string());
  auto log = read_build_log(access->client(), r.project, r.build_id, r.log_id);
  if (!log) return azure_devops_error_of(r.account_id, log.error().to_string());
  // Moving the text out of the pair leaves its second member untouched, so both can be used in
  // this one expression.
  return ServerMessage::make(sm::AzureDevopsBuildLog{r.account_id, r.project, r.build_id, r.log_id, std::move(log->first), log->second});
}

// Has no separate account check: when no client can be had, the error becomes the outcome and is
// recorded with ok=false. A malformed project key returns earlier and leaves no record.
ServerMessage azure_devops_build_action(AzureDevopsService& s, const cm::AzureDevopsBuildAction& r) {
  auto reply = [&](bool ok, std::string message) {
    return ServerMessage::make(sm::AzureDevopsActionResult{r.request_id, r.account_id, r.project, r.build_id, ok, std::move(message)});
  };
  // Worked out before the first check because every refusal below uses it.
  const auto phrase = build_action_phrase(r.action);
  if (auto key = parse_project_key(r.project); !key) return reply(false, fmt::format("could not {}: {}", phrase, key.error().to_string()));
  ForgeResult<std::string> done = forge_fail(ForgeError(Error("not run")));
  {
    // As in the pull request action, access ends with the block, before the outcome is recorded
    // and answered.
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

// Checks the organisation name, the action's content and the account, in that order, before it
// asks for a client. A refusal by one of these three is answered without a record; from then on
// each outcome is recorded once.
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
    // The identity is handed over as a callable, so it is looked up when apply_work_item_action
    // calls it and not before. The callable refers to access and must not be used after this
    // block.
    if (access)
      done = apply_work_item_action(access->client(), r.org, r.id, r.action, [&] { return credential_identity(*access, r.org); });
    else
      done = forge_fail(ForgeError(std::move(access.error())));
  }
  // Has to run before the success reply, which moves the message out of the result.
  s.record_azure_devops_action(r.account_id, fmt::format("account={} target={} id={} action={} ok={}", r.account_id.to_string(),
                                                         r.org, r.id, work_item_action_audit_name(r.action), done ? "true" : "false"));
  if (!done) return reply(false, fmt::format("could not {}: {}", phrase, done.error().to_string()));
  return reply(true, std::move(*done));
}

}  // namespace wendro::forge
