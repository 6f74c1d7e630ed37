/*
 * Answers client requests that change or read GitHub through an account: saving a token or an App
 * identity, acting on pull requests, issues and workflow runs, and fetching details. The handlers
 * turn failures into reply messages instead of passing errors up. Credential requests build their
 * own clients, verify with GitHub, store, apply the change and then report what is stored, in that
 * order. Other requests check their input and run a callback through with_github_client, which
 * supplies the client. Successful writes drop the cached responses they made stale, and action
 * requests leave an audit entry once the callback stage was reached.
 */
#include "daemon/forge/github_requests.hpp"

#include <sstream>

#include <fmt/format.h>

#include "util/log/log.hpp"
#include "daemon/forge/github_app.hpp"
#include "daemon/forge/github_checks.hpp"
#include "daemon/forge/github_details.hpp"
#include "daemon/forge/github_issues.hpp"
#include "daemon/forge/github_job_log.hpp"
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

// Members keep the order they are written in, and a repeated key would be added twice. The values
// are copied, because the elements of an initializer list are const.
json::Object members(std::initializer_list<std::pair<const char*, json::Value>> list) {
  json::Object out;
  for (const auto& [key, value] : list) out.push_back({key, value});
  return out;
}

// Callers here leave request_id empty; replies to actions carry their request id through
// action_result instead.
ServerMessage github_error_reply(const Uuid& account_id, std::string message, std::optional<std::string> request_id = {}) {
  return ServerMessage::make(sm::GithubError{account_id, std::move(request_id), std::move(message)});
}

// Joins the causes in chain order, so parts "a" and "b" read "a: b". An empty chain falls back to
// the plain message, so the user does not get a blank error.
std::string chain_text(const Error& e) {
  std::string out;
  for (const auto& part : e.chain()) {
    if (!out.empty()) out += ": ";
    out += part;
  }
  return out.empty() ? e.message() : out;
}

// Reads the credential back from the service, so the reply shows what is stored now. Call it after
// the store and apply_credential_change, or it describes the old state.
ServerMessage token_saved(GithubService& service, const Uuid& id) {
  return ServerMessage::make(sm::GithubTokenSaved{id, github_auth_view(service.stored_credential(id))});
}

// Verifies the token with GET /user and stores it; "GitHub rejected the token" on any
// failure, the previous credential staying.
ServerMessage verify_and_store_token(GithubService& service, const Uuid& id, std::string token, GithubTokenSource source) {
  // The probe is built from the new token itself, not from the account's stored credential, so it
  // is the new token that gets tested. Nothing is written until GitHub has answered with a login.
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
  // Comes after the store has succeeded; on a failed store the function has already returned and
  // the running service is left as it was.
  service.apply_credential_change(id);
  return token_saved(service, id);
}

// The table is indexed by the variant's position, so it must list the kinds in the order of the
// alternatives: index 3 gives "merge". Adding or moving an alternative means changing this table
// and the one in pull_action_phrase together.
std::string pull_audit_kind(const GithubPullAction& a) {
  constexpr const char* kinds[] = {"approve", "request_changes", "comment", "merge", "close", "reopen", "mark_ready",
                                   "rerun_failed_checks"};
  return kinds[a.v.index()];
}

// Reads the pull request afresh and returns its head commit. The cached copy is dropped first,
// because merging and re-running act on this commit and an old one would be the wrong target. The
// whole pull is also handed out through the reference, and is set even when the head turns out to
// be missing.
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

