#include "protocol/voice/voice_replies.hpp"

#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/server_message/agents/knowledge.hpp"

namespace wendro {

namespace cm = client_message;
namespace sm = server_message;

namespace {

template <class P>
bool take_node_of(ClientMessage& request, std::optional<Uuid>& node) {
  auto* p = request.payload.get<P>();
  if (!p) return false;
  node = std::exchange(p->node_id, std::nullopt);
  return true;
}

}  // namespace

std::pair<std::optional<Uuid>, ClientMessage> take_voice_node(ClientMessage request) {
  std::optional<Uuid> node;
  take_node_of<cm::GetVoiceStatus>(request, node) || take_node_of<cm::InstallVoiceAssets>(request, node) ||
      take_node_of<cm::RemoveVoiceAssets>(request, node) || take_node_of<cm::SetVoiceConfig>(request, node) ||
      take_node_of<cm::VoiceListen>(request, node) || take_node_of<cm::VoiceSpeak>(request, node);
  return {node, std::move(request)};
}

ServerMessage voice_failure_reply(const ClientMessage& request, std::optional<Uuid> node_id, std::string node_name,
                                  std::string error) {
  if (const auto* r = request.get<cm::VoiceListen>())
    return ServerMessage::make(sm::VoiceHeard{r->request_id, r->listen_id, {}, std::move(error)});
  if (const auto* r = request.get<cm::VoiceSpeak>())
    return ServerMessage::make(sm::VoiceSpoken{r->request_id, 0, {}, std::move(error)});
  VoiceNodeStatus status;
  status.node_id = node_id;
  status.node_name = std::move(node_name);
  status.error = std::move(error);
  return ServerMessage::make(sm::VoiceStatus{std::move(status)});
}

ServerMessage node_unreachable_entry(const ClientMessage& request, std::optional<Uuid> node_id, std::string_view reason) {
  std::string name = node_id ? node_id->to_string() : std::string();
  return voice_failure_reply(request, node_id, std::move(name), "node unreachable: " + std::string(reason));
}

}  // namespace wendro
