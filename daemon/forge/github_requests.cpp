#include "daemon/forge/github_requests.hpp"

#include <sstream>

#include <fmt/format.h>

#include "util/log/log.hpp"
#include "daemon/forge/github_app.hpp"
#include "daemon/forge/github_readers.hpp"
#include "daemon/forge/json_reply.hpp"
#include "daemon/forge/request_helpers.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/platform/helper_program.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {

using Log = log::Log;
using log::kv;

namespace cm = client_message;
namespace sm = server_message;

namespace {

const Log& projects_log() {
  static const Log log("wendro_daemon::github::projects");
  return log;
}

json::Object members(std::initializer_list<std::pair<const char*, json::Value>> list) {
  json::Object out;
  for (const auto& [key, value] : list) out.push_back({key, value});
  return out;
}

ServerMessage github_error_reply(const Uuid& account_id, std::string message, std::optional<std::string> request_id = {}) {
  return ServerMessage::make(sm::GithubError{account_id, std::move(request_id), std::move(message)});
}

std::string chain_text(const Error& e) {
  std::string out;
  for (const auto& part : e.chain()) {
    if (!out.empty()) out += ": ";
    out += part;
  }
  return out.empty() ? e.message() : out;
}

ServerMessage token_saved(GithubService& service, const Uuid& id) {
  return ServerMessage::make(sm::GithubTokenSaved{id, github_auth_view(service.stored_credential(id))});
}

// Verifies the token with GET /user and stores it; "GitHub rejected the token" on any
// failure, the previous credential staying.
ServerMessage verify_and_store_token(GithubService& service, const Uuid& id, std::string token, GithubTokenSource source) {
  GithubClient probe = github_http_client(service.deps().endpoints, token);
  auto login = github_user_login(probe);
  if (!login)
    return github_error_reply(id, "GitHub rejected the token: " + error_text(login.error()) + "; the previous credential stays");
  GithubToken record;
  record.token = std::move(token);
  record.login = std::move(*login);
  record.source = source;
  if (auto stored = service.store_forge_credential(id, std::move(record), "GitHub token"); !stored)
    return github_error_reply(id, chain_text(stored.error()));
  service.apply_credential_change(id);
  return token_saved(service, id);
}

std::string pull_audit_kind(const GithubPullAction& a) {
  constexpr const char* kinds[] = {"approve", "request_changes", "comment", "merge", "close", "reopen", "mark_ready",
                                   "rerun_failed_checks"};
  return kinds[a.v.index()];
}

ForgeResult<std::string> read_head_sha(GithubClient& client, const std::string& pull_path, json::Value& pull) {
  forget_cached_github_responses(client, pull_path);
  auto got = github_get_json(client, pull_path);
  if (!got) return forge_fail(std::move(got.error()));
  pull = std::move(got->value);
  const json::Value* head = pull.is_object() ? pull.find("head") : nullptr;
  auto sha = head ? string_member(*head, "sha") : std::nullopt;
  if (!sha) return forge_fail(ForgeError(Error("GitHub returned a pull request without a head commit")));
  return std::string(*sha);
}

ForgeResult<std::string> run_github_pull_action(GithubClient& client, const GithubAccountConfig& account, const std::string& repo,
                                         std::uint64_t number, const GithubPullAction& action) {
  const std::string path = fmt::format("/repos/{}/pulls/{}", repo, number);
  auto sent = [](ForgeResult<json::Value> r, std::string text) -> ForgeResult<std::string> {
    if (!r) return forge_fail(std::move(r.error()));
    return text;
  };
  return std::visit(
      [&](const auto& a) -> ForgeResult<std::string> {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, GithubPullAction::Approve>) {
          json::Object body = members({{"event", json::Value("APPROVE")}});
          if (a.body && !text::trim_space(*a.body).empty())
            body.push_back({"body", json::Value(std::string(text::trim_space(*a.body)))});
          return sent(github_send(client, "POST", path + "/reviews", json::Value(std::move(body)), false),
                      fmt::format("#{} approved", number));
        } else if constexpr (std::is_same_v<A, GithubPullAction::RequestChanges>) {
          json::Object body = members({{"event", json::Value("REQUEST_CHANGES")},
                                        {"body", json::Value(std::string(text::trim_space(a.body)))}});
          return sent(github_send(client, "POST", path + "/reviews", json::Value(std::move(body)), false),
                      fmt::format("Changes requested on #{}", number));
        } else if constexpr (std::is_same_v<A, GithubPullAction::Comment>) {
          json::Object body = members({{"body", json::Value(std::string(text::trim_space(a.body)))}});
          return sent(github_send(client, "POST", fmt::format("/repos/{}/issues/{}/comments", repo, number),
                                  json::Value(std::move(body)), false),
                      "Comment posted");
        } else if constexpr (std::is_same_v<A, GithubPullAction::Merge>) {
          json::Value pull;
          auto sha = read_head_sha(client, path, pull);
          if (!sha) return forge_fail(std::move(sha.error()));
          const GithubMergeMethod method = a.method.value_or(account.merge_method);
          const char* method_text = method == GithubMergeMethod::Merge    ? "merge"
                                    : method == GithubMergeMethod::Squash ? "squash"
                                                                          : "rebase";
          json::Object body = members({{"merge_method", json::Value(method_text)}, {"sha", json::Value(*sha)}});
          return sent(github_send(client, "PUT", path + "/merge", json::Value(std::move(body)), false),
                      fmt::format("#{} merged", number));
        } else if constexpr (std::is_same_v<A, GithubPullAction::Close> || std::is_same_v<A, GithubPullAction::Reopen>) {
          constexpr bool close = std::is_same_v<A, GithubPullAction::Close>;
          json::Object body = members({{"state", json::Value(close ? "closed" : "open")}});
          return sent(github_send(client, "PATCH", path, json::Value(std::move(body)), false),
                      fmt::format("#{} {}", number, close ? "closed" : "reopened"));
        } else if constexpr (std::is_same_v<A, GithubPullAction::MarkReady>) {
          forget_cached_github_responses(client, path);
          auto got = github_get_json(client, path);
          if (!got) return forge_fail(std::move(got.error()));
          auto node_id = string_member(got->value, "node_id");
          if (!node_id) return forge_fail(ForgeError(Error("GitHub returned a pull request without a node id")));
          json::Object vars = members({{"id", json::Value(std::string(*node_id))}});
          auto r = github_graphql(
              client,
              "mutation($id: ID!) { markPullRequestReadyForReview(input: { pullRequestId: $id }) { pullRequest { isDraft } } }",
              json::Value(std::move(vars)));
          return sent(std::move(r), fmt::format("#{} is ready for review", number));
        } else {
          return forge_fail(ForgeError(Error("re-running failed checks is not served on this node yet")));
        }
      },
      action.v);
}

