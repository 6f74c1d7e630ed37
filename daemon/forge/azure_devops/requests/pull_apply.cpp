// One pull request action against Azure DevOps with the account's client (the requests that
// ask for it: azure_devops_actions.cpp), and who the credential is in an organisation.
#include "daemon/forge/azure_devops/requests/actions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/forge/azure_devops/api/item_readers.hpp"
#include "daemon/forge/azure_devops/api/names.hpp"
#include "daemon/forge/azure_devops/pulls/detail.hpp"
#include "daemon/forge/azure_devops/api/readers.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {

namespace {

// Turns one pull request action into REST calls on the account's client and returns a short
// sentence for the user, or the first error met. The repository key "org/project/repo" supplies
// the URL paths, and the organisation part also selects the identity used for votes and
// auto-complete. Identities are cached in the client slot that all actions of the account share.
// Most actions are a single write, while completing and re-queuing first read the pull request for
// an id that the write or the next read needs.
json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Object o;
  // Elements of an initializer_list are const, so each value is copied here. Members keep the
  // order in which they are listed.
  for (const auto& [k, v] : members) o.push_back(json::Member{std::string(k), v});
  return json::Value(std::move(o));
}

// "/{org}/{project}/_apis/git/repositories/{repo}", each segment encoded.
std::string repository_api_path(std::string_view key) {
  // The key must hold two slashes. For "acme/web/api", a is 4 and b is 8, which gives the segments
  // "acme", "web" and "api". Encoding happens after the split, so a space or other special
  // character in a name cannot disturb the path.
  auto a = key.find('/');
  auto b = key.find('/', a + 1);
  return "/" + percent_encode_into(key.substr(0, a)) + "/" + percent_encode_into(key.substr(a + 1, b - a - 1)) +
         "/_apis/git/repositories/" + percent_encode_into(key.substr(b + 1));
}

// Takes the same key as repository_api_path but drops the repository, because policy evaluations
// are addressed under the project.
std::string project_path_of(std::string_view key) {
  auto a = key.find('/');
  auto b = key.find('/', a + 1);
  return "/" + percent_encode_into(key.substr(0, a)) + "/" + percent_encode_into(key.substr(a + 1, b - a - 1));
}

// Depends on the numeric values of the enumerators: 0 gives 10, 1 gives 5, 2 gives 0, 3 gives -5
// and 4 gives -10. Reordering the enum would silently change the vote that is sent.
std::int64_t vote_number(AzureDevopsVote v) { return 10 - 5 * static_cast<std::int64_t>(v); }

std::string_view strategy_text(AzureDevopsMergeStrategy s) {
  switch (s) {
    case AzureDevopsMergeStrategy::NoFastForward: return "noFastForward";
    case AzureDevopsMergeStrategy::Squash: return "squash";
    case AzureDevopsMergeStrategy::Rebase: return "rebase";
    case AzureDevopsMergeStrategy::RebaseMerge: return "rebaseMerge";
  }
  // Reached only for a value outside the enumerators. It sits after the switch instead of in a
  // default case, so compilers can still warn about an unhandled strategy.
  return "squash";
}

// An unset strategy or delete choice falls back to the account's setting. An explicit false still
// wins, so a request can keep the source branch even when the account deletes it.
json::Value completion_options(const AzureDevopsAccountConfig& account, std::optional<AzureDevopsMergeStrategy> strategy,
                               std::optional<bool> delete_source, bool transition) {
  return object({{"mergeStrategy", json::Value(strategy_text(strategy.value_or(account.merge_strategy)))},
                 {"deleteSourceBranch", json::Value(delete_source.value_or(account.delete_source_branch))},
                 {"transitionWorkItems", json::Value(transition)}});
}

}  // namespace

ForgeResult<AzureDevopsIdentity> credential_identity(AzureDevopsAccountClient& access, std::string_view org) {
  // The lookup key is lower-cased so that "Acme" and "acme" share one entry, while the request
  // itself uses the spelling it was given.
  const std::string key = text::ascii_lower(org);
  if (auto it = access.slot->identities.find(key); it != access.slot->identities.end()) return it->second;
  auto identity = azure_devops_connection_data(access.client(), org);
  // A failure is returned without being stored, so the next call asks the service again.
  if (!identity) return std::unexpected(std::move(identity.error()));
  access.slot->identities[key] = *identity;
  return identity;
}

