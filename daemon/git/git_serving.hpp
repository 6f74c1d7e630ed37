#pragma once
// Serving one git request kind, shared by the files of the request groups (changes, history,
// worktrees and clones): a team member's check, the forward to the node that serves the
// project, else the request's own serving here. Each group registers its kinds in a file of its
// own (git_handlers_changes.cpp, git_handlers_history.cpp, git_handlers_worktrees.cpp);
// add_git_handlers (git_handlers.cpp) joins them.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/git/git_actions.hpp"
#include "daemon/git/git_clone.hpp"
#include "daemon/git/git_commit.hpp"
#include "daemon/git/git_handlers.hpp"
#include "daemon/git/git_history.hpp"
#include "daemon/git/git_runner.hpp"
#include "daemon/git/git_status.hpp"
#include "daemon/git/git_services.hpp"
#include "daemon/git/member_git_check.hpp"
#include "daemon/git/repo_scan.hpp"
#include "daemon/git/worktrees.hpp"
#include "daemon/server/dispatch/forward.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/client_message/files.hpp"
#include "protocol/server_message/git.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::git::serving {

namespace cm = client_message;
namespace sm = server_message;
using server::RequestContext;

// A forwarded git request waits as long as git may run on the serving node, and a little more:
// answering sooner would report a failure while the repository is still being changed there.
constexpr std::chrono::seconds kGitForwardLimit = kNetworkGitLimit + std::chrono::seconds(20);

// The request's own error reply, for a forward that found no answer.
inline ServerMessage refusal_reply(const cm::GitStatus& r, std::string m) {
  return ServerMessage::make(sm::GitError{r.project_id, r.repo, std::move(m)});
}
inline ServerMessage refusal_reply(const cm::GitDiff& r, std::string m) {
  return ServerMessage::make(sm::GitError{r.project_id, r.repo, std::move(m)});
}
inline ServerMessage refusal_reply(const cm::GitStage& r, std::string m) {
  return git_action_error(r.project_id, r.repo, GitAction::Stage, std::move(m));
}
inline ServerMessage refusal_reply(const cm::GitUnstage& r, std::string m) {
  return git_action_error(r.project_id, r.repo, GitAction::Unstage, std::move(m));
}
inline ServerMessage refusal_reply(const cm::GitCommit& r, std::string m) {
  return git_action_error(r.project_id, r.repo, GitAction::Commit, std::move(m));
}
inline ServerMessage refusal_reply(const cm::GitPull& r, std::string m) {
  return git_action_error(r.project_id, r.repo, GitAction::Pull, std::move(m));
}
inline ServerMessage refusal_reply(const cm::GitPush& r, std::string m) {
  return git_action_error(r.project_id, r.repo, GitAction::Push, std::move(m));
}
inline ServerMessage refusal_reply(const cm::GitRefOperation& r, std::string m) {
  return git_action_error(r.project_id, r.repo, ref_op_action(r.op.v.index()), std::move(m));
}
template <class P>
  requires requires(const P& r) { r.request_id, r.project_id; }
inline ServerMessage refusal_reply(const P& r, std::string m) {
  return ServerMessage::make(sm::GitHistoryError{r.request_id, r.project_id, std::move(m)});
}
inline ServerMessage refusal_reply(const cm::CreateWorktree& r, std::string m) {
  return ServerMessage::make(sm::WorktreeError{r.project_id, std::move(m)});
}
inline ServerMessage refusal_reply(const cm::CreatePullWorktree& r, std::string m) {
  return ServerMessage::make(sm::WorktreeError{r.project_id, std::move(m)});
}
inline ServerMessage refusal_reply(const cm::ListWorktrees& r, std::string m) {
  return ServerMessage::make(sm::WorktreeError{r.project_id, std::move(m)});
}
inline ServerMessage refusal_reply(const cm::RemoveWorktree& r, std::string m) {
  return ServerMessage::make(sm::WorktreeError{r.project_id, std::move(m)});
}

