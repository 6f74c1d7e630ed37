/*
 * Sets, imports, creates and rechecks the credential an account uses for GitHub. Both token
 * requests end in one path that asks GitHub for the login before storing, while the App requests
 * share a lookup of the installation and a common store step. In each path a successful store is
 * followed by apply_credential_change and then by a reply built from the stored credential.
 * Failures become account error replies, and those found before the store step leave the stored
 * credential unwritten.
 */
#include "daemon/forge/github/requests/requests.hpp"

#include <sstream>

#include <fmt/format.h>

#include "util/log/log.hpp"
#include "daemon/forge/github/api/app.hpp"
#include "daemon/forge/github/api/checks.hpp"
#include "daemon/forge/github/api/details.hpp"
#include "daemon/forge/github/api/issues.hpp"
#include "daemon/forge/github/api/job_log.hpp"
#include "daemon/forge/github/api/readers.hpp"
#include "daemon/forge/core/json_reply.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/platform/programs/helper_program.hpp"
#include "util/text/ascii.hpp"

// The credential requests of a GitHub account: its token (sent, or read from the gh CLI) and
// its App.
namespace wendro::forge {

using Log = log::Log;
using log::kv;

namespace cm = client_message;
namespace sm = server_message;

namespace {

// Joins the error's chain from first to last, so the parts "cannot save" and "disk full" read
// "cannot save: disk full". An empty chain falls back to the plain message.
std::string chain_text(const Error& e) {
  std::string out;
  for (const auto& part : e.chain()) {
    if (!out.empty()) out += ": ";
    out += part;
  }
  return out.empty() ? e.message() : out;
}

// Reads the credential back from the service instead of taking it from the caller, so the same
// reply serves a new token, a cleared one and an App.
ServerMessage token_saved(GithubService& service, const Uuid& id) {
  return ServerMessage::make(sm::GithubTokenSaved{id, github_auth_view(service.stored_credential(id))});
}

// Verifies the token with GET /user and stores it; "GitHub rejected the token" on any
// failure, the previous credential staying.
ServerMessage verify_and_store_token(GithubService& service, const Uuid& id, std::string token, GithubTokenSource source) {
  // The token is passed without a move, since the record below still has to take it over.
  GithubClient probe = github_http_client(service.deps().endpoints, token);
  auto login = github_user_login(probe);
  if (!login)
    return github_account_error(id, "GitHub rejected the token: " + error_text(login.error()) + "; the previous credential stays");
  GithubToken record;
  record.token = std::move(token);
  record.login = std::move(*login);
  record.source = source;
  // A failed store returns before apply_credential_change, so a change is announced to the service
  // only once it has been stored.
  if (auto stored = service.store_forge_credential(id, std::move(record), "GitHub token"); !stored)
    return github_account_error(id, chain_text(stored.error()));
  service.apply_credential_change(id);
  return token_saved(service, id);
}

}  // namespace

ServerMessage set_github_token(GithubService& service, const cm::SetGithubToken& request) {
  if (auto found = service.host_account("the token", request.account_id); !found) return github_account_error(request.account_id, found.error().message());
  // The gh token is read on this host by its own request, so a client cannot send a token here
  // labelled as coming from gh.
  if (request.source == GithubTokenSource::GhCli)
    return github_account_error(request.account_id, "a gh CLI token is read on the host with ImportGithubTokenFromGh");
  // Trimming comes first, so a token of spaces or line breaks alone counts as blank and clears the
  // credential.
  const std::string token(text::trim_space(request.token));
  if (token.empty()) {
    // A blank token clears the credential; GitHub is not asked.
    if (auto stored = service.store_forge_credential(request.account_id, std::nullopt, "GitHub token"); !stored)
      return github_account_error(request.account_id, chain_text(stored.error()));
    service.apply_credential_change(request.account_id);
    return token_saved(service, request.account_id);
  }
  return verify_and_store_token(service, request.account_id, token, request.source);
}

// Runs "gh auth token --hostname <host>" as the account; the token, or why there is none.
// The token is never logged.
Result<std::string> read_gh_token(const GithubServiceDeps& deps, const std::optional<std::string>& run_as) {
  // An empty search path means the platform's default lookup; a non-empty one is handed to the
  // lookup instead.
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
  // A timeout can show up as the run's failure or as a flag on its output, and either one ends
  // here. It has to be tested before the exit status, or a timeout could be reported as an
  // ordinary gh failure.
  if (result.failure == platform::HelperFailure::timed_out || result.output.timed_out) return fail("gh auth token timed out");
  if (!result.output.status.success()) {
    // Only the first non-blank line of the error output goes into the message, passed through
    // first_chars with a limit of 300, so long output cannot flood the reply.
    std::string line;
    std::istringstream err(result.output.err);
    for (std::string l; std::getline(err, l);)
      if (!text::trim_space(l).empty()) {
        line = first_chars(text::trim_space(l), 300);
        break;
      }
    // With nothing usable on the error output, the exit status stands in, so the message still
    // says how gh ended.
    if (line.empty()) line = result.output.status.describe() + " and printed nothing";
    return fail("gh auth token failed on the host node: " + line);
  }
  std::string token(text::trim_space(result.output.out));
  // A successful exit with blank output is still a failure here; otherwise the empty text would go
  // on to be verified as a token.
  if (token.empty()) return fail("gh is not signed in on the host node (run `gh auth login` there)");
  return token;
}

// Chooses the user to run gh as: the one named in the request if it isn't blank, else the one from
// default_session_user when that is set, else none. The token then takes the same path as one sent
// by a client, marked with the GhCli source.
ServerMessage import_github_token_from_gh(GithubService& service, const cm::ImportGithubTokenFromGh& request) {
  const Uuid& id = request.account_id;
  if (auto found = service.host_account("the token", id); !found) return github_account_error(id, found.error().message());
  std::optional<std::string> run_as;
  if (request.run_as_user && !text::trim_space(*request.run_as_user).empty())
    run_as = std::string(text::trim_space(*request.run_as_user));
  else if (service.deps().default_session_user)
    run_as = service.deps().default_session_user();
  // An empty name from default_session_user is turned into no user at all, so the helper isn't
  // asked to run as "".
  if (run_as && run_as->empty()) run_as.reset();
  auto token = read_gh_token(service.deps(), run_as);
  if (!token) return github_account_error(id, token.error().message());
  return verify_and_store_token(service, id, std::move(*token), GithubTokenSource::GhCli);
}
namespace {

// Finds the App's installation on the account's owner, counts its repositories and keeps the
// installation token; the App key record gains what was found.
ForgeResult<GithubAppKey> check_app(GithubService& service, const GithubAccountConfig& account, GithubAppKey key) {
  // Two clients are used in turn: this one acts as the App itself, signed with its private key,
  // and can list installations and ask for an installation token. The repositories are then read
  // with that token.
  auto app_client = github_app_client(service.deps().endpoints, key.private_key, key.app_id);
  if (!app_client) return forge_fail(ForgeError(std::move(app_client.error())));
  auto installations = github_get_json(*app_client, "/app/installations?per_page=100");
  if (!installations) return forge_fail(std::move(installations.error()));
  // The account's organization decides which installation counts; without one, the App's own owner
  // does.
  const std::string owner = account.org.value_or(key.owner);
  // Assigned even when nothing is found, so an id left from an earlier check doesn't outlive a
  // removed installation.
  key.installation_id = find_installation_id(installations->value, owner);
  // Set before the early return, so an App that isn't installed yet still records when it was
  // checked.
  key.verified_at = Timestamp::now();
  if (!key.installation_id) return key;  // not installed yet: not a failure
  auto token = request_installation_token(*app_client, *key.installation_id);
  if (!token) return forge_fail(std::move(token.error()));
  GithubClient installation = github_http_client(service.deps().endpoints, token->token);
  // Asks for a single repository because only total_count is wanted. The count is optional: a
  // failed read or an unexpected shape leaves key.repositories as it was and doesn't fail the
  // check.
  if (auto repos = github_get_json(installation, "/installation/repositories?per_page=1"); repos && repos->value.is_object())
    if (const json::Value* count = repos->value.find("total_count"); count && count->is_unsigned())
      key.repositories = count->as_unsigned();
  // Built after the count is in, so the credential kept beside the token carries the completed
  // key. The key is copied because it is also the return value.
  GithubToken credential;
  credential.app = key;
  service.app_tokens().store(account.id, credential, std::move(*token));
  return key;
}

// Replaces the account's stored credential with one that holds the App key and no personal token.
// Both setting up an App and rechecking one end here.
ServerMessage store_app(GithubService& service, const Uuid& id, GithubAppKey key) {
  GithubToken credential;
  credential.app = std::move(key);
  // The slug is read through credential.app because key has just been moved from.
  credential.login = app_bot_login(credential.app->slug);
  if (auto stored = service.store_forge_credential(id, std::move(credential), "GitHub App"); !stored)
    return github_account_error(id, chain_text(stored.error()));
  service.apply_credential_change(id);
  return token_saved(service, id);
}

}  // namespace

// Stores the App identity with its key, once its installation was looked up.
ServerMessage set_github_app(GithubService& service, const GithubAccountConfig& account, const GithubAppInfo& info,
                             std::string private_key) {
  GithubAppKey key;
  key.app_id = info.id;
  key.slug = info.slug;
  key.owner = info.owner;
  key.owner_id = info.owner_id;
  key.private_key = std::move(private_key);
  // On failure nothing reaches store_app. A missing installation isn't a failure, so such an App
  // is stored without an installation id and can be checked again later.
  auto checked = check_app(service, account, std::move(key));
  if (!checked) return github_account_error(account.id, "could not check the GitHub App: " + error_text(checked.error()));
  return store_app(service, account.id, std::move(*checked));
}

// Proves that the App ID and key belong together by signing in as the App and reading its own
// record. Missing input and an unusable key are refused before GitHub is asked.
ServerMessage set_app_from_key(GithubService& service, const cm::SetGithubApp& request) {
  const Uuid& id = request.account_id;
  auto found = service.host_account("the GitHub App", id);
  if (!found) return github_account_error(id, found.error().message());
  if (request.app_id == 0) return github_account_error(id, "enter the App ID from the app's settings page");
  const std::string pem(text::trim_space(request.private_key));
  auto app_client = github_app_client(service.deps().endpoints, pem, request.app_id);
  if (!app_client) return github_account_error(id, chain_text(app_client.error()));
  auto app = github_get_json(*app_client, "/app");
  if (!app) return github_account_error(id, "GitHub rejected the App ID and private key: " + error_text(app.error()));
  auto info = read_github_app(app->value);
  if (!info) return github_account_error(id, chain_text(info.error()));
  // Compares the id GitHub reports with the one entered: a key of app 42 sent with the ID 24 is
  // refused, so the stored identity can't mix two apps.
  if (info->id != request.app_id)
    return github_account_error(id, fmt::format("the private key belongs to app {}, not {}", info->id, request.app_id));
  return set_github_app(service, *found, *info, pem);
}

// Trades the code of a manifest flow for a new App and its private key, then joins the path used
// for a key entered by hand.
ServerMessage create_app_from_manifest(GithubService& service, const cm::CreateGithubAppFromManifest& request) {
  const Uuid& id = request.account_id;
  auto found = service.host_account("the GitHub App", id);
  if (!found) return github_account_error(id, found.error().message());
  const std::string code(text::trim_space(request.code));
  // The code becomes part of the request path below, so its form is checked before the URL is
  // built.
  if (!is_manifest_code(code)) return github_account_error(id, "that is not a GitHub App manifest code");
  // No credential goes with the conversion: the code is the proof.
  GithubClient anonymous = anonymous_github_client(service.deps().endpoints);
  // This step uses up the code. If a later step fails, sending the same code again won't work, and
  // a new manifest flow is needed.
  auto reply = github_send(anonymous, "POST", fmt::format("/app-manifests/{}/conversions", code), std::nullopt, false);
  if (!reply)
    return github_account_error(
        id, "GitHub did not create the app (the code is valid for one hour and works once): " + error_text(reply.error()));
  auto info = read_github_app(*reply);
  if (!info) return github_account_error(id, chain_text(info.error()));
  // The key is taken from the raw reply. The object test comes first so that find is not called on
  // another JSON type.
  const json::Value* pem = reply->is_object() ? reply->find("pem") : nullptr;
  if (!pem || !pem->is_string() || pem->as_string().empty())
    return github_account_error(id, "GitHub returned the app without its private key");
  // The parsed key is thrown away; parsing only shows that the text can be read. The text itself
  // is what gets stored.
  if (auto key = read_app_private_key(pem->as_string()); !key)
    return github_account_error(id, "GitHub returned a private key Wendro cannot read: " + chain_text(key.error()));
  return set_github_app(service, *found, *info, pem->as_string());
}

// Repeats the installation lookup for an App already stored, which picks up an installation made
// since the last check. Accounts without a credential, or with a plain token, are refused because
// there is no App key to check.
ServerMessage check_github_app(GithubService& service, const cm::CheckGithubApp& request) {
  const Uuid& id = request.account_id;
  auto found = service.host_account("the GitHub App", id);
  if (!found) return github_account_error(id, found.error().message());
  auto credential = service.stored_credential(id);
  if (!credential) return github_account_error(id, "no GitHub token is set for this account");
  if (!credential->app) return github_account_error(id, "the account signs in with a token, not a GitHub App");
  // check_app works on its own copy of the key, and only a successful result is written back by
  // store_app.
  auto checked = check_app(service, *found, *credential->app);
  if (!checked) return github_account_error(id, "could not check the GitHub App: " + error_text(checked.error()));
  return store_app(service, id, std::move(*checked));
}

}  // namespace wendro::forge
