/*
 * Registers the voice request handlers and carries each request from routing to its reply. The
 * coroutine first separates the target node from the request, then forwards it through the cluster
 * or serves it locally, on the blocking pool when there is one. Local serving picks the action by
 * payload type: status, install, remove and configuration requests all answer with a fresh node
 * status, while listen and speak answer with their own result. Failures become reply contents, not
 * exceptions or dropped requests.
 */
#include "daemon/voice/requests.hpp"

#include <chrono>

#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/voice/installer.hpp"
#include "daemon/voice/listen_speak.hpp"
#include "daemon/voice/settings.hpp"
#include "daemon/voice/status.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/server_message/agents/knowledge.hpp"
#include "protocol/voice/voice_replies.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::voice {
namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

namespace {

constexpr std::chrono::seconds kVoiceForwardTimeout{150};

// `done` is computed before this body runs, so the status already reflects the action it reports
// on. A failed action replaces whatever error the status carried; a successful one leaves that
// error in place.
ServerMessage voice_status_reply(const VoiceService& service, std::optional<Uuid> node_id, std::string node_name,
                           const Result<void>& done) {
  auto status = build_voice_node_status(service, node_id, std::move(node_name));
  if (!done) status.error = done.error().to_string();
  return ServerMessage::make(sm::VoiceStatus{std::move(status)});
}

// An empty id list means everything: the whole voice folder goes. Otherwise ids are handled in
// order, and an unknown one stops the loop after the earlier ones have been removed.
Result<void> remove_voice_assets_now(VoiceService& service, const std::vector<std::string>& ids) {
  {
    std::lock_guard lock(service.install_mutex);
    // Removal is refused while the installer works, since it writes into the same voice folder.
    if (service.install.installer_running) return fail("wait for the running install to finish");
  }
  // The worker is stopped before any file goes, as it may be using the models about to be removed.
  if (service.stop_worker) service.stop_worker();
  if (ids.empty()) {
    if (auto removed = wendro::voice::remove_path_if_present(service.dir()); !removed) return removed;
  } else {
    for (const auto& id : ids) {
      if (!wendro::voice::find_voice_asset(service.catalogue(), id)) return failf("unknown voice asset {}", id);
      if (auto removed = wendro::voice::remove_voice_asset(service.dir(), id); !removed) return removed;
    }
  }
  std::lock_guard lock(service.install_mutex);
  // Reached only when every removal succeeded; an earlier return keeps the last install error
  // visible.
  service.install.last_error.reset();
  return {};
}

// The failure reply for a node that cannot be reached, holding only what its shape needs: the
// ids of a listen or a speak request (a speak request's text is not kept).
server::RefusalReply unreachable_reply(const ClientMessage& request, Uuid node) {
  // A status request stands in for the kinds not matched below, since those are answered with a
  // node status.
  ClientMessage shape = ClientMessage::make(cm::GetVoiceStatus{});
  if (const auto* r = request.get<cm::VoiceListen>())
    shape = ClientMessage::make(cm::VoiceListen{.request_id = r->request_id, .listen_id = r->listen_id});
  else if (const auto* r = request.get<cm::VoiceSpeak>())
    shape = ClientMessage::make(cm::VoiceSpeak{.request_id = r->request_id});
  // The closure owns its reduced copy, so it does not depend on the request's lifetime and does
  // not hold on to a chunk's audio.
  return [shape = std::move(shape), node](std::string why) { return node_unreachable_entry(shape, node, why); };
}

}  // namespace