// The other node of the cluster that serves the request's project; none: this node serves it.
inline std::optional<Uuid> serving_node(const GitServices& services, const Uuid& project) {
  if (!services.peers || !services.node_id || !services.find_project_folder) return std::nullopt;
  auto folder = services.find_project_folder(project);
  if (!folder || !folder->node_id || *folder->node_id == *services.node_id) return std::nullopt;
  return folder->node_id;
}

// The kinds a team member's connection may be let through for, after `check_member_git_user`.
template <class P>
constexpr bool kMemberGitKind =
    std::is_same_v<P, cm::GitStatus> || std::is_same_v<P, cm::GitDiff> || std::is_same_v<P, cm::GitCommit> ||
    std::is_same_v<P, cm::GitPush> || std::is_same_v<P, cm::GitPull> || std::is_same_v<P, cm::GitStage> ||
    std::is_same_v<P, cm::GitUnstage> || std::is_same_v<P, cm::GitLog> || std::is_same_v<P, cm::GitRefs> ||
    std::is_same_v<P, cm::GitListRepos>;

// A team member's request of a kind above: none when it may run, else its refusal reply. The
// kind table admits no team member to git yet; the check stands here so that a kind opened to
// members is never served past it. Every other identity passes.
template <class P>
boost::asio::awaitable<std::optional<ServerMessage>> member_refusal(const GitServices& services, const RequestContext& ctx,
                                                                    const P& request) {
  const MemberIdentity* member = ctx.identity ? ctx.identity->member() : nullptr;
  if (!member) co_return std::nullopt;
  std::optional<std::string> repo;
  if constexpr (!std::is_same_v<P, cm::GitListRepos>) repo = request.repo;
  const std::string name(ClientMessage::make(request).tag());
  const MemberIdentity who = *member;
  const Uuid project = request.project_id;
  auto check = [&services, name, who, project, repo] { return check_member_git_user(services, name, who, project, repo); };
  std::optional<std::string> refused = co_await run_blocking(*services.blocking, check);
  if (!refused) co_return std::nullopt;
  co_return refusal_reply(request, std::move(*refused));
}

// One reply per request, from the node that serves the project; a node without a blocking
// pool cannot wait for git.
template <class P>
void serve(server::HandlerTable& table, std::shared_ptr<const GitServices> services,
           boost::asio::awaitable<ServerMessage> (*fn)(const GitServices&, P)) {
  table.on<P>([services, fn](RequestContext ctx, P& request) -> boost::asio::awaitable<Result<std::vector<ServerMessage>>> {
    if (!services->blocking) co_return fail("git requests are not served on this node: it has no blocking pool");
    std::vector<ServerMessage> replies;
    if constexpr (kMemberGitKind<P>) {
      std::optional<ServerMessage> refused = co_await member_refusal(*services, ctx, request);
      if (refused) {
        replies.push_back(std::move(*refused));
        co_return replies;
      }
    }
    if constexpr (requires { request.project_id; }) {
      if (auto node = serving_node(*services, request.project_id)) {
        const ClientMessage forwarded = ClientMessage::make(request);
        auto refusal = [request](std::string message) { return refusal_reply(request, std::move(message)); };
        replies.push_back(co_await server::forward_request_to_node_with_timeout(
            services->peers.get(), *node, forwarded, kGitForwardLimit, server::kNotInCluster, std::move(refusal)));
        co_return replies;
      }
    }
    replies.push_back(co_await fn(*services, std::move(request)));
    co_return replies;
  });
}

// The groups' registrations, in the order add_git_handlers makes them.
void add_git_change_handlers(server::HandlerTable& table, const std::shared_ptr<const GitServices>& services);
void add_git_history_handlers(server::HandlerTable& table, const std::shared_ptr<const GitServices>& services);
void add_git_worktree_handlers(server::HandlerTable& table, const std::shared_ptr<const GitServices>& services);

}  // namespace wendro::daemon::git::serving