// Maps each kind of action to its GitHub calls and returns the sentence shown to the user. It does
// not clear the cache after a write; pull_action_op does that around it.
ForgeResult<std::string> run_github_pull_action(GithubClient& client, const GithubAccountConfig& account, const std::string& repo,
                                         std::uint64_t number, const GithubPullAction& action) {
  const std::string path = fmt::format("/repos/{}/pulls/{}", repo, number);
  // Swaps a successful reply for the given text and drops its JSON; an error passes through
  // unchanged.
  auto sent = [](ForgeResult<json::Value> r, std::string text) -> ForgeResult<std::string> {
    if (!r) return forge_fail(std::move(r.error()));
    return text;
  };
  return std::visit(
      [&](const auto& a) -> ForgeResult<std::string> {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, GithubPullAction::Approve>) {
          json::Object body = members({{"event", json::Value("APPROVE")}});
          // An approval needs no text, so a body that is blank after trimming is left out of the
          // request instead of being sent empty.
          if (a.body && !text::trim_space(*a.body).empty())
            body.push_back({"body", json::Value(std::string(text::trim_space(*a.body)))});
          return sent(github_send(client, "POST", path + "/reviews", json::Value(std::move(body)), false),
                      fmt::format("#{} approved", number));
        } else if constexpr (std::is_same_v<A, GithubPullAction::RequestChanges>) {
          // Unlike an approval, this sends the body in every case. The text was put through
          // check_pull_action_text in github_pull_action before it got here.
          json::Object body = members({{"event", json::Value("REQUEST_CHANGES")},
                                        {"body", json::Value(std::string(text::trim_space(a.body)))}});
          return sent(github_send(client, "POST", path + "/reviews", json::Value(std::move(body)), false),
                      fmt::format("Changes requested on #{}", number));
        } else if constexpr (std::is_same_v<A, GithubPullAction::Comment>) {
          json::Object body = members({{"body", json::Value(std::string(text::trim_space(a.body)))}});
          // GitHub treats a pull request as an issue with the same number, and general
          // conversation comments belong to the issues endpoint. The one under /pulls is for
          // comments on lines of the diff.
          return sent(github_send(client, "POST", fmt::format("/repos/{}/issues/{}/comments", repo, number),
                                  json::Value(std::move(body)), false),
                      "Comment posted");
        } else if constexpr (std::is_same_v<A, GithubPullAction::Merge>) {
          json::Value pull;
          auto sha = read_head_sha(client, path, pull);
          if (!sha) return forge_fail(std::move(sha.error()));
          // A method named in the request wins over the account's configured default.
          const GithubMergeMethod method = a.method.value_or(account.merge_method);
          const char* method_text = method == GithubMergeMethod::Merge    ? "merge"
                                    : method == GithubMergeMethod::Squash ? "squash"
                                                                          : "rebase";
          // Sending the sha makes GitHub refuse the merge if the head has moved since it was read,
          // so commits pushed in between are not merged unseen.
          json::Object body = members({{"merge_method", json::Value(method_text)}, {"sha", json::Value(*sha)}});
          return sent(github_send(client, "PUT", path + "/merge", json::Value(std::move(body)), false),
                      fmt::format("#{} merged", number));
        } else if constexpr (std::is_same_v<A, GithubPullAction::Close> || std::is_same_v<A, GithubPullAction::Reopen>) {
          // Both actions are the same PATCH with a different state, so they share a branch; the
          // constant is settled at compile time from the alternative's type.
          constexpr bool close = std::is_same_v<A, GithubPullAction::Close>;
          json::Object body = members({{"state", json::Value(close ? "closed" : "open")}});
          return sent(github_send(client, "PATCH", path, json::Value(std::move(body)), false),
                      fmt::format("#{} {}", number, close ? "closed" : "reopened"));
        } else if constexpr (std::is_same_v<A, GithubPullAction::MarkReady>) {
          // The GraphQL mutation identifies the pull request by its global node id, not by its
          // number, so the pull must be read first to learn it.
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
          json::Value pull;
          auto sha = read_head_sha(client, path, pull);
          if (!sha) return forge_fail(std::move(sha.error()));
          // The failed runs are found from the checks of the current head commit, so failures of
          // earlier pushes are not restarted.
          auto checks = read_commit_checks(client, repo, *sha);
          if (!checks) return forge_fail(std::move(checks.error()));
          const auto runs = failed_actions_run_ids(*checks);
          // Having nothing to re-run is reported as an error, so the user does not see success for
          // an action that did nothing.
          if (runs.empty()) return forge_fail(ForgeError(Error("no failed GitHub Actions checks to re-run")));
          for (std::uint64_t run : runs) {
            auto r = github_send(client, "POST", fmt::format("/repos/{}/actions/runs/{}/rerun-failed-jobs", repo, run),
                                 std::nullopt, false);
            // Stops at the first refusal and reports it for the whole action. Runs already asked
            // for stay restarted.
            if (!r) return forge_fail(std::move(r.error()));
          }
          return runs.size() == 1 ? std::string("Re-running the failed jobs of 1 workflow run")
                                  : fmt::format("Re-running the failed jobs of {} workflow runs", runs.size());
        }
      },
      action.v);
}

}  // namespace