// The audit entry of an action that reached the account's client, and the early poll.
void record_github_action(GithubService& service, const Uuid& account, const std::string& repo, std::uint64_t number,
                          std::string_view kind, bool ok) {
  service.record_forge_action(account, fmt::format("account={} repo={} number={} action={} ok={}", account.to_string(), repo,
                                                   number, kind, ok ? "true" : "false"));
}

ServerMessage action_result(const std::string& request_id, const Uuid& account, const std::string& repo,
                            std::uint64_t number, bool ok, std::string message) {
  return ServerMessage::make(sm::GithubActionResult{request_id, account, repo, number, ok, std::move(message)});
}

std::optional<std::string> missing_scope_of(const ForgeError& e, std::string_view fallback) {
  const auto* g = e.as<GithubGraphqlError>();
  if (!g || g->error_type != std::optional<std::string>("INSUFFICIENT_SCOPES")) return std::nullopt;
  constexpr std::string_view marker = "following scopes: [";
  auto at = g->message.find(marker);
  if (at == std::string::npos) return std::string(fallback);
  std::string_view rest = std::string_view(g->message).substr(at + marker.size());
  rest = rest.substr(0, rest.find(']'));
  rest = rest.substr(0, rest.find(','));
  rest = text::trim_space(rest);
  while (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == '\'' || rest.back() == '"')) rest.remove_suffix(1);
  return rest.empty() ? std::string(fallback) : std::string(rest);
}

