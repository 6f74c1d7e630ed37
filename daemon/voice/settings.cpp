/*
 * Reads, checks and writes a node's voice settings, and picks the defaults that depend on which
 * assets are installed. Nothing is cached: each load goes back to the files in the voice folder,
 * so a save shows at the next read. The settings file and the key file are joined at load, where
 * the presence of a key is worked out afresh. A save runs in the order check, clamp, write, and
 * ends by stopping the worker if the thread count changed.
 */
#include "daemon/voice/settings.hpp"

#include <system_error>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "protocol/rec/rec.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::voice {
namespace fs = std::filesystem;
using text::ascii_lower;
using text::trim_space;
using wendro::voice::VoiceAsset;
using wendro::voice::voice_asset_installed;

namespace {

// The file's text, or none when it does not exist; other failures are errors.
Result<std::optional<std::string>> read_if_present(const fs::path& path) {
  std::error_code ec;
  // The link itself is looked at, not its target, so a dangling link counts as present and goes on
  // to the read instead of passing for a missing file.
  if (!fs::exists(fs::symlink_status(path, ec))) return std::optional<std::string>();
  auto text = platform::read_file(path, 1 << 20);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::string primary_language(std::string_view language) {
  // With no separator `cut` is npos and the whole text is kept: "pt-BR" gives "pt", "EN" gives
  // "en".
  auto cut = language.find_first_of("_-");
  return ascii_lower(language.substr(0, cut));
}

}  // namespace

fs::path voice_config_path(const VoiceService& service) { return service.dir() / "config.json"; }
fs::path endpoint_key_path(const VoiceService& service) { return service.dir() / "endpoint.key"; }  // read_endpoint_key's

Result<std::optional<std::string>> load_endpoint_key(const VoiceService& service) { return read_endpoint_key(service.dir()); }

Result<std::optional<std::string>> read_endpoint_key(const fs::path& voice_dir) {
  auto text = read_if_present(voice_dir / "endpoint.key");
  if (!text) return std::unexpected(std::move(text.error()).context("failed to read the endpoint key"));
  if (!*text) return std::optional<std::string>();
  auto key = trim_space(**text);
  if (key.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(key));
}

Result<VoiceNodeConfig> load_voice_config(const VoiceService& service) {
  auto text = read_if_present(voice_config_path(service));
  if (!text) return std::unexpected(std::move(text.error()).context("failed to read the voice config"));
  VoiceNodeConfig config;
  if (*text) {
    auto parsed = rec::read_text<VoiceNodeConfig>(**text);
    if (!parsed) return std::unexpected(std::move(parsed.error()).context("the node's voice config is unreadable"));
    config = std::move(*parsed);
  }
  // A key file that cannot be read fails the whole load, even when the settings themselves parsed.
  auto key = load_endpoint_key(service);
  if (!key) return std::unexpected(std::move(key.error()));
  config.has_api_key = key->has_value();
  return config;
}

Result<std::string> default_stt_model(const VoiceService& service) {
  const VoiceAsset* first = nullptr;
  for (const auto& asset : service.catalogue()) {
    if (asset.kind != VoiceAssetKind::Stt || !voice_asset_installed(service.dir(), asset)) continue;
    if (asset.recommended) return asset.id;
    // Kept only as the fallback: the loop goes on, since a recommended model later in the
    // catalogue still wins.
    if (!first) first = &asset;
  }
  if (first) return first->id;
  return fail("no speech-to-text model is installed on this node");
}

Result<std::string> pick_tts_voice(const VoiceService& service, const std::optional<std::string>& language) {
  const std::optional<std::string> wanted = language ? std::optional(primary_language(*language)) : std::nullopt;
  const std::string* first = nullptr;
  for (const auto& asset : service.catalogue()) {
    if (asset.kind != VoiceAssetKind::Tts || !voice_asset_installed(service.dir(), asset)) continue;
    for (const auto& voice : asset.voices) {
      // Only the wanted side is cut and lower-cased, so a catalogue voice matches when its
      // language is already in that form: "de-AT" finds a voice marked "de".
      if (wanted && voice.language != *wanted) continue;
      if (asset.recommended) return voice.id;
      if (!first) first = &voice.id;
    }
  }
  if (first) return *first;
  if (wanted) return failf("no voice for language {} is installed on this node", *wanted);
  return fail("no voice is installed on this node");
}

bool speech_to_text_ready(const VoiceService& service) {
  auto config = load_voice_config(service);
  if (!config) return false;
  // For an endpoint a non-blank address is enough: it is not contacted here, and a missing key
  // does not matter.
  if (config->stt_provider == VoiceProvider::OpenaiCompatible) return !trim_space(config->endpoint.base_url).empty();
  return default_stt_model(service).has_value();
}

Result<std::string> validate_endpoint_url(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::unexpected(Error(parsed.error().message()).context("the endpoint URL is not a valid URL"));
  const auto scheme = ascii_lower(parsed->scheme());
  if ((scheme != "http" && scheme != "https") || parsed->host().empty())
    return fail("the endpoint URL must start with http:// or https://");
  return std::string(url);
}

Result<void> save_voice_config(VoiceService& service, VoiceNodeConfig config, const std::optional<std::string>& api_key) {
  const auto base = trim_space(config.endpoint.base_url);
  // A blank address is allowed and skips the check, so an endpoint can be left unset.
  if (!base.empty()) {
    auto url = validate_endpoint_url(base);
    if (!url) return std::unexpected(std::move(url.error()));
    config.endpoint.base_url = std::move(*url);
  }
  // Clamped before the comparison at the end: asking for 24 stores 16, and if 16 was already the
  // stored count the worker is left running.
  config.threads = std::min(config.threads, kMaxVoiceThreads);
  config.has_api_key = false;

  // Owner-only folder: it holds the key and the native libraries the worker loads.
  if (auto made = platform::ensure_private_dir(service.dir()); !made)
    return std::unexpected(std::move(made.error()).context(fmt::format("create {}", service.dir().string())));
  // Read before the write replaces it. When the old settings cannot be loaded this stays 0, so any
  // other count stops the worker.
  std::uint32_t current_threads = 0;
  if (auto current = load_voice_config(service)) current_threads = current->threads;

  if (auto written = platform::write_private_file(voice_config_path(service), rec::to_pretty(config)); !written)
    return std::unexpected(std::move(written.error()));
  if (api_key) {
    const auto key = trim_space(*api_key);
    if (!key.empty()) {
      if (auto written = platform::write_private_file(endpoint_key_path(service), key); !written)
        return std::unexpected(std::move(written.error()));
    } else {
      std::error_code ec;
      // Removing a file that is not there sets no error, so a blank key can be saved twice.
      fs::remove(endpoint_key_path(service), ec);
      if (ec) return std::unexpected(Error(ec.message()).context("failed to clear the endpoint key"));
    }
  }
  // A worker gets its thread count on its command line, so a running one cannot take up a new
  // value; the next ensure_voice_worker starts one that has it.
  if (config.threads != current_threads && service.stop_worker) service.stop_worker();
  return {};
}

}  // namespace wendro::daemon::voice
