/*
 * Finds out whether a newer client release exists and words the notice about it. check_for_update
 * joins the steps: the local settings or the built-in address give the source, and
 * newer_client_release fetches its manifest and compares versions, with none as the answer when a
 * step fails. UpdateCheck runs this on a detached thread and keeps a shared future, which notify
 * reads for a limited time.
 */
#include "client/commands/update/check.hpp"

#include <compare>
#include <thread>

#include <fmt/format.h>

#include "client/client_log.hpp"
#include "client/config/local_daemon.hpp"
#include "util/http/platform.hpp"
#include "util/text/ascii.hpp"
#include "util/update/release/service.hpp"
#include "util/update/release/version.hpp"
#include "util/update/remote_update.hpp"
#include "util/version.hpp"

namespace wendro::client {

std::optional<RemoteUpdateSettings> update_settings_from(const toml::Node* config) {
  if (!config || !config->is_table()) return std::nullopt;
  const auto* section = config->find("update");
  if (!section || !section->is_table()) return std::nullopt;
  RemoteUpdateSettings settings;
  for (auto [key, field] : {std::pair{"manifest_url", &settings.manifest_url}, std::pair{"token", &settings.token}}) {
    const auto* value = section->find(key);
    if (!value) continue;
    // One key of the wrong type voids the whole table: a good manifest_url beside a numeric token
    // still gives none.
    if (!value->is_string()) return std::nullopt;
    *field = value->as_string();
  }
  return settings;
}

std::optional<RemoteUpdateSettings> read_local_update_settings() {
  auto path = local_daemon_config_path();
  if (!path) return std::nullopt;
  auto config = read_daemon_config(*path);
  if (!config) return std::nullopt;
  return update_settings_from(&*config);
}

std::optional<UpdateSource> update_source(const std::optional<RemoteUpdateSettings>& settings,
                                          const std::optional<std::string>& built_in) {
  std::optional<std::string> url = built_in, token;
  if (settings) {
    if (settings->manifest_url) {
      auto trimmed = text::trim_space(*settings->manifest_url);
      // A blank manifest_url such as \"  \" trims to nothing and leaves the built-in address in
      // place.
      if (!trimmed.empty()) url = std::string(trimmed);
    }
    token = settings->token;
  }
  if (!url) return std::nullopt;
  return UpdateSource{*url, token};
}

std::optional<UpdateSource> update_source(const toml::Node* config, const std::optional<std::string>& built_in) {
  return update_source(update_settings_from(config), built_in);
}

std::optional<std::string> newer_client_release(const UpdateSource& source,
                                                std::span<const update::PinnedReleaseKey> keys,
                                                std::string_view running, std::string_view platform) {
  std::optional<std::string_view> token;
  if (source.token) token = *source.token;
  auto client = update::update_http_client(token);
  if (!client) return std::nullopt;
  auto manifest = update::fetch_remote_manifest(*client, source.manifest_url, keys);
  if (!manifest) {
    client_log().debug("update check failed", {log::kv("error", manifest.error().to_string())});
    return std::nullopt;
  }
  // The first client artifact for this platform decides, and later ones are not looked at. With
  // 1.4.0 running, an artifact at 1.5.0 is returned, while 1.4.0 or 1.3.0 gives none, as does a
  // pair of versions that cannot be compared.
  for (const auto& verified : manifest->artifacts) {
    const auto& a = verified.artifact;
    if (a.kind != update::ArtifactKind::cli || a.platform != platform) continue;
    auto order = update::compare_release_versions(a.version, running);
    if (order && *order == std::strong_ordering::greater) return a.version;
    return std::nullopt;
  }
  return std::nullopt;
}

std::string update_notice(std::string_view version, std::string_view running) {
  return fmt::format("\nA new version of wendro is available: v{}  (you have v{})\nRun `wendro update` to upgrade.\n",
                     version, running);
}

std::optional<std::string> check_for_update() {
  auto source = update_source(read_local_update_settings(), update::default_release_service_url());
  if (!source) return std::nullopt;
  auto keys = update::trusted_release_keys();
  if (!keys) return std::nullopt;
  return newer_client_release(*source, *keys, kVersion, http::platform_name());
}

UpdateCheck UpdateCheck::start() {
  // The thread shares ownership of the promise, so it still has a valid place to store its answer
  // after the UpdateCheck is gone.
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  UpdateCheck check;
  check.result_ = promise->get_future().share();
  std::thread([promise] {
    try {
      promise->set_value(check_for_update());
    } catch (...) {
      // An exception leaving a thread's function would terminate the process, so it becomes the
      // answer none, which also makes the future ready.
      promise->set_value(std::nullopt);
    }
  }).detach();
  return check;
}

void UpdateCheck::notify(const Console& console, std::chrono::milliseconds wait) const {
  // A default-constructed check has no shared state, and waiting on it would be undefined, so
  // valid() is tested first. Once the future is ready, get() below returns without blocking.
  if (!result_.valid() || result_.wait_for(wait) != std::future_status::ready) return;
  if (const auto& version = result_.get()) console.eprint(update_notice(*version, kVersion));
}

}  // namespace wendro::client