constexpr std::string_view kProjectFragment =
    "fragment P on ProjectV2 { id number title closed url owner { ... on User { login } ... on Organization { login } } }";

void read_projects(const json::Value* projects, std::vector<GithubProject>& out, bool& truncated) {
  if (!projects || !projects->is_object()) return;
  if (const json::Value* info = projects->find("pageInfo"); info && info->is_object())
    if (const json::Value* more = info->find("hasNextPage"); more && more->is_bool() && more->as_bool()) truncated = true;
  const json::Value* nodes = projects->find("nodes");
  if (!nodes || !nodes->is_array()) return;
  for (const auto& n : nodes->as_array()) {
    if (!n.is_object()) continue;
    auto id = string_member(n, "id");
    const json::Value* number = n.find("number");
    if (!id || !number || !number->is_unsigned()) continue;
    GithubProject p;
    p.id = std::string(*id);
    p.number = number->as_unsigned();
    p.title = std::string(string_member(n, "title").value_or(""));
    const json::Value* closed = n.find("closed");
    p.closed = closed && closed->is_bool() && closed->as_bool();
    p.url = std::string(string_member(n, "url").value_or(""));
    if (const json::Value* owner = n.find("owner"); owner && owner->is_object())
      p.owner = std::string(string_member(*owner, "login").value_or(""));
    out.push_back(std::move(p));
  }
}

}  // namespace

std::string pull_action_phrase(const GithubPullAction& action) {
  constexpr const char* phrases[] = {"approve", "request changes", "comment", "merge", "close", "reopen", "mark ready",
                                     "re-run failed checks"};
  return phrases[action.v.index()];
}

ServerMessage set_github_token(GithubService& service, const cm::SetGithubToken& request) {
  if (auto found = service.forge_account(request.account_id); !found) return github_error_reply(request.account_id, found.error().message());
  if (request.source == GithubTokenSource::GhCli)
    return github_error_reply(request.account_id, "a gh CLI token is read on the host with ImportGithubTokenFromGh");
  const std::string token(text::trim_space(request.token));
  if (token.empty()) {
    // A blank token clears the credential; GitHub is not asked.
    if (auto stored = service.store_forge_credential(request.account_id, std::nullopt, "GitHub token"); !stored)
      return github_error_reply(request.account_id, chain_text(stored.error()));
    service.apply_credential_change(request.account_id);
    return token_saved(service, request.account_id);
  }
  return verify_and_store_token(service, request.account_id, token, request.source);
}

// Runs "gh auth token --hostname <host>" as the account; the token, or why there is none.
// The token is never logged.
Result<std::string> read_gh_token(const GithubServiceDeps& deps, const std::optional<std::string>& run_as) {
  const auto& search = deps.search_path;
  auto program = search.empty() ? platform::find_trusted_program("gh") : platform::find_trusted_program("gh", search);
  if (!program) return fail("failed to run the gh CLI on the host node (is it installed?)");
  std::string host = deps.endpoints.github_web;
  if (auto scheme = host.find("://"); scheme != std::string::npos) host = host.substr(scheme + 3);
  platform::HelperRun run{.program = *program,
                          .args = {"auth", "token", "--hostname", host},
                          .run_as = run_as,
                          .env = {},
                          .working_dir = std::nullopt,
                          .timeout = deps.gh_timeout};
  auto result = platform::run_helper(run);
  if (result.failure == platform::HelperFailure::not_started)
    return fail("failed to run the gh CLI on the host node (is it installed?)");
  if (result.failure == platform::HelperFailure::timed_out || result.output.timed_out) return fail("gh auth token timed out");
  if (!result.output.status.success()) {
    std::string line;
    std::istringstream err(result.output.err);
    for (std::string l; std::getline(err, l);)
      if (!text::trim_space(l).empty()) {
        line = first_chars(text::trim_space(l), 300);
        break;
      }
    if (line.empty()) line = result.output.status.describe() + " and printed nothing";
    return fail("gh auth token failed on the host node: " + line);
  }
  std::string token(text::trim_space(result.output.out));
  if (token.empty()) return fail("gh is not signed in on the host node (run `gh auth login` there)");
  return token;
}

