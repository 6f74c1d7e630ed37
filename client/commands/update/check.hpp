#pragma once
// The client's look for a newer release of itself, run beside every command that talks to a
// daemon: the release manifest named by the local daemon's `[update]` settings (else this
// build's release service) is fetched and verified, and its client build for this platform is
// compared with the running version. The check changes nothing and never fails: any problem
// means no newer release. The notice is printed only after the command succeeded, and only
// when the check finished within 3 seconds of that.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/console.hpp"
#include "util/toml/document.hpp"
#include "util/update/release/keys.hpp"

namespace wendro::client {

inline constexpr auto kUpdateNoticeWait = std::chrono::seconds(3);

struct UpdateSource {
  std::string manifest_url;
  std::optional<std::string> token;
  bool operator==(const UpdateSource&) const = default;
};

// The `[update]` keys of the local daemon's config.toml the client uses.
struct RemoteUpdateSettings {
  std::optional<std::string> manifest_url, token;
};
// The `[update]` table of a config document (null: unreadable); none when it is missing or
// does not read as the settings (a key of another type).
std::optional<RemoteUpdateSettings> update_settings_from(const toml::Node* config);
// The same from the local daemon's config.toml; none on any failure, which is never reported.
std::optional<RemoteUpdateSettings> read_local_update_settings();

// From the daemon's config.toml (null: unreadable): `[update] manifest_url`, trimmed, when not
// empty, else `built_in`; `[update] token` when given. None when there is no address.
std::optional<UpdateSource> update_source(const toml::Node* config, const std::optional<std::string>& built_in);
std::optional<UpdateSource> update_source(const std::optional<RemoteUpdateSettings>& settings,
                                          const std::optional<std::string>& built_in);

// The version of the source's verified "cli" artifact for `platform` when it is newer than
// `running`; none otherwise, or on any failure. Blocks.
std::optional<std::string> newer_client_release(const UpdateSource& source,
                                                std::span<const update::PinnedReleaseKey> keys,
                                                std::string_view running, std::string_view platform);

// "\nA new version of wendro is available: v<version>  (you have v<running>)\nRun `wendro update` to upgrade.\n"
std::string update_notice(std::string_view version, std::string_view running);

// The check for this machine and build: the local settings, else this build's release
// service; the version of a newer client release, or none. Blocks; never fails.
std::optional<std::string> check_for_update();

// The check for this machine and build, started on a thread of its own; an abandoned check is
// left to finish (or not) by itself.
class UpdateCheck {
 public:
  static UpdateCheck start();
  // Prints the notice when the check has found a newer release within `wait`.
  void notify(const Console& console, std::chrono::milliseconds wait = kUpdateNoticeWait) const;

 private:
  std::shared_future<std::optional<std::string>> result_;
};

}  // namespace wendro::client
