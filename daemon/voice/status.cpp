/*
 * Builds one status report from the install state, the voice folder and the settings files, read
 * one after another, so its parts can come from slightly different moments.
 */
#include "daemon/voice/status.hpp"

#include "daemon/voice/settings.hpp"

namespace wendro::daemon::voice {

VoiceNodeStatus build_voice_node_status(const VoiceService& service, std::optional<Uuid> node_id, std::string node_name) {
  VoiceNodeStatus status;
  std::optional<std::string> install_error;
  {
    std::lock_guard lock(service.install_mutex);
    status.installing = service.install.progress;
    // The queue is shown only as part of an install under way; with no progress set, waiting ids
    // are left out.
    if (status.installing) status.installing->queued.assign(service.install.queue.begin(), service.install.queue.end());
    install_error = service.install.last_error;
  }
  status.node_id = node_id;
  status.node_name = std::move(node_name);
  status.supported = true;
  for (const auto& asset : service.catalogue()) status.assets.push_back(wendro::voice::voice_asset_status(service.dir(), asset));
  auto config = load_voice_config(service);
  if (config) status.config = std::move(*config);
  // Moving the settings out above leaves `config` still holding a value, so this test still tells
  // whether they loaded.
  status.error = install_error ? install_error : config ? std::nullopt : std::optional(config.error().to_string());
  status.engine_running = service.engine_running.load();
  return status;
}

}  // namespace wendro::daemon::voice