ServerMessage import_github_token_from_gh(GithubService& service, const cm::ImportGithubTokenFromGh& request) {
  const Uuid& id = request.account_id;
  if (auto found = service.forge_account(id); !found) return github_error_reply(id, found.error().message());
  std::optional<std::string> run_as;
  if (request.run_as_user && !text::trim_space(*request.run_as_user).empty())
    run_as = std::string(text::trim_space(*request.run_as_user));
  else if (service.deps().default_session_user)
    run_as = service.deps().default_session_user();
  if (run_as && run_as->empty()) run_as.reset();
  auto token = read_gh_token(service.deps(), run_as);
  if (!token) return github_error_reply(id, token.error().message());
  return verify_and_store_token(service, id, std::move(*token), GithubTokenSource::GhCli);
}

namespace {

// Finds the App's installation on the account's owner, counts its repositories and keeps the
// installation token; the App key record gains what was found.
ForgeResult<GithubAppKey> check_app(GithubService& service, const GithubAccountConfig& account, GithubAppKey key) {
  auto app_client = github_app_client(service.deps().endpoints, key.private_key, key.app_id);
  if (!app_client) return forge_fail(ForgeError(std::move(app_client.error())));
  auto installations = github_get_json(*app_client, "/app/installations?per_page=100");
  if (!installations) return forge_fail(std::move(installations.error()));
  const std::string owner = account.org.value_or(key.owner);
  key.installation_id = find_installation_id(installations->value, owner);
  key.verified_at = Timestamp::now();
  if (!key.installation_id) return key;  // not installed yet: not a failure
  auto token = request_installation_token(*app_client, *key.installation_id);
  if (!token) return forge_fail(std::move(token.error()));
  GithubClient installation = github_http_client(service.deps().endpoints, token->token);
  if (auto repos = github_get_json(installation, "/installation/repositories?per_page=1"); repos && repos->value.is_object())
    if (const json::Value* count = repos->value.find("total_count"); count && count->is_unsigned())
      key.repositories = count->as_unsigned();
  GithubToken credential;
  credential.app = key;
  service.app_tokens().store(account.id, credential, std::move(*token));
  return key;
}

ServerMessage store_app(GithubService& service, const Uuid& id, GithubAppKey key) {
  GithubToken credential;
  credential.app = std::move(key);
  credential.login = app_bot_login(credential.app->slug);
  if (auto stored = service.store_forge_credential(id, std::move(credential), "GitHub App"); !stored)
    return github_error_reply(id, chain_text(stored.error()));
  service.apply_credential_change(id);
  return token_saved(service, id);
}

}  // namespace

ServerMessage set_github_app(GithubService& service, const cm::SetGithubApp& request) {
  const Uuid& id = request.account_id;
  auto found = service.forge_account(id);
  if (!found) return github_error_reply(id, found.error().message());
  if (auto key = read_app_private_key(request.private_key); !key) return github_error_reply(id, key.error().message());
  auto app_client = github_app_client(service.deps().endpoints, request.private_key, request.app_id);
  if (!app_client) return github_error_reply(id, chain_text(app_client.error()));
  auto app = github_get_json(*app_client, "/app");
  if (!app) return github_error_reply(id, "could not verify the GitHub App: " + error_text(app.error()));
  auto info = read_github_app(app->value);
  if (!info) return github_error_reply(id, chain_text(info.error()));
  if (info->id != request.app_id)
    return github_error_reply(id, fmt::format("the private key belongs to app {}, not {}", info->id, request.app_id));
  GithubAppKey key;
  key.app_id = request.app_id;
  key.slug = info->slug;
  key.owner = info->owner;
  key.owner_id = info->owner_id;
  key.private_key = request.private_key;
  auto checked = check_app(service, *found, std::move(key));
  if (!checked) return github_error_reply(id, "could not check the GitHub App: " + error_text(checked.error()));
  return store_app(service, id, std::move(*checked));
}

ServerMessage check_github_app(GithubService& service, const cm::CheckGithubApp& request) {
  const Uuid& id = request.account_id;
  auto found = service.forge_account(id);
  if (!found) return github_error_reply(id, found.error().message());
  auto credential = service.stored_credential(id);
  if (!credential) return github_error_reply(id, "no GitHub token is set for this account");
  if (!credential->app) return github_error_reply(id, "the account signs in with a token, not a GitHub App");
  auto checked = check_app(service, *found, *credential->app);
  if (!checked) return github_error_reply(id, "could not check the GitHub App: " + error_text(checked.error()));
  return store_app(service, id, std::move(*checked));
}