// Wraps the action so that a success drops the cached pull request. This has to come after the
// write: merging, marking ready and re-running read the pull on the way, and that read may have
// cached its state from before the change.
ForgeResult<std::string> pull_action_op(GithubClient& client, const GithubAccountConfig& account, const std::string& repo,
                                        std::uint64_t number, const GithubPullAction& action) {
  auto r = run_github_pull_action(client, account, repo, number, action);
  if (r) forget_cached_github_responses(client, fmt::format("/repos/{}/pulls/{}", repo, number));
  return r;
}

// Comments on, closes, reopens or assigns an issue. The login is taken by value because the assign
// branch may fill it in; nullopt means the caller does not know it.
ForgeResult<std::string> run_github_issue_action(GithubClient& client, const std::string& repo, std::uint64_t number,
                                                 const GithubIssueAction& action, std::optional<std::string> login) {
  const std::string path = fmt::format("/repos/{}/issues/{}", repo, number);
  return std::visit(
      [&](const auto& a) -> ForgeResult<std::string> {
        using A = std::decay_t<decltype(a)>;
        // The branches fill r and done, and the shared tail decides. The text in done is written
        // before the outcome is known and is returned only if the request succeeded.
        ForgeResult<json::Value> r;
        std::string done;
        if constexpr (std::is_same_v<A, GithubIssueAction::Comment>) {
          r = github_send(client, "POST", path + "/comments",
                          json::Value(members({{"body", json::Value(std::string(text::trim_space(a.body)))}})), false);
          done = "Comment posted";
        } else if constexpr (std::is_same_v<A, GithubIssueAction::AssignMe>) {
          // GitHub is asked who the client is only when the caller had no login, which saves a
          // request in the usual case.
          if (!login) {
            auto asked = github_user_login(client);
            if (!asked) return forge_fail(std::move(asked.error()));
            login = std::move(*asked);
          }
          // This endpoint adds to the assignees, so people already assigned to the issue stay on
          // it.
          r = github_send(client, "POST", path + "/assignees",
                          json::Value(members({{"assignees", json::Value(json::Array{json::Value(*login)})}})), false);
          done = fmt::format("#{} assigned to {}", number, *login);
        } else {
          constexpr bool close = std::is_same_v<A, GithubIssueAction::Close>;
          r = github_send(client, "PATCH", path, json::Value(members({{"state", json::Value(close ? "closed" : "open")}})), false);
          done = fmt::format("#{} {}", number, close ? "closed" : "reopened");
        }
        if (!r) return forge_fail(std::move(r.error()));
        forget_cached_github_responses(client, path);
        return done;
      },
      action.v);
}

// The path word is the last part of the endpoint: "cancel" on run 42 posts to
// /repos/{repo}/actions/runs/42/cancel. The request has no body, and the given success text is
// returned because the reply holds nothing worth showing.
ForgeResult<std::string> run_github_run_action(GithubClient& client, const std::string& repo, std::uint64_t run_id,
                                               std::string_view path_word, std::string_view success) {
  const std::string path = fmt::format("/repos/{}/actions/runs/{}", repo, run_id);
  auto r = github_send(client, "POST", fmt::format("{}/{}", path, path_word), std::nullopt, false);
  if (!r) return forge_fail(std::move(r.error()));
  // The run, its jobs and every runs list of the repository this client cached are stale now.
  forget_cached_github_responses(client, path);
  // The question mark picks the list requests with their query string; the path of a single run
  // goes on with a slash and was handled by the line above.
  forget_cached_github_responses(client, fmt::format("/repos/{}/actions/runs?", repo));
  return std::string(success);
}

