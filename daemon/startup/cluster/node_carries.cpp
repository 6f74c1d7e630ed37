#include "daemon/startup/cluster/node_carries.hpp"

#include "daemon/git/worktrees/clone.hpp"
#include "daemon/model_catalog/model_catalog_requests.hpp"
#include "daemon/node_admin/host/metrics_history.hpp"
#include "protocol/client_message/request_properties.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "protocol/server_message/node/inspection.hpp"
#include "protocol/server_message/ssh.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/server_message/forges.hpp"
#include "protocol/voice/voice_replies.hpp"

namespace wendro::daemon {

namespace cm = client_message;
namespace sm = server_message;
using K = ClientMessageKind;

namespace {

constexpr std::chrono::seconds kSpeechLimit{150};
constexpr std::string_view kPeerUnreachable = "failed to reach peer node: ";

ServerMessage plain_error(const ClientMessage&, std::string failure) { return server::error_reply(std::move(failure)); }

// The node a request names, for a reply that must name it.
std::optional<Uuid> asked_node(const ClientMessage& asked) {
  const auto named = named_node_id(asked);
  if (!named.node_id) return std::nullopt;
  auto node = Uuid::parse(*named.node_id);
  if (!node) return std::nullopt;
  return *node;
}

// The named node answers for itself: the request travels without its `node_id`.
template <class Payload>
ClientMessage without_node(ClientMessage request) {
  if (auto* p = request.payload.get<Payload>()) p->node_id.reset();
  return request;
}

// Logs and users: every reply of the node, a failure as `error` "failed to reach peer node: …".
server::NodeCarry diagnostics_carry(std::function<ClientMessage(ClientMessage)> outgoing) {
  server::NodeCarry carry;
  carry.unreachable = std::string(kPeerUnreachable);
  carry.outgoing = std::move(outgoing);
  carry.any_text_is_here = true;
  return carry;
}

// A chart of another node stays empty when that node cannot be reached.
server::NodeCarry metrics_history_carry() {
  server::NodeCarry carry{.timeout = node_admin::kMetricsForwardTimeout};
  carry.refusal = [](const ClientMessage& asked, std::string) {
    const auto* r = asked.get<cm::GetNodeMetricsHistory>();
    return std::vector<ServerMessage>{
        ServerMessage::make(sm::NodeMetricsHistory{.node_id = r->node_id, .samples = {}})};
  };
  return carry;
}

server::NodeCarry node_command_carry() {
  server::NodeCarry carry;
  carry.unreachable = std::string(kPeerUnreachable);
  carry.refusal = [](const ClientMessage& asked, std::string failure) {
    const auto* r = asked.get<cm::RunNodeCommand>();
    return std::vector<ServerMessage>{ServerMessage::make(sm::NodeCommandError{
        .node_id = r ? r->node_id : std::string(), .command_name = r ? r->command_name : std::string(),
        .message = std::move(failure)})};
  };
  return carry;
}

// The peer lists its own catalogue; the answer names the node the client asked by.
server::NodeCarry model_list_carry() {
  auto carry = server::single_reply_carry([](const ClientMessage& asked, std::string failure) {
    return model_catalog::model_list_error(*asked.get<cm::ListAgentModels>(), std::move(failure));
  });
  carry.outgoing = without_node<cm::ListAgentModels>;
  carry.incoming = [](const ClientMessage& asked, std::vector<ServerMessage> replies) {
    for (auto& reply : replies) reply = model_catalog::model_list_from_peer(*asked.get<cm::ListAgentModels>(), std::move(reply));
    return replies;
  };
  return carry;
}

// The named node makes every check of a clone itself, and may take ten minutes.
server::NodeCarry clone_carry() {
  return server::single_reply_carry(
      [](const ClientMessage& asked, std::string failure) {
        const auto* r = asked.get<cm::CloneProject>();
        return ServerMessage::make(sm::ProjectCloneError{r->request_id, r->node_id, std::move(failure)});
      },
      git::kCloneForwardLimit);
}

// A voice failure answers in the request's own shape, naming the node.
server::NodeCarry voice_carry() {
  auto carry = server::single_reply_carry(
      [](const ClientMessage& asked, std::string failure) {
        return node_unreachable_entry(asked, asked_node(asked), failure);
      },
      kSpeechLimit);
  carry.outgoing = [](ClientMessage request) { return take_voice_node(std::move(request)).second; };
  return carry;
}

template <class... Payloads>
std::optional<Uuid> node_of(const ClientMessage& request) {
  std::optional<Uuid> node;
  ((node = node ? node : [&]() -> std::optional<Uuid> {
     if (const auto* p = request.get<Payloads>()) return p->node_id;
     return std::nullopt;
   }()),
   ...);
  return node;
}

// The `node_id` of the kinds that name their node in a typed field of their own (none: here).
std::optional<Uuid> typed_node(const ClientMessage& request) {
  return node_of<cm::ListSshConnections, cm::SaveSshConnection, cm::DeleteSshConnection, cm::ConnectSsh,
                 cm::InstallSshKey, cm::ListSshCredentials, cm::SaveSshCredential, cm::DeleteSshCredential,
                 cm::MoveSshSecretToVault, cm::ListProjectImportCandidates, cm::ImportProjects,
                 cm::GetProjectRepos>(request);
}

template <class Payload>
ClientMessage without_typed_node(ClientMessage request) {
  if (auto* p = request.payload.get<Payload>()) p->node_id.reset();
  return request;
}

// An SSH failure names the node the request was meant for.
server::NodeCarry ssh_carry(std::function<ClientMessage(ClientMessage)> outgoing) {
  auto carry = server::single_reply_carry([](const ClientMessage& asked, std::string failure) {
    const auto node = typed_node(asked);
    return ServerMessage::make(
        sm::SshError{.node_id = node ? node->to_string() : std::string(), .message = std::move(failure)});
  });
  carry.outgoing = std::move(outgoing);
  return carry;
}

server::NodeCarry import_carry() {
  return server::single_reply_carry([](const ClientMessage& asked, std::string failure) {
    return ServerMessage::make(sm::ProjectImportError{typed_node(asked).value_or(Uuid{}), std::move(failure)});
  });
}

std::map<ClientMessageKind, server::NodeCarry> node_named_carries() {
  std::map<ClientMessageKind, server::NodeCarry> carries;
  // The named node lists and changes its own records: the copy sent there names no node.
  carries[K::ListSshConnections] = ssh_carry(without_typed_node<cm::ListSshConnections>);
  carries[K::SaveSshConnection] = ssh_carry(without_typed_node<cm::SaveSshConnection>);
  carries[K::DeleteSshConnection] = ssh_carry(without_typed_node<cm::DeleteSshConnection>);
  carries[K::ListSshCredentials] = ssh_carry(without_typed_node<cm::ListSshCredentials>);
  carries[K::SaveSshCredential] = ssh_carry(without_typed_node<cm::SaveSshCredential>);
  carries[K::DeleteSshCredential] = ssh_carry(without_typed_node<cm::DeleteSshCredential>);
  carries[K::MoveSshSecretToVault] = ssh_carry(without_typed_node<cm::MoveSshSecretToVault>);
  // A terminal through a connection opens on the node named.
  carries[K::ConnectSsh] = ssh_carry(nullptr);
  carries[K::InstallSshKey] = ssh_carry(nullptr);
  // The named node scans its own folders and makes the projects; it checks the `node_id` is its.
  carries[K::ListProjectImportCandidates] = import_carry();
  carries[K::ImportProjects] = import_carry();
  // The named node reads its own projects' remotes; a failure to reach it names no account.
  carries[K::GetProjectRepos] = server::single_reply_carry([](const ClientMessage&, std::string failure) {
    return ServerMessage::make(sm::GithubError{.account_id = std::nullopt, .request_id = std::nullopt, .message = std::move(failure)});
  });
  return carries;
}

}  // namespace

void route_node_named_kinds(const server::HandlerTable& handlers, std::shared_ptr<server::PeerForwarder> cluster,
                            std::map<ClientMessageKind, server::RequestHandler>& replacing) {
  if (!cluster) return;
  for (auto& [kind, carry] : node_named_carries()) {
    const server::RequestHandler* found = handlers.find(kind);
    if (!found || replacing.contains(kind)) continue;
    replacing[kind] = [cluster, carry = std::make_shared<const server::NodeCarry>(std::move(carry)),
                       local = *found](server::RequestContext ctx, ClientMessage request) -> boost::asio::awaitable<Result<void>> {
      const auto node = typed_node(request);
      if (!node || *node == cluster->local_node()) co_return co_await local(ctx, std::move(request));
      const Uuid target = *node;
      // The named node serves it from its own table, where the request names no other node.
      auto replies = co_await server::carry_to_node(*cluster, *carry, std::move(request), target);
      co_return server::send_all_to_client(ctx.out, replies);
    };
  }
}

std::map<ClientMessageKind, server::NodeCarry> node_kind_carries() {
  std::map<ClientMessageKind, server::NodeCarry> carries;
  carries[K::ListOsUsers] = diagnostics_carry(without_node<cm::ListOsUsers>);
  carries[K::GetDaemonLog] = diagnostics_carry(without_node<cm::GetDaemonLog>);
  carries[K::GetNodeMetricsHistory] = metrics_history_carry();
  carries[K::SignNodeClaim] = server::single_reply_carry(
      [](const ClientMessage&, std::string failure) { return server::error_reply("SignNodeClaim: " + failure); });
  carries[K::GetNodeControllers] = server::single_reply_carry(plain_error);
  carries[K::SetNodeControllers] = server::single_reply_carry(plain_error);
  carries[K::RunNodeCommand] = node_command_carry();
  // A change list that names a node is that node's alone; without one the handler merges the
  // cluster's.
  for (K kind : {K::ListChangeHistory, K::GetChangeEntry, K::RestoreChange})
    carries[kind] = server::single_reply_carry(plain_error);
  carries[K::ListAgentModels] = model_list_carry();
  carries[K::CloneProject] = clone_carry();
  for (K kind : {K::GetVoiceStatus, K::InstallVoiceAssets, K::RemoveVoiceAssets, K::SetVoiceConfig, K::VoiceListen,
                 K::VoiceSpeak})
    carries[kind] = voice_carry();
  return carries;
}

}  // namespace wendro::daemon
