/*
 * Gathers what voice requests need: the voice service or the reason there is none, the blocking
 * pool, and the node's id and name.
 */
#include "daemon/startup/wiring/services/voice.hpp"

#include "daemon/config/live_targets.hpp"
#include "daemon/core/paths.hpp"
#include "daemon/voice/installer.hpp"
#include "util/platform/host.hpp"

namespace wendro::daemon {

std::shared_ptr<const voice::VoiceServices> voice_services(const std::shared_ptr<ServerState>& state,
                                                           std::optional<Uuid> node_id) {
  auto s = std::make_shared<voice::VoiceServices>();
  // One service for the daemon's life; when the data folder cannot be found, every voice
  // request says why.
  if (auto data = ensure_data_dir()) {
    s->service = std::make_shared<voice::VoiceService>(voice_folder(*data));
    s->service->download_client = voice::installer_http_config();
  } else {
    s->service_error = data.error().to_string();
  }
  s->blocking = state->blocking;
  s->node_id = node_id;
  // Worked out at each call, so a new display name shows without a restart. An empty configured
  // name counts as none; the host name comes next, then the fixed text.
  s->node_name = [config = state->shared_config] {
    auto snap = config ? config->snapshot() : nullptr;
    if (snap && snap->display_name && !snap->display_name->empty()) return *snap->display_name;
    return platform::read_host_identity().hostname.value_or("this node");
  };
  return s;
}

}  // namespace wendro::daemon