Result<std::string> apply_pull_action(AzureDevopsAccountClient& access, std::string_view repo_key, std::uint64_t pull_id,
                                      const AzureDevopsPullAction& action) {
  auto& client = access.client();
  const std::string pull = repository_api_path(repo_key) + fmt::format("/pullrequests/{}", pull_id);
  // Reduces the client's ForgeError to the plain Error inside it, which is what this function
  // returns. Each branch below relies on it for that conversion.
  auto send = [&](std::string_view method, const std::string& path, std::optional<json::Value> body) -> Result<json::Value> {
    auto answer = azure_devops_send(client, method, path, body);
    if (!answer) return std::unexpected(answer.error().error());
    return std::move(*answer);
  };
  const std::string org(repo_key.substr(0, repo_key.find('/')));
  // The branches are tested in order and the last else takes whatever alternative is not named
  // before it. A new action kind needs its own branch, or it would re-queue build policies.
  return std::visit(
      [&](const auto& a) -> Result<std::string> {
        using A = std::decay_t<decltype(a)>;
        using P = AzureDevopsPullAction;
        if constexpr (std::is_same_v<A, P::Vote>) {
          // The vote is written to the reviewer entry of the credential's own user, so the user id
          // has to be known before the path can be built.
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
          // Reached only for a vote outside the enumerators, and by then the request has already
          // been sent.
          return std::string();
        } else if constexpr (std::is_same_v<A, P::Comment>) {
          // Parent 0 makes this the root comment of a new thread. Reply sends parent 1 instead,
          // which places its text under the first comment of an existing thread.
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
          // The status text is passed through as given and repeated in the reply, so an unknown
          // value is left for the service to refuse.
          auto sent = send("PATCH", pull + fmt::format("/threads/{}", a.thread_id), object({{"status", json::Value(a.status)}}));
          if (!sent) return std::unexpected(sent.error());
          return fmt::format("Thread marked {}", a.status);
        } else if constexpr (std::is_same_v<A, P::Complete>) {
          // Completion has to name the source commit being merged, so the pull request is read
          // first. Sending that id ties the merge to the commit just read instead of to later
          // pushes.
          auto current = send("GET", pull, std::nullopt);
          if (!current) return std::unexpected(current.error());
          const json::Value* source = current->is_object() ? current->find("lastMergeSourceCommit") : nullptr;
          const json::Value* commit = source && source->is_object() ? source->find("commitId") : nullptr;
          // Checked before the PATCH, so an unexpected answer leaves the pull request as it was.
          if (!commit || !commit->is_string()) return fail("Azure DevOps returned a pull request without a source commit");
          auto sent = send("PATCH", pull,
                           object({{"status", "completed"},
                                   {"lastMergeSourceCommit", object({{"commitId", json::Value(commit->as_string())}})},
                                   {"completionOptions", completion_options(access.account, a.strategy, a.delete_source_branch,
                                                                            a.transition_work_items)}}));
          if (!sent) return std::unexpected(sent.error());
          return fmt::format("!{} completed", pull_id);
        } else if constexpr (std::is_same_v<A, P::SetAutoComplete>) {
          // Cancelling returns early: it needs no identity lookup and sends no completion options.
          if (!a.enabled) {
            auto sent = send("PATCH", pull, object({{"autoCompleteSetBy", object({{"id", "00000000-0000-0000-0000-000000000000"}})}}));
            if (!sent) return std::unexpected(sent.error());
            return fmt::format("Auto-complete cancelled on !{}", pull_id);
          }
          auto me = credential_identity(access, org);
          if (!me) return std::unexpected(me.error().error());
          // Auto-complete is set in the name of the credential's user. The last argument is a
          // fixed false, so unlike Complete it never asks for work items to be transitioned.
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
          // Walks repository, project and id one level at a time. A missing or non-object level
          // gives nullptr, which the check below turns into one error.
          const json::Value* repo = current->is_object() ? current->find("repository") : nullptr;
          const json::Value* project = repo && repo->is_object() ? repo->find("project") : nullptr;
          const json::Value* project_id = project && project->is_object() ? project->find("id") : nullptr;
          if (!project_id || !project_id->is_string()) return fail("Azure DevOps returned a pull request without a project id");
          const std::string project_path = project_path_of(repo_key);
          // The evaluations query needs the project's id, which the repository key does not
          // contain; the key only has its name. That is why the pull request was fetched.
          auto evaluations = send("GET", policy_evaluations_path(project_path, project_id->as_string(), pull_id), std::nullopt);
          if (!evaluations) return std::unexpected(evaluations.error());
          std::vector<std::string> ids;
          const auto key = parse_repo_key(repo_key);
          // A key that does not parse leaves the name empty and does not stop the action.
          const std::string project_name = key ? std::string(key->project) : std::string();
          for (auto& e : read_policy_evaluations(ado_array_member(*evaluations, "value"), client.base_url, org, project_name))
            if (e.needs_attention) ids.push_back(std::move(e.evaluation_id));
          // Having nothing to re-queue is reported as a failure, so the user is not told that
          // builds were started.
          if (ids.empty()) return fail("no failed or expired build policies to re-queue");
          // The policies are sent one after another and the first error ends the loop. Those
          // already sent stay re-queued, and the error does not say how many there were.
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

}  // namespace wendro::forge