namespace {

// The audit entry of an action that reached the account's client, and the early poll.
void record_github_action(GithubService& service, const Uuid& account, const std::string& repo, std::uint64_t number,
                          std::string_view kind, bool ok) {
  // A merge of pull request 7 reads "... number=7 action=merge ok=true". For workflow run actions
  // the number field holds the run id.
  service.record_forge_action(account, fmt::format("account={} repo={} number={} action={} ok={}", account.to_string(), repo,
                                                   number, kind, ok ? "true" : "false"));
}

// The request id, account, repository and number are echoed so the client can match the result to
// what it asked for. Workflow run actions put the run id in number.
ServerMessage action_result(const std::string& request_id, const Uuid& account, const std::string& repo,
                            std::uint64_t number, bool ok, std::string message) {
  return ServerMessage::make(sm::GithubActionResult{request_id, account, repo, number, ok, std::move(message)});
}

}  // namespace

// The phrases complete "could not ...: why" in refusals, which is why they are worded as verbs.
// Indexed by variant position, in the same order as pull_audit_kind.
std::string pull_action_phrase(const GithubPullAction& action) {
  constexpr const char* phrases[] = {"approve", "request changes", "comment", "merge", "close", "reopen", "mark ready",
                                     "re-run failed checks"};
  return phrases[action.v.index()];
}

// Saves, replaces or clears the account's token. The account is checked before anything else, so a
// refused account causes neither a store nor a request to GitHub.
ServerMessage set_github_token(GithubService& service, const cm::SetGithubToken& request) {
  if (auto found = service.host_account("the token", request.account_id); !found) return github_error_reply(request.account_id, found.error().message());
  // A token marked as coming from gh has to be read on the host itself, so a client cannot send
  // one under that label.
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
  // An empty search path means "not configured" and falls back to the platform's own lookup.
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
  // The program can be found and still fail to start; both cases get the same message, as the
  // remedy is the same.
  if (result.failure == platform::HelperFailure::not_started)
    return fail("failed to run the gh CLI on the host node (is it installed?)");
  // A timeout can show up as the helper's failure or as a flag on its output, so both are tested
  // before the exit status is looked at.
  if (result.failure == platform::HelperFailure::timed_out || result.output.timed_out) return fail("gh auth token timed out");
  // On a failed exit the first non-blank line of stderr explains it, cut to 300 characters so that
  // long output does not fill the reply. If there is no such line, the exit status is described
  // instead.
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
  // gh ends its output with a newline, which must not become part of the token. Empty output after
  // a successful exit is taken as not being signed in.
  std::string token(text::trim_space(result.output.out));
  if (token.empty()) return fail("gh is not signed in on the host node (run `gh auth login` there)");
  return token;
}

// Reads the token from gh on the host and then treats it like a pasted one: verified first, stored
// second. A failure to read it leaves the stored credential alone.
ServerMessage import_github_token_from_gh(GithubService& service, const cm::ImportGithubTokenFromGh& request) {
  const Uuid& id = request.account_id;
  if (auto found = service.host_account("the token", id); !found) return github_error_reply(id, found.error().message());
  std::optional<std::string> run_as;
  // A non-blank user in the request comes first, then the configured default session user, if
  // there is one. A blank name counts as not given.
  if (request.run_as_user && !text::trim_space(*request.run_as_user).empty())
    run_as = std::string(text::trim_space(*request.run_as_user));
  else if (service.deps().default_session_user)
    run_as = service.deps().default_session_user();
  // The default may come back as an empty name; it is turned into "no user" so that the helper is
  // not asked to run as a user without a name.
  if (run_as && run_as->empty()) run_as.reset();
  auto token = read_gh_token(service.deps(), run_as);
  if (!token) return github_error_reply(id, token.error().message());
  return verify_and_store_token(service, id, std::move(*token), GithubTokenSource::GhCli);
}

