// The serving of one git request of any kind (daemon/git/serving.hpp): the checks and the forward
// every kind goes through, compiled once rather than once per kind.

#include "daemon/git/serving.hpp"

#include "daemon/git/member_check.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::git::serving {

namespace {

// The other node of the cluster that serves the project; none: this node serves it.
std::optional<Uuid> serving_node(const GitServices& services, const Uuid& project) {
  if (!services.peers || !services.node_id || !services.find_project_folder) return std::nullopt;
  auto folder = services.find_project_folder(project);
  if (!folder || !folder->node_id || *folder->node_id == *services.node_id) return std::nullopt;
  return folder->node_id;
}

// A team member's request: none when it may run, else its refusal reply. Every other identity
// passes.
boost::asio::awaitable<std::optional<ServerMessage>> member_refusal(const GitServices& services, const RequestContext& ctx,
                                                                    const GitRequest& request) {
  const MemberIdentity* member = ctx.identity ? ctx.identity->member() : nullptr;
  if (!member) co_return std::nullopt;
  const std::string name(request.message.tag());
  const MemberIdentity who = *member;
  const Uuid project = request.member_project;
  const std::optional<std::string> repo = request.member_repo;
  auto check = [&services, name, who, project, repo] { return check_member_git_user(services, name, who, project, repo); };
  std::optional<std::string> refused = co_await run_blocking(*services.blocking, check);
  if (!refused) co_return std::nullopt;
  co_return request.refusal(request.message, std::move(*refused));
}

}  // namespace

boost::asio::awaitable<Result<std::vector<ServerMessage>>> serve_git_request(std::shared_ptr<const GitServices> services,
                                                                             RequestContext ctx, GitRequest request) {
  if (!services->blocking) co_return fail("git requests are not served on this node: it has no blocking pool");
  std::vector<ServerMessage> replies;
  if (request.member_kind) {
    std::optional<ServerMessage> refused = co_await member_refusal(*services, ctx, request);
    if (refused) {
      replies.push_back(std::move(*refused));
      co_return replies;
    }
  }
  if (request.project) {
    if (auto node = serving_node(*services, *request.project)) {
      auto refusal = [message = request.message, refuse = request.refusal](std::string text) {
        return refuse(message, std::move(text));
      };
      replies.push_back(co_await server::forward_request_to_node_with_timeout(
          services->peers.get(), *node, request.message, kGitForwardLimit, server::kNotInCluster, std::move(refusal)));
      co_return replies;
    }
  }
  replies.push_back(co_await request.local(*services, std::move(request.message)));
  co_return replies;
}

}  // namespace wendro::daemon::git::serving