// Tries the payload types in turn; at most one matches. The listen and speak branches echo the
// request's ids, so the caller can pair the reply with what it sent.
ServerMessage handle_voice_request(VoiceService& service, const ClientMessage& request, std::optional<Uuid> node_id,
                                   std::string node_name) {
  if (request.get<cm::GetVoiceStatus>()) return voice_status_reply(service, node_id, std::move(node_name), {});
  if (const auto* r = request.get<cm::InstallVoiceAssets>())
    return voice_status_reply(service, node_id, std::move(node_name), queue_voice_install(service, r->asset_ids));
  if (const auto* r = request.get<cm::RemoveVoiceAssets>())
    return voice_status_reply(service, node_id, std::move(node_name), remove_voice_assets_now(service, r->asset_ids));
  if (const auto* r = request.get<cm::SetVoiceConfig>())
    return voice_status_reply(service, node_id, std::move(node_name), save_voice_config(service, r->config, r->api_key));
  if (const auto* r = request.get<cm::VoiceListen>()) {
    auto heard = listen_voice_chunk(service, *r);
    if (!heard) return voice_failure_reply(request, node_id, std::move(node_name), heard.error().to_string());
    return ServerMessage::make(sm::VoiceHeard{r->request_id, r->listen_id, std::move(*heard), std::nullopt});
  }
  if (const auto* r = request.get<cm::VoiceSpeak>()) {
    auto spoken = speak_voice_text(service, *r);
    if (!spoken) return voice_failure_reply(request, node_id, std::move(node_name), spoken.error().to_string());
    return ServerMessage::make(
        sm::VoiceSpoken{r->request_id, spoken->sample_rate, rec::Base64Bytes{std::move(spoken->pcm)}, std::nullopt});
  }
  // Reached only for a payload outside the six kinds; the caller still gets a reply.
  return voice_failure_reply(request, node_id, std::move(node_name), "not a voice request");
}

asio::awaitable<ServerMessage> serve_voice_request(std::shared_ptr<const VoiceServices> services, ClientMessage request) {
  const std::string name = services->node_name ? services->node_name() : "this node";
  auto taken = take_voice_node(std::move(request));
  const std::optional<Uuid> target = taken.first;
  request = std::move(taken.second);
  // A request with no target, or naming this node, is served here. If this node has no cluster id,
  // any named target counts as another node and goes to the forwarder.
  if (target && (!services->node_id || *target != *services->node_id)) {
    const Uuid node = *target;
    server::RefusalReply refusal = unreachable_reply(request, node);
    co_return co_await server::forward_request_to_node_with_timeout(services->cluster.get(), node, request,
                                                                    kVoiceForwardTimeout, "not in a cluster", refusal);
  }
  // Checked after routing, so a node without its own voice service can still pass requests on to
  // others.
  if (!services->service) co_return voice_failure_reply(request, services->node_id, name, services->service_error);
  // Capturing by reference works because the request, the name and the services live in the
  // coroutine frame, which stays in place while the pool thread runs this.
  auto serve = [&] { return handle_voice_request(*services->service, request, services->node_id, name); };
  // Moves the blocking work off the event loop; without a pool it runs on the calling thread and
  // holds it until done.
  if (services->blocking) co_return co_await run_blocking(*services->blocking, serve);
  co_return serve();
}

void add_voice_handlers(server::HandlerTable& table, std::shared_ptr<const VoiceServices> services) {
  // The empty `type_identity` argument only carries the payload type, letting one lambda register
  // every kind. Each handler holds its own shared pointer, which keeps the services alive as long
  // as the table does.
  auto add = [&]<class P>(std::type_identity<P>) {
    table.on<P>([services](server::RequestContext, const P& payload) {
      // The payload is copied into a message that the coroutine takes by value, so it outlives the
      // handler's reference once the coroutine suspends.
      return serve_voice_request(services, ClientMessage::make(payload));
    });
  };
  add(std::type_identity<cm::GetVoiceStatus>{});
  add(std::type_identity<cm::InstallVoiceAssets>{});
  add(std::type_identity<cm::RemoveVoiceAssets>{});
  add(std::type_identity<cm::SetVoiceConfig>{});
  add(std::type_identity<cm::VoiceListen>{});
  add(std::type_identity<cm::VoiceSpeak>{});
}

}  // namespace wendro::daemon::voice
