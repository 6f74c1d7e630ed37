/*
 * Carries out the pull request, issue and workflow run actions that clients ask for and builds the
 * reply to each. A service-level function first refuses bad input without contacting GitHub, then
 * borrows the account's client through with_github_client, which holds that client's lock for the
 * whole operation. Inside, a client-level function sends the API call, drops cached answers that
 * the change made stale and returns a text for the user. Back outside, the outcome is audited,
 * whether it succeeded or not, and becomes a GithubActionResult. Several tables are indexed by the
 * position of the action's variant, so their order must follow the alternatives of that variant.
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

namespace wendro::forge {

using Log = log::Log;
using log::kv;

namespace cm = client_message;
namespace sm = server_message;

ServerMessage github_account_error(const Uuid& account_id, std::string message, std::optional<std::string> request_id) {
  return ServerMessage::make(sm::GithubError{account_id, std::move(request_id), std::move(message)});
}

namespace {

// Builds a JSON object in the order given, without looking for repeated keys. The elements of an
// initializer_list are const, so each value is copied and not moved.
json::Object members(std::initializer_list<std::pair<const char*, json::Value>> list) {
  json::Object out;
  for (const auto& [key, value] : list) out.push_back({key, value});
  return out;
}

// The word written to the audit log. The table is read by variant index without a bounds check, so
// a new alternative needs its entry here and in pull_action_phrase, at the same position.
std::string pull_audit_kind(const GithubPullAction& a) {
  constexpr const char* kinds[] = {"approve", "request_changes", "comment", "merge", "close", "reopen", "mark_ready",
                                   "rerun_failed_checks"};
  return kinds[a.v.index()];
}

// Reads the pull request anew and returns the commit its head points at now. The parsed answer is
// left in `pull`; on a failed read `pull` is untouched.
ForgeResult<std::string> read_head_sha(GithubClient& client, const std::string& pull_path, json::Value& pull) {
  // Dropping the cached answers first keeps an older head from being used for a merge or for
  // looking up checks.
  forget_cached_github_responses(client, pull_path);
  auto got = github_get_json(client, pull_path);
  if (!got) return forge_fail(std::move(got.error()));
  pull = std::move(got->value);
  // An answer that is not an object is treated like one without a head, so both end in the same
  // error below.
  const json::Value* head = pull.is_object() ? pull.find("head") : nullptr;
  auto sha = head ? string_member(*head, "sha") : std::nullopt;
  if (!sha) return forge_fail(ForgeError(Error("GitHub returned a pull request without a head commit")));
  return std::string(*sha);
}

// Visits the action and sends what it needs; the `constexpr if` chain compiles one branch per
// alternative. The string returned on success is shown to the user, and errors are passed up
// unchanged for the caller to word.
ForgeResult<std::string> run_github_pull_action(GithubClient& client, const GithubAccountConfig& account, const std::string& repo,
                                         std::uint64_t number, const GithubPullAction& action) {
  const std::string path = fmt::format("/repos/{}/pulls/{}", repo, number);
  // Maps a finished call to the result: the body of GitHub's answer is dropped, since only success
  // or failure matters here. The text is built before the outcome is known and is discarded on
  // failure.
  auto sent = [](ForgeResult<json::Value> r, std::string text) -> ForgeResult<std::string> {
    if (!r) return forge_fail(std::move(r.error()));
    return text;
  };
  return std::visit(
      [&](const auto& a) -> ForgeResult<std::string> {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, GithubPullAction::Approve>) {
          json::Object body = members({{"event", json::Value("APPROVE")}});
          // An approval may go without a comment, so a blank one leaves the field out: "  " sends
          // no body, while " fine " sends "fine".
          if (a.body && !text::trim_space(*a.body).empty())
            body.push_back({"body", json::Value(std::string(text::trim_space(*a.body)))});
          return sent(github_send(client, "POST", path + "/reviews", json::Value(std::move(body)), false),
                      fmt::format("#{} approved", number));
        } else if constexpr (std::is_same_v<A, GithubPullAction::RequestChanges>) {
          // Unlike for an approval, the body is sent in every case. The text is checked beforehand
          // in github_pull_action, so a direct caller of pull_action_op has to do that itself.
          json::Object body = members({{"event", json::Value("REQUEST_CHANGES")},
                                        {"body", json::Value(std::string(text::trim_space(a.body)))}});
          return sent(github_send(client, "POST", path + "/reviews", json::Value(std::move(body)), false),
                      fmt::format("Changes requested on #{}", number));
        } else if constexpr (std::is_same_v<A, GithubPullAction::Comment>) {
          json::Object body = members({{"body", json::Value(std::string(text::trim_space(a.body)))}});
          // GitHub treats a pull request as an issue for its conversation, so a general comment
          // goes to the issues path under the same number. The comments path under pulls is for
          // remarks on lines of the diff.
          return sent(github_send(client, "POST", fmt::format("/repos/{}/issues/{}/comments", repo, number),
                                  json::Value(std::move(body)), false),
                      "Comment posted");
        } else if constexpr (std::is_same_v<A, GithubPullAction::Merge>) {
          json::Value pull;
          // The head commit is sent along with the merge, and GitHub refuses if the branch has
          // moved since. If the head was commit A when read and someone pushes B before the PUT
          // arrives, B is not merged by surprise.
          auto sha = read_head_sha(client, path, pull);
          if (!sha) return forge_fail(std::move(sha.error()));
          // A method named in the request wins; without one the account's configured method
          // applies. Anything other than Merge or Squash is sent as "rebase", so a further method
          // would need its own case.
          const GithubMergeMethod method = a.method.value_or(account.merge_method);
          const char* method_text = method == GithubMergeMethod::Merge    ? "merge"
                                    : method == GithubMergeMethod::Squash ? "squash"
                                                                          : "rebase";
          json::Object body = members({{"merge_method", json::Value(method_text)}, {"sha", json::Value(*sha)}});
          return sent(github_send(client, "PUT", path + "/merge", json::Value(std::move(body)), false),
                      fmt::format("#{} merged", number));
        } else if constexpr (std::is_same_v<A, GithubPullAction::Close> || std::is_same_v<A, GithubPullAction::Reopen>) {
          // Closing and reopening are the same PATCH with a different state, so they share a
          // branch.
          constexpr bool close = std::is_same_v<A, GithubPullAction::Close>;
          json::Object body = members({{"state", json::Value(close ? "closed" : "open")}});
          return sent(github_send(client, "PATCH", path, json::Value(std::move(body)), false),
                      fmt::format("#{} {}", number, close ? "closed" : "reopened"));
        } else if constexpr (std::is_same_v<A, GithubPullAction::MarkReady>) {
          // The REST API cannot take a pull request out of draft, so this goes through a GraphQL
          // mutation. That mutation wants the global node id and not the number, which is why the
          // pull request is read first.
          forget_cached_github_responses(client, path);
          auto got = github_get_json(client, path);
          if (!got) return forge_fail(std::move(got.error()));
          auto node_id = string_member(got->value, "node_id");
          if (!node_id) return forge_fail(ForgeError(Error("GitHub returned a pull request without a node id")));
          // The id is passed as a GraphQL variable, so the query text stays constant and needs no
          // escaping.
          json::Object vars = members({{"id", json::Value(std::string(*node_id))}});
          auto r = github_graphql(
              client,
              "mutation($id: ID!) { markPullRequestReadyForReview(input: { pullRequestId: $id }) { pullRequest { isDraft } } }",
              json::Value(std::move(vars)));
          return sent(std::move(r), fmt::format("#{} is ready for review", number));
        } else {
          // Re-running failed checks takes three steps: the current head commit, the checks of
          // that commit, and the workflow runs behind the failed ones. Any alternative not named
          // above would also land in this branch.
          json::Value pull;
          auto sha = read_head_sha(client, path, pull);
          if (!sha) return forge_fail(std::move(sha.error()));
          auto checks = read_commit_checks(client, repo, *sha);
          if (!checks) return forge_fail(std::move(checks.error()));
          const auto runs = failed_actions_run_ids(*checks);
          // Having nothing to re-run is reported as an error, so the user is not told that
          // something was started.
          if (runs.empty()) return forge_fail(ForgeError(Error("no failed GitHub Actions checks to re-run")));
          // Runs are requested one by one and the first failure ends the loop. With runs 11, 12
          // and 13 and a failure on 12, run 11 has already been asked to start again, 13 is not
          // tried, and the action as a whole reports the error.
          for (std::uint64_t run : runs) {
            auto r = github_send(client, "POST", fmt::format("/repos/{}/actions/runs/{}/rerun-failed-jobs", repo, run),
                                 std::nullopt, false);
            if (!r) return forge_fail(std::move(r.error()));
          }
          return runs.size() == 1 ? std::string("Re-running the failed jobs of 1 workflow run")
                                  : fmt::format("Re-running the failed jobs of {} workflow runs", runs.size());
        }
      },
      action.v);
}

}  // namespace

// Wraps the action so that each kind gets the same cache handling. After a success the cached
// answers for the item are dropped, so the next read shows the new state; after a failure they are
// kept.
ForgeResult<std::string> pull_action_op(GithubClient& client, const GithubAccountConfig& account, const std::string& repo,
                                        std::uint64_t number, const GithubPullAction& action) {
  auto r = run_github_pull_action(client, account, repo, number, action);
  if (r) forget_cached_github_responses(client, fmt::format("/repos/{}/pulls/{}", repo, number));
  return r;
}

// `login` is taken by value because the visitor may fill it in. Each branch only sets `r` and
// `done`; the shared end turns them into the result.
ForgeResult<std::string> run_github_issue_action(GithubClient& client, const std::string& repo, std::uint64_t number,
                                                 const GithubIssueAction& action, std::optional<std::string> login) {
  const std::string path = fmt::format("/repos/{}/issues/{}", repo, number);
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
          // GitHub assigns by login name, so the name must be known before the call. A stored
          // login saves a request; if there is none and asking for it fails, nothing is assigned.
          if (!login) {
            auto asked = github_user_login(client);
            if (!asked) return forge_fail(std::move(asked.error()));
            login = std::move(*asked);
          }
          r = github_send(client, "POST", path + "/assignees",
                          json::Value(members({{"assignees", json::Value(json::Array{json::Value(*login)})}})), false);
          done = fmt::format("#{} assigned to {}", number, *login);
        } else {
          // Only Close and Reopen remain here; they differ just in the state sent and the word in
          // the text.
          constexpr bool close = std::is_same_v<A, GithubIssueAction::Close>;
          r = github_send(client, "PATCH", path, json::Value(members({{"state", json::Value(close ? "closed" : "open")}})), false);
          done = fmt::format("#{} {}", number, close ? "closed" : "reopened");
        }
        // The success text was prepared before the outcome was checked, so this test must come
        // before it is returned. The cache is likewise dropped only for a change that GitHub
        // accepted.
        if (!r) return forge_fail(std::move(r.error()));
        forget_cached_github_responses(client, path);
        return done;
      },
      action.v);
}

// The run operations differ only in the last word of the path: run 42 with "cancel" posts to
// /repos/{repo}/actions/runs/42/cancel, without a body. GitHub only accepts the request here; the
// work itself goes on afterwards, hence success texts such as "Cancelling the run".
ForgeResult<std::string> run_github_run_action(GithubClient& client, const std::string& repo, std::uint64_t run_id,
                                               std::string_view path_word, std::string_view success) {
  const std::string path = fmt::format("/repos/{}/actions/runs/{}", repo, run_id);
  auto r = github_send(client, "POST", fmt::format("{}/{}", path, path_word), std::nullopt, false);
  if (!r) return forge_fail(std::move(r.error()));
  // The run, its jobs and every runs list of the repository this client cached are stale now.
  forget_cached_github_responses(client, path);
  // The question mark limits this to list requests with a query, so the cached details of other
  // runs stay.
  forget_cached_github_responses(client, fmt::format("/repos/{}/actions/runs?", repo));
  return std::string(success);
}

namespace {

// The audit entry of an action that reached the account's client, and the early poll.
void record_github_action(GithubService& service, const Uuid& account, const std::string& repo, std::uint64_t number,
                          std::string_view kind, bool ok) {
  // One line of key=value pairs, for example "repo=o/n number=7 action=merge ok=true" after the
  // account. For run actions the number is the run id.
  service.record_forge_action(account, fmt::format("account={} repo={} number={} action={} ok={}", account.to_string(), repo,
                                                   number, kind, ok ? "true" : "false"));
}

ServerMessage action_result(const std::string& request_id, const Uuid& account, const std::string& repo,
                            std::uint64_t number, bool ok, std::string message) {
  return ServerMessage::make(sm::GithubActionResult{request_id, account, repo, number, ok, std::move(message)});
}

}  // namespace

// Same order as the audit words but written for people: "request changes" here, "request_changes"
// there.
std::string pull_action_phrase(const GithubPullAction& action) {
  constexpr const char* phrases[] = {"approve", "request changes", "comment", "merge", "close", "reopen", "mark ready",
                                     "re-run failed checks"};
  return phrases[action.v.index()];
}

// Checks run from the cheapest up, and each refusal before the client is used returns without an
// audit entry. The account lookup here gives an unknown account that early exit;
// with_github_client looks it up again and also checks that this node may serve it.
ServerMessage github_pull_action(GithubService& service, const cm::GithubPullAction& request) {
  const std::string phrase = pull_action_phrase(request.action);
  // Every refusal echoes the request id, so the client can match it to what it asked. An unknown
  // account on a merge reads "could not merge: no such GitHub account".
  auto refuse = [&](const std::string& why) {
    return action_result(request.request_id, request.account_id, request.repo, request.number, false,
                         fmt::format("could not {}: {}", phrase, why));
  };
  // The repository name is pasted into API paths as it stands, so its form is checked before any
  // path is built.
  if (!is_valid_repo_slug(request.repo)) return refuse(fmt::format("'{}' is not an owner/name repository", request.repo));
  if (auto ok = check_pull_action_text(request.action); !ok) return refuse(ok.error().message());
  if (auto found = service.forge_account(request.account_id); !found) return refuse(found.error().message());
  auto outcome = service.with_github_client(request.account_id, [&](GithubClient& client, const GithubAccountConfig& account) {
    return pull_action_op(client, account, request.repo, request.number, request.action);
  });
  // Recorded before the outcome is inspected, so failures are audited with ok=false too.
  record_github_action(service, request.account_id, request.repo, request.number, pull_audit_kind(request.action), outcome.has_value());
  if (!outcome) return refuse(error_text(outcome.error()));
  return action_result(request.request_id, request.account_id, request.repo, request.number, true, *outcome);
}

// Follows the same steps as github_pull_action, with its phrases and audit words kept in local
// tables.
ServerMessage github_issue_action(GithubService& service, const cm::GithubIssueAction& request) {
  constexpr const char* phrases[] = {"comment", "close the issue", "reopen the issue", "assign the issue"};
  constexpr const char* kinds[] = {"issue_comment", "issue_close", "issue_reopen", "issue_assign_me"};
  const std::string phrase = phrases[request.action.v.index()];
  auto refuse = [&](const std::string& why) {
    return action_result(request.request_id, request.account_id, request.repo, request.number, false,
                         fmt::format("could not {}: {}", phrase, why));
  };
  if (!is_valid_repo_slug(request.repo)) return refuse(fmt::format("'{}' is not an owner/name repository", request.repo));
  // Only a comment carries text from the user; the other alternatives have nothing to check.
  if (const auto* c = std::get_if<GithubIssueAction::Comment>(&request.action.v))
    if (auto ok = check_message_text(c->body, true); !ok) return refuse(ok.error().message());
  if (auto found = service.forge_account(request.account_id); !found) return refuse(found.error().message());
  auto credential = service.stored_credential(request.account_id);
  // None when no usable credential is stored or its login is not known; run_github_issue_action
  // then asks GitHub, and only if the action needs the name.
  const std::optional<std::string> login = credential ? credential->login : std::nullopt;
  auto outcome = service.with_github_client(request.account_id, [&](GithubClient& client, const GithubAccountConfig&) {
    return run_github_issue_action(client, request.repo, request.number, request.action, login);
  });
  record_github_action(service, request.account_id, request.repo, request.number, kinds[request.action.v.index()], outcome.has_value());
  if (!outcome) return refuse(error_text(outcome.error()));
  return action_result(request.request_id, request.account_id, request.repo, request.number, true, *outcome);
}

// Four parallel tables describe each action: the phrase for errors, the audit word, the path word
// and the success text. For index 2 these are "cancel the run", "run_cancel", "cancel" and
// "Cancelling the run". A new action needs an entry in all four.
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
    return run_github_run_action(client, request.repo, request.run_id, words[index], messages[index]);
  });
  record_github_action(service, request.account_id, request.repo, request.run_id, kinds[index], outcome.has_value());
  if (!outcome) return refuse(error_text(outcome.error()));
  return action_result(request.request_id, request.account_id, request.repo, request.run_id, true, *outcome);
}

}  // namespace wendro::forge
