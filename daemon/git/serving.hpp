#pragma once
// Serving one git request kind, shared by the files of the request groups (changes, history,
// worktrees and clones): a team member's check, the forward to the node that serves the
// project, else the request's own serving here (serve_git_request, daemon/git/serving.cpp). Each group registers its kinds in a file of its
// own (daemon/git/changes/handlers.cpp, daemon/git/history/handlers.cpp, daemon/git/worktrees/handlers.cpp);
// add_git_handlers (daemon/git/handlers.cpp) joins them.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/git/changes/actions.hpp"
#include "daemon/git/worktrees/clone.hpp"
#include "daemon/git/history/commit.hpp"
#include "daemon/git/handlers.hpp"
#include "daemon/git/history/history.hpp"
#include "daemon/git/runner.hpp"
#include "daemon/git/changes/status.hpp"
#include "daemon/git/services.hpp"
#include "daemon/git/repo_scan.hpp"
#include "daemon/git/worktrees/worktrees.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/files/git.hpp"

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

// The kinds a team member's connection may be let through for, after `check_member_git_user`.
template <class P>
constexpr bool kMemberGitKind =
    std::is_same_v<P, cm::GitStatus> || std::is_same_v<P, cm::GitDiff> || std::is_same_v<P, cm::GitCommit> ||
    std::is_same_v<P, cm::GitPush> || std::is_same_v<P, cm::GitPull> || std::is_same_v<P, cm::GitStage> ||
    std::is_same_v<P, cm::GitUnstage> || std::is_same_v<P, cm::GitLog> || std::is_same_v<P, cm::GitRefs> ||
    std::is_same_v<P, cm::GitListRepos>;

// One request as serve_git_request takes it: what its kind contributes to the checks, the
// request itself as a message, its kind's refusal reply and its serving here.
struct GitRequest {
  ClientMessage message;
  // Set for the kinds a team member may be let through for: the request's project and repository.
  bool member_kind = false;
  Uuid member_project;
  std::optional<std::string> member_repo;
  // The project, for the kinds that name one: a project another node serves is forwarded there.
  std::optional<Uuid> project;
  ServerMessage (*refusal)(const ClientMessage& request, std::string message) = nullptr;
  std::function<boost::asio::awaitable<ServerMessage>(const GitServices&, ClientMessage)> local;
};

// The serving of every kind, one coroutine: no blocking pool, a team member's refusal (the
// kind table admits no team member to git yet; the check stands here so that a kind opened to
// members is never served past it), the forward to the node that serves the project, else the
// request's own serving here. One reply per request.
boost::asio::awaitable<Result<std::vector<ServerMessage>>> serve_git_request(std::shared_ptr<const GitServices> services,
                                                                             RequestContext ctx, GitRequest request);

template <class P>
ServerMessage refusal_of(const ClientMessage& request, std::string message) {
  return refusal_reply(*request.get<P>(), std::move(message));
}

// Registers the kind whose payload is P, served here by `fn`; a node without a blocking pool
// cannot wait for git.
template <class P>
void serve(server::HandlerTable& table, std::shared_ptr<const GitServices> services,
           boost::asio::awaitable<ServerMessage> (*fn)(const GitServices&, P)) {
  table.on<P>([services, fn](RequestContext ctx, P& payload) {
    GitRequest request;
    if constexpr (kMemberGitKind<P>) {
      request.member_kind = true;
      request.member_project = payload.project_id;
      if constexpr (!std::is_same_v<P, cm::GitListRepos>) request.member_repo = payload.repo;
    }
    if constexpr (requires { payload.project_id; }) {
      request.project = payload.project_id;
      request.refusal = &refusal_of<P>;
    }
    request.local = [fn](const GitServices& s, ClientMessage m) { return fn(s, std::move(*m.payload.get<P>())); };
    request.message = ClientMessage::make(std::move(payload));
    return serve_git_request(services, std::move(ctx), std::move(request));
  });
}

// The groups' registrations, in the order add_git_handlers makes them.
void add_git_change_handlers(server::HandlerTable& table, const std::shared_ptr<const GitServices>& services);
void add_git_history_handlers(server::HandlerTable& table, const std::shared_ptr<const GitServices>& services);
void add_git_worktree_handlers(server::HandlerTable& table, const std::shared_ptr<const GitServices>& services);

}  // namespace wendro::daemon::git::serving