ServerMessage github_pull_action(GithubService& service, const cm::GithubPullAction& request) {
  const std::string phrase = pull_action_phrase(request.action);
  auto refuse = [&](const std::string& why) {
    return action_result(request.request_id, request.account_id, request.repo, request.number, false,
                         fmt::format("could not {}: {}", phrase, why));
  };
  if (!is_valid_repo_slug(request.repo)) return refuse(fmt::format("'{}' is not an owner/name repository", request.repo));
  if (auto ok = check_pull_action_text(request.action); !ok) return refuse(ok.error().message());
  if (auto found = service.forge_account(request.account_id); !found) return refuse(found.error().message());
  auto outcome = service.with_github_client(request.account_id, [&](GithubClient& client, const GithubAccountConfig& account) {
    auto r = run_github_pull_action(client, account, request.repo, request.number, request.action);
    if (r) forget_cached_github_responses(client, fmt::format("/repos/{}/pulls/{}", request.repo, request.number));
    return r;
  });
  record_github_action(service, request.account_id, request.repo, request.number, pull_audit_kind(request.action), outcome.has_value());
  if (!outcome) return refuse(error_text(outcome.error()));
  return action_result(request.request_id, request.account_id, request.repo, request.number, true, *outcome);
}

ServerMessage github_issue_action(GithubService& service, const cm::GithubIssueAction& request) {
  constexpr const char* phrases[] = {"comment", "close the issue", "reopen the issue", "assign the issue"};
  constexpr const char* kinds[] = {"issue_comment", "issue_close", "issue_reopen", "issue_assign_me"};
  const std::string phrase = phrases[request.action.v.index()];
  auto refuse = [&](const std::string& why) {
    return action_result(request.request_id, request.account_id, request.repo, request.number, false,
                         fmt::format("could not {}: {}", phrase, why));
  };
  if (!is_valid_repo_slug(request.repo)) return refuse(fmt::format("'{}' is not an owner/name repository", request.repo));
  if (const auto* c = std::get_if<GithubIssueAction::Comment>(&request.action.v))
    if (auto ok = check_message_text(c->body, true); !ok) return refuse(ok.error().message());
  if (auto found = service.forge_account(request.account_id); !found) return refuse(found.error().message());
  const std::string path = fmt::format("/repos/{}/issues/{}", request.repo, request.number);
  auto login = service.stored_credential(request.account_id);
  auto outcome = service.with_github_client(request.account_id, [&](GithubClient& client, const GithubAccountConfig&) {
    return std::visit(
        [&](const auto& a) -> ForgeResult<std::string> {
          using A = std::decay_t<decltype(a)>;
          ForgeResult<json::Value> r;
          std::string done;
          if constexpr (std::is_same_v<A, GithubIssueAction::Comment>) {
            r = github_send(client, "POST", path + "/comments",
                            json::Value(members({{"body", json::Value(std::string(text::trim_space(a.body)))}})), false);
            done = "Comment posted";
          } else if constexpr (std::is_same_v<A, GithubIssueAction::AssignMe>) {
            if (!login || !login->login) return forge_fail(ForgeError(Error("the account's GitHub login is not known")));
            r = github_send(client, "POST", path + "/assignees",
                            json::Value(members({{"assignees", json::Value(json::Array{json::Value(*login->login)})}})),
                            false);
            done = fmt::format("#{} assigned to {}", request.number, *login->login);
          } else {
            constexpr bool close = std::is_same_v<A, GithubIssueAction::Close>;
            r = github_send(client, "PATCH", path, json::Value(members({{"state", json::Value(close ? "closed" : "open")}})),
                            false);
            done = fmt::format("#{} {}", request.number, close ? "closed" : "reopened");
          }
          if (!r) return forge_fail(std::move(r.error()));
          forget_cached_github_responses(client, path);
          return done;
        },
        request.action.v);
  });
  record_github_action(service, request.account_id, request.repo, request.number, kinds[request.action.v.index()], outcome.has_value());
  if (!outcome) return refuse(error_text(outcome.error()));
  return action_result(request.request_id, request.account_id, request.repo, request.number, true, *outcome);
}

