#pragma once
// Bringing catalogue assets onto the node in the background, one after another: each file is
// downloaded over HTTPS into "downloads" (never more bytes than the catalogue's size), then
// the asset is verified and unpacked (voice/install/unpack.hpp). Progress and the last failure
// show in the node's voice status; a failure drops the rest of the queue.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "daemon/voice/service.hpp"
#include "util/error.hpp"
#include "util/http/http_client.hpp"

namespace wendro::daemon::voice {

// The shared HTTPS settings with a 20 s connection time-out, no transfer limit, and redirects
// followed only to https and at most four.
http::HttpClientConfig installer_http_config();

// "unknown voice asset {}" before anything is queued; an asset this build cannot check is
// refused the same way. Installed and duplicate assets are skipped; the runtime goes first
// when it is missing. Returns at once; the installer thread does the work.
Result<void> queue_voice_install(VoiceService& service, const std::vector<std::string>& ids);

// One file into `downloads`: the received bytes go to "<name less its last extension>.partial"
// and are renamed to the file's name once exactly its size arrived. `progress` gets the bytes
// received so far; `cancelled` (asked at least once a second) abandons it. Errors: the HTTP
// error, "download of {} answered {}", "{} is larger than expected", "{} ended early ({} of {}
// bytes)".
Result<std::filesystem::path> download_asset_file(const http::HttpClient& client, const wendro::voice::AssetFile& file,
                                                  const std::filesystem::path& downloads,
                                                  const std::function<void(std::uint64_t)>& progress,
                                                  std::function<bool()> cancelled = {});

// Downloads, verifies and unpacks one asset; downloads are removed after the unpack.
Result<void> install_voice_asset(VoiceService& service, const wendro::voice::VoiceAsset& asset);

}  // namespace wendro::daemon::voice