namespace {

// Finds the App's installation on the account's owner, counts its repositories and keeps the
// installation token; the App key record gains what was found.
ForgeResult<GithubAppKey> check_app(GithubService& service, const GithubAccountConfig& account, GithubAppKey key) {
  // This client signs in as the App itself, which GitHub accepts for looking up installations and
  // issuing tokens but not for reading repositories.
  auto app_client = github_app_client(service.deps().endpoints, key.private_key, key.app_id);
  if (!app_client) return forge_fail(ForgeError(std::move(app_client.error())));
  auto installations = github_get_json(*app_client, "/app/installations?per_page=100");
  if (!installations) return forge_fail(std::move(installations.error()));
  // The account's organization decides which installation is looked for; without one, the App's
  // own owner is used.
  const std::string owner = account.org.value_or(key.owner);
  key.installation_id = find_installation_id(installations->value, owner);
  // Set before the installation is tested, so an App that is not installed yet still records when
  // it was checked.
  key.verified_at = Timestamp::now();
  if (!key.installation_id) return key;  // not installed yet: not a failure
  auto token = request_installation_token(*app_client, *key.installation_id);
  if (!token) return forge_fail(std::move(token.error()));
  // A second client is needed because listing the installation's repositories takes the
  // installation token, not the App's own sign-in.
  GithubClient installation = github_http_client(service.deps().endpoints, token->token);
  // The count is extra information: if the request fails or the number is missing, the check still
  // succeeds and the previous value stays. One entry per page is enough, as total_count covers
  // them all.
  if (auto repos = github_get_json(installation, "/installation/repositories?per_page=1"); repos && repos->value.is_object())
    if (const json::Value* count = repos->value.find("total_count"); count && count->is_unsigned())
      key.repositories = count->as_unsigned();
  GithubToken credential;
  // The new token is kept together with the key record it was issued for, after installation id
  // and count were filled in.
  credential.app = key;
  service.app_tokens().store(account.id, credential, std::move(*token));
  return key;
}

// Saves the App as the account's credential, with no personal token in the record and a login
// derived from the App's slug. Store, apply and reply come in the same order as for a token.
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

// Stores the App identity with its key, once its installation was looked up.
ServerMessage set_github_app(GithubService& service, const GithubAccountConfig& account, const GithubAppInfo& info,
                             std::string private_key) {
  // Identity and key are set here; the installation id, check time and repository count are left
  // for check_app to fill in.
  GithubAppKey key;
  key.app_id = info.id;
  key.slug = info.slug;
  key.owner = info.owner;
  key.owner_id = info.owner_id;
  key.private_key = std::move(private_key);
  // Nothing is saved if the check fails. An App that is not installed yet passes it and is stored
  // without an installation id; check_github_app can look again later.
  auto checked = check_app(service, account, std::move(key));
  if (!checked) return github_error_reply(account.id, "could not check the GitHub App: " + error_text(checked.error()));
  return store_app(service, account.id, std::move(*checked));
}

// Takes an App ID and a private key entered by hand and proves they belong together before
// storing. The local checks come first, so an absent ID or an unusable key is refused without
// asking GitHub.
ServerMessage set_app_from_key(GithubService& service, const cm::SetGithubApp& request) {
  const Uuid& id = request.account_id;
  auto found = service.host_account("the GitHub App", id);
  if (!found) return github_error_reply(id, found.error().message());
  if (request.app_id == 0) return github_error_reply(id, "enter the App ID from the app's settings page");
  const std::string pem(text::trim_space(request.private_key));
  auto app_client = github_app_client(service.deps().endpoints, pem, request.app_id);
  if (!app_client) return github_error_reply(id, chain_text(app_client.error()));
  // GET /app succeeds only if GitHub accepts a signature made with this key for this App ID, and
  // its answer supplies the slug and owner that the user did not enter.
  auto app = github_get_json(*app_client, "/app");
  if (!app) return github_error_reply(id, "GitHub rejected the App ID and private key: " + error_text(app.error()));
  auto info = read_github_app(app->value);
  if (!info) return github_error_reply(id, chain_text(info.error()));
  // Compares GitHub's answer with the number entered, so a key is not saved under an App other
  // than the one the user named.
  if (info->id != request.app_id)
    return github_error_reply(id, fmt::format("the private key belongs to app {}, not {}", info->id, request.app_id));
  return set_github_app(service, *found, *info, pem);
}

// Finishes creating an App from a manifest by trading the one-time code for the App's identity and
// key. Account and code are checked before the exchange, because a code works once and a refusal
// afterwards would have used it up.
ServerMessage create_app_from_manifest(GithubService& service, const cm::CreateGithubAppFromManifest& request) {
  const Uuid& id = request.account_id;
  auto found = service.host_account("the GitHub App", id);
  if (!found) return github_error_reply(id, found.error().message());
  const std::string code(text::trim_space(request.code));
  // The code becomes part of the URL path below, so its form is checked before the request is
  // built.
  if (!is_manifest_code(code)) return github_error_reply(id, "that is not a GitHub App manifest code");
  // No credential goes with the conversion: the code is the proof.
  GithubClient anonymous = anonymous_github_client(service.deps().endpoints);
  auto reply = github_send(anonymous, "POST", fmt::format("/app-manifests/{}/conversions", code), std::nullopt, false);
  if (!reply)
    return github_error_reply(
        id, "GitHub did not create the app (the code is valid for one hour and works once): " + error_text(reply.error()));
  auto info = read_github_app(*reply);
  if (!info) return github_error_reply(id, chain_text(info.error()));
  // The private key comes with this reply, so a missing or empty one ends the request here instead
  // of saving an App that cannot sign in.
  const json::Value* pem = reply->is_object() ? reply->find("pem") : nullptr;
  if (!pem || !pem->is_string() || pem->as_string().empty())
    return github_error_reply(id, "GitHub returned the app without its private key");
  // The parsed key is thrown away; this is a trial read that gives a clear message. The PEM text
  // itself is what gets passed on and stored.
  if (auto key = read_app_private_key(pem->as_string()); !key)
    return github_error_reply(id, "GitHub returned a private key Wendro cannot read: " + chain_text(key.error()));
  return set_github_app(service, *found, *info, pem->as_string());
}

// Repeats the installation lookup with the stored key, for instance after the App was installed on
// GitHub, and saves what it found. If the check fails, the stored record stays unchanged.
ServerMessage check_github_app(GithubService& service, const cm::CheckGithubApp& request) {
  const Uuid& id = request.account_id;
  auto found = service.host_account("the GitHub App", id);
  if (!found) return github_error_reply(id, found.error().message());
  auto credential = service.stored_credential(id);
  if (!credential) return github_error_reply(id, "no GitHub token is set for this account");
  // A token account has no App key to check, so it gets a message of its own, apart from the case
  // of no credential at all.
  if (!credential->app) return github_error_reply(id, "the account signs in with a token, not a GitHub App");
  auto checked = check_app(service, *found, *credential->app);
  if (!checked) return github_error_reply(id, "could not check the GitHub App: " + error_text(checked.error()));
  return store_app(service, id, std::move(*checked));
}

// Runs a pull request action and answers with its result. Refusals before with_github_client leave
// no audit entry, since nothing was attempted; from there on, success and failure are both
// recorded.
ServerMessage github_pull_action(GithubService& service, const cm::GithubPullAction& request) {
  const std::string phrase = pull_action_phrase(request.action);
  // Builds a failed result that still carries the request id, worded like "could not merge: ..."
  // from the action's phrase.
  auto refuse = [&](const std::string& why) {
    return action_result(request.request_id, request.account_id, request.repo, request.number, false,
                         fmt::format("could not {}: {}", phrase, why));
  };
  // The repository name goes into the URL paths, so its owner/name form is checked before anything
  // else.
  if (!is_valid_repo_slug(request.repo)) return refuse(fmt::format("'{}' is not an owner/name repository", request.repo));
  if (auto ok = check_pull_action_text(request.action); !ok) return refuse(ok.error().message());
  if (auto found = service.forge_account(request.account_id); !found) return refuse(found.error().message());
  auto outcome = service.with_github_client(request.account_id, [&](GithubClient& client, const GithubAccountConfig& account) {
    return pull_action_op(client, account, request.repo, request.number, request.action);
  });
  // Written before the outcome is acted on, so the early return for a failure cannot skip the
  // entry.
  record_github_action(service, request.account_id, request.repo, request.number, pull_audit_kind(request.action), outcome.has_value());
  if (!outcome) return refuse(error_text(outcome.error()));
  return action_result(request.request_id, request.account_id, request.repo, request.number, true, *outcome);
}

ServerMessage github_issue_action(GithubService& service, const cm::GithubIssueAction& request) {
  // Both tables follow the order of the action's alternatives: comment, close, reopen, assign.
  // Index 1 gives "close the issue" for the user and "issue_close" for the audit.
  constexpr const char* phrases[] = {"comment", "close the issue", "reopen the issue", "assign the issue"};
  constexpr const char* kinds[] = {"issue_comment", "issue_close", "issue_reopen", "issue_assign_me"};
  const std::string phrase = phrases[request.action.v.index()];
  auto refuse = [&](const std::string& why) {
    return action_result(request.request_id, request.account_id, request.repo, request.number, false,
                         fmt::format("could not {}: {}", phrase, why));
  };
  if (!is_valid_repo_slug(request.repo)) return refuse(fmt::format("'{}' is not an owner/name repository", request.repo));
  // A comment is the one issue action that carries text of its own, so the others have nothing to
  // check here.
  if (const auto* c = std::get_if<GithubIssueAction::Comment>(&request.action.v))
    if (auto ok = check_message_text(c->body, true); !ok) return refuse(ok.error().message());
  if (auto found = service.forge_account(request.account_id); !found) return refuse(found.error().message());
  auto credential = service.stored_credential(request.account_id);
  // The stored login saves asking GitHub who the account is when assigning. If it is missing,
  // run_github_issue_action asks for it.
  const std::optional<std::string> login = credential ? credential->login : std::nullopt;
  auto outcome = service.with_github_client(request.account_id, [&](GithubClient& client, const GithubAccountConfig&) {
    return run_github_issue_action(client, request.repo, request.number, request.action, login);
  });
  record_github_action(service, request.account_id, request.repo, request.number, kinds[request.action.v.index()], outcome.has_value());
  if (!outcome) return refuse(error_text(outcome.error()));
  return action_result(request.request_id, request.account_id, request.repo, request.number, true, *outcome);
}

ServerMessage github_run_action(GithubService& service, const cm::GithubRunAction& request) {
  // The four tables share one index and must be changed together. Index 2 posts to "cancel", is
  // recorded as "run_cancel", reports "Cancelling the run" and refuses with "could not cancel the
  // run: ...".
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
  // A success means GitHub accepted the request; the jobs restart or stop afterwards, which is why
  // the messages speak of something in progress.
  auto outcome = service.with_github_client(request.account_id, [&](GithubClient& client, const GithubAccountConfig&) {
    return run_github_run_action(client, request.repo, request.run_id, words[index], messages[index]);
  });
  record_github_action(service, request.account_id, request.repo, request.run_id, kinds[index], outcome.has_value());
  if (!outcome) return refuse(error_text(outcome.error()));
  return action_result(request.request_id, request.account_id, request.repo, request.run_id, true, *outcome);
}

ServerMessage list_repo_issues(GithubService& service, const cm::ListGithubRepoIssues& request) {
  const Uuid& id = request.account_id;
  if (!is_valid_repo_slug(request.repo))
    return github_error_reply(id, fmt::format("'{}' is not an owner/name repository", request.repo));
  if (auto found = service.host_account("this request", id); !found) return github_error_reply(id, found.error().message());
  auto listed = service.with_github_client(
      id, [&](GithubClient& client, const GithubAccountConfig&) { return read_open_issues(client, request.repo); });
  if (!listed) return github_error_reply(id, error_text(listed.error()));
  std::vector<GithubIssue> issues;
  // The reader returns more than the issue for an entry; the reply takes just the issue and moves
  // it out, so listed->first must not be used after this loop.
  for (auto& entry : listed->first) issues.push_back(std::move(entry.issue));
  return ServerMessage::make(sm::GithubRepoIssues{id, request.repo, std::move(issues), listed->second});
}

ServerMessage get_github_run(GithubService& service, const cm::GetGithubRun& request) {
  const Uuid& id = request.account_id;
  if (!is_valid_repo_slug(request.repo))
    return github_error_reply(id, fmt::format("'{}' is not an owner/name repository", request.repo));
  if (auto found = service.host_account("this request", id); !found) return github_error_reply(id, found.error().message());
  auto detail = service.with_github_client(id, [&](GithubClient& client, const GithubAccountConfig&) {
    return read_run_detail(client, request.repo, request.run_id);
  });
  if (!detail) return github_error_reply(id, error_text(detail.error()));
  // The run and its second part are moved into the reply, and the account id is put in here
  // because the reader is not given one.
  return ServerMessage::make(sm::GithubRunDetail{GithubRunDetail{id, std::move(detail->first), std::move(detail->second)}});
}

// Fetches one pull request in detail. There is no account lookup up front, unlike in
// get_github_run; an error from with_github_client becomes the reply.
ServerMessage get_github_pull(GithubService& service, const cm::GetGithubPull& request) {
  const Uuid& id = request.account_id;
  if (!is_valid_repo_slug(request.repo))
    return github_error_reply(id, fmt::format("'{}' is not an owner/name repository", request.repo));
  auto detail = service.with_github_client(id, [&](GithubClient& client, const GithubAccountConfig&) {
    return read_pull_detail(client, request.repo, request.number);
  });
  if (!detail) return github_error_reply(id, error_text(detail.error()));
  // read_pull_detail is given the client, repository and number but not the account, so the id has
  // to be filled in before the reply is built.
  detail->account_id = id;
  return ServerMessage::make(sm::GithubPullDetail{std::move(*detail)});
}

ServerMessage get_github_issue(GithubService& service, const cm::GetGithubIssue& request) {
  const Uuid& id = request.account_id;
  if (!is_valid_repo_slug(request.repo))
    return github_error_reply(id, fmt::format("'{}' is not an owner/name repository", request.repo));
  auto detail = service.with_github_client(id, [&](GithubClient& client, const GithubAccountConfig&) {
    return read_issue_detail(client, request.repo, request.number);
  });
  if (!detail) return github_error_reply(id, error_text(detail.error()));
  // As with pull requests, the issue reader does not know the account, so the id is added here.
  detail->account_id = id;
  return ServerMessage::make(sm::GithubIssueDetail{std::move(*detail)});
}

ServerMessage get_github_check_log(GithubService& service, const cm::GetGithubCheckLog& request) {
  const Uuid& id = request.account_id;
  if (!is_valid_repo_slug(request.repo))
    return github_error_reply(id, fmt::format("'{}' is not an owner/name repository", request.repo));
  auto log = service.with_github_client(id, [&](GithubClient& client, const GithubAccountConfig&) {
    return fetch_check_log(client, request.repo, request.check_run_id);
  });
  if (!log) return github_error_reply(id, error_text(log.error()));
  // The truncated flag travels with the log text, so the client can tell a shortened log from a
  // complete one.
  return ServerMessage::make(sm::GithubCheckLog{id, request.repo, request.check_run_id, std::move(log->log), log->truncated});
}

}  // namespace wendro::forge
