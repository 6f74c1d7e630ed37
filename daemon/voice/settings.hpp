#pragma once
// The node's voice settings: `config.json` (everything but the key) and `endpoint.key` (the
// speech endpoint's key alone, so it never travels back to clients) in the voice folder, read
// again at every use; and the defaults picked from the installed assets.

#include <filesystem>
#include <optional>
#include <string>

#include "daemon/voice/service.hpp"
#include "protocol/voice/voice_records.hpp"
#include "util/error.hpp"

namespace wendro::daemon::voice {

inline constexpr std::uint32_t kMaxVoiceThreads = 16;

std::filesystem::path voice_config_path(const VoiceService& service);
std::filesystem::path endpoint_key_path(const VoiceService& service);

// Missing files give the defaults and no key. Errors: "failed to read the voice config",
// "the node's voice config is unreadable", "failed to read the endpoint key", each over its
// cause. `has_api_key` is whether the key file holds a key, whatever the file says.
Result<VoiceNodeConfig> load_voice_config(const VoiceService& service);
// The key trimmed; none when the file is missing or blank.
Result<std::optional<std::string>> load_endpoint_key(const VoiceService& service);
// The same for the voice folder `voice_dir`, without a service (secret checks elsewhere).
Result<std::optional<std::string>> read_endpoint_key(const std::filesystem::path& voice_dir);

// The installed recognition model to use: a recommended one first, in catalogue order.
// "no speech-to-text model is installed on this node".
Result<std::string> default_stt_model(const VoiceService& service);
// The voice to use for a language (cut at its first "_" or "-", lower-cased): a voice of a
// recommended installed asset first. "no voice is installed on this node", "no voice for
// language {} is installed on this node".
Result<std::string> pick_tts_voice(const VoiceService& service, const std::optional<std::string>& language);

// Whether speech to text can be asked of this node at all (the watch API asks).
bool speech_to_text_ready(const VoiceService& service);

// The endpoint address checked and without trailing "/": "the endpoint URL is not a valid URL"
// over the parse error, "the endpoint URL must start with http:// or https://".
Result<std::string> validate_endpoint_url(std::string_view url);

// The work of "set_voice_config". The folder is made owner-only; the key file is written whole
// as a new owner-only file renamed over the old one, so no reader ever sees it with wider
// rights. A blank key removes the key file ("failed to clear the endpoint key"); none leaves
// it. A changed thread count stops the running worker.
Result<void> save_voice_config(VoiceService& service, VoiceNodeConfig config, const std::optional<std::string>& api_key);

}  // namespace wendro::daemon::voice