ServerMessage github_run_action(GithubService& service, const cm::GithubRunAction& request) {
  constexpr const char* phrases[] = {"re-run the failed jobs", "re-run the workflow", "cancel the run"};
  constexpr const char* kinds[] = {"run_rerun_failed", "run_rerun", "run_cancel"};
  constexpr const char* words[] = {"rerun-failed-jobs", "rerun", "cancel"};
  constexpr const char* messages[] = {"Re-running the failed jobs", "Re-running every job", "Cancelling the run"};
  const auto index = request.action.v.index();
  auto refuse = [&](const std::string& why) {
    return action_result(request.request_id, request.account_id, request.repo, request.run_id, false,
                         fmt::format("could not {}: {}", phrases[index], why));
  };
  if (!is_valid_repo_slug(request.repo)) return refuse(fmt::format("'{}' is not an owner/name repository", request.repo));
  if (auto found = service.forge_account(request.account_id); !found) return refuse(found.error().message());
  auto outcome = service.with_github_client(request.account_id, [&](GithubClient& client, const GithubAccountConfig&) {
    auto r = github_send(client, "POST", fmt::format("/repos/{}/actions/runs/{}/{}", request.repo, request.run_id, words[index]),
                         std::nullopt, false);
    if (!r) return ForgeResult<std::string>(forge_fail(std::move(r.error())));
    return ForgeResult<std::string>(std::string(messages[index]));
  });
  record_github_action(service, request.account_id, request.repo, request.run_id, kinds[index], outcome.has_value());
  if (!outcome) return refuse(error_text(outcome.error()));
  return action_result(request.request_id, request.account_id, request.repo, request.run_id, true, *outcome);
}

ForgeResult<std::pair<GithubWorkflowRun, std::vector<GithubRunJob>>> read_run_detail(GithubClient& client,
                                                                                     const std::string& repo,
                                                                                     std::uint64_t run_id) {
  const std::string path = fmt::format("/repos/{}/actions/runs/{}", repo, run_id);
  auto run_reply = github_get_json(client, path);
  if (!run_reply) return forge_fail(std::move(run_reply.error()));
  auto run = read_github_workflow_run(run_reply->value, repo);
  if (!run) return forge_fail(ForgeError(Error("GitHub returned an unreadable workflow run")));
  auto jobs = github_get_json(client, path + "/jobs?per_page=100");
  if (!jobs) return forge_fail(std::move(jobs.error()));
  return std::make_pair(std::move(*run), read_github_run_jobs(jobs->value));
}

ForgeResult<std::pair<std::vector<GithubIssue>, bool>> read_open_issues(GithubClient& client, const std::string& repo) {
  std::vector<GithubIssue> issues;
  bool truncated = false;
  for (int page = 1; page <= 5; ++page) {
    auto reply = github_get_json(client, fmt::format("/repos/{}/issues?state=open&per_page=100&sort=updated&page={}", repo, page));
    if (!reply) return forge_fail(std::move(reply.error()));
    if (!reply->value.is_array()) break;
    auto read = read_github_issues(reply->value, repo);
    issues.insert(issues.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    if (reply->value.as_array().size() != 100) break;  // counted before pull requests are left out
    truncated = page == 5;
  }
  return std::make_pair(std::move(issues), truncated);
}

ServerMessage list_repo_issues(GithubService& service, const cm::ListGithubRepoIssues& request) {
  const Uuid& id = request.account_id;
  if (!is_valid_repo_slug(request.repo))
    return github_error_reply(id, fmt::format("'{}' is not an owner/name repository", request.repo));
  if (auto found = service.forge_account(id); !found) return github_error_reply(id, found.error().message());
  auto listed = service.with_github_client(
      id, [&](GithubClient& client, const GithubAccountConfig&) { return read_open_issues(client, request.repo); });
  if (!listed) return github_error_reply(id, error_text(listed.error()));
  return ServerMessage::make(sm::GithubRepoIssues{id, request.repo, std::move(listed->first), listed->second});
}

ServerMessage get_github_run(GithubService& service, const cm::GetGithubRun& request) {
  const Uuid& id = request.account_id;
  if (!is_valid_repo_slug(request.repo))
    return github_error_reply(id, fmt::format("'{}' is not an owner/name repository", request.repo));
  if (auto found = service.forge_account(id); !found) return github_error_reply(id, found.error().message());
  auto detail = service.with_github_client(id, [&](GithubClient& client, const GithubAccountConfig&) {
    return read_run_detail(client, request.repo, request.run_id);
  });
  if (!detail) return github_error_reply(id, error_text(detail.error()));
  return ServerMessage::make(sm::GithubRunDetail{GithubRunDetail{id, std::move(detail->first), std::move(detail->second)}});
}

ServerMessage get_github_projects(GithubService& service, const cm::GetGithubProjects& request) {
  const Uuid& id = request.account_id;
  auto project_error = [&](const ForgeError& e) {
    return ServerMessage::make(sm::GithubProjectError{id, std::nullopt, error_text(e), missing_scope_of(e, "read:project")});
  };
  if (auto found = service.forge_account(id); !found) return project_error(ForgeError(std::move(found.error())));
  struct Listing {
    std::vector<GithubProject> projects;
    bool truncated = false;
  };
  auto listed = service.with_github_client(id, [&](GithubClient& client, const GithubAccountConfig&) -> ForgeResult<Listing> {
    Listing out;
    auto viewer = github_graphql(
        client,
        fmt::format("query {{ viewer {{ projectsV2(first: 100) {{ pageInfo {{ hasNextPage }} nodes {{ ...P }} }} "
                    "organizations(first: 100) {{ pageInfo {{ hasNextPage }} nodes {{ login }} }} }} }} {}",
                    kProjectFragment),
        json::Value(json::Object{}));
    if (!viewer) return forge_fail(std::move(viewer.error()));
    const json::Value* v = viewer->is_object() ? viewer->find("viewer") : nullptr;
    if (!v || !v->is_object()) return forge_fail(ForgeError(Error("GitHub returned no viewer")));
    read_projects(v->find("projectsV2"), out.projects, out.truncated);
    std::vector<std::string> orgs;
    if (const json::Value* o = v->find("organizations"); o && o->is_object()) {
      std::vector<GithubProject> none;
      bool more = false;
      read_projects(o, none, more);
      out.truncated |= more;
      if (const json::Value* nodes = o->find("nodes"); nodes && nodes->is_array())
        for (const auto& n : nodes->as_array())
          if (auto login = n.is_object() ? string_member(n, "login") : std::nullopt) orgs.emplace_back(*login);
    }
    for (const auto& org : orgs) {
      auto r = github_graphql(
          client,
          fmt::format("query($login: String!) {{ organization(login: $login) {{ projectsV2(first: 100) {{ pageInfo {{ "
                      "hasNextPage }} nodes {{ ...P }} }} }} }} {}",
                      kProjectFragment),
          json::Value(members({{"login", json::Value(org)}})));
      if (!r) {
        if (missing_scope_of(r.error(), "read:project")) return forge_fail(std::move(r.error()));
        projects_log().warn("skipping an organisation's GitHub projects", {kv("org", org), kv("error", error_text(r.error()))});
        continue;
      }
      const json::Value* organization = r->is_object() ? r->find("organization") : nullptr;
      if (organization && organization->is_object()) read_projects(organization->find("projectsV2"), out.projects, out.truncated);
    }
    std::set<std::string> seen;
    std::erase_if(out.projects, [&](const GithubProject& p) { return !seen.insert(p.id).second; });
    std::stable_sort(out.projects.begin(), out.projects.end(), [](const GithubProject& a, const GithubProject& b) {
      return std::make_tuple(a.closed, text::ascii_lower(a.owner), text::ascii_lower(a.title)) <
             std::make_tuple(b.closed, text::ascii_lower(b.owner), text::ascii_lower(b.title));
    });
    return out;
  });
  if (!listed) return project_error(listed.error());
  return ServerMessage::make(sm::GithubProjects{id, std::move(listed->projects), listed->truncated});
}

}  // namespace wendro::forge
