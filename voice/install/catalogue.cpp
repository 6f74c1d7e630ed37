/*
 * Builds a fixed list of downloadable speech assets once per process and answers lookups, size
 * sums, folder paths and install checks from it. The lookups hand out pointers into the caller's
 * span, so the list behind it has to outlive them. Install state is not cached: each check reads
 * the marker file in the asset's folder and compares it with text derived from the catalogue's
 * digests, so changing a digest makes an older folder count as not installed. The hashing and
 * removal helpers at the end are what unpacking uses to verify downloads and clear folders.
 */
#include "voice/install/catalogue.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/platform/files/private_files.hpp"

namespace wendro::voice {
namespace fs = std::filesystem;
namespace {

// The toolkit project's release downloads. The published digests are not known to this build
// (they cannot be read off without the network): every entry is left unpinned until they are
// filled in, and installing one is refused with a clear message.
constexpr const char* kReleases = "https://github.com/k2-fsa/sherpa-onnx/releases/download/";

// The path is relative to kReleases. The fields are set by position, so this depends on the member
// order of AssetFile; the digest starts out empty, which unpinned_reason treats as unknown.
AssetFile archive(std::string path, std::uint64_t size) { return {kReleases + std::move(path), "", size, true}; }

// Splits on spaces without yielding empty words: for "cs  da" the second space gives end == at and
// is skipped, leaving "cs" and "da".
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find(' ', at);
    // The last word has no space after it; ending it at the text's size puts `at` one past the
    // end, which stops the loop.
    if (end == std::string_view::npos) end = text.size();
    if (end > at) out.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Gives 50 voices, ten for each of five languages. The speaker numbers 0 to 9 repeat in each
// language, so a voice is told apart by speaker and language together.
std::vector<AssetVoice> supertonic_voices() {
  std::vector<AssetVoice> out;
  for (std::string lang : {"cs", "en", "sk", "de", "pl"}) {
    for (std::uint32_t i = 0; i < 10; ++i) {
      // Speakers 0 to 4 are F1 to F5 and 5 to 9 are M1 to M5. For "cs" and i = 7, n is 7 % 5 + 1 =
      // 3, so the id is "supertonic-3:cs:M3" while the stored speaker stays 7.
      const bool female = i < 5;
      const auto n = i % 5 + 1;
      out.push_back({fmt::format("supertonic-3:{}:{}{}", lang, female ? 'F' : 'M', n),
                     fmt::format("Supertonic {} {}", female ? "female" : "male", n), lang, i, std::nullopt});
    }
  }
  return out;
}

// An asset with a single voice, where both carry the same id, so either lookup accepts it. The
// voice has neither speaker nor reference, which makes handle_speak choose PlainVoice.
VoiceAsset piper(std::string id, std::string prefix, std::string label, std::string lang, std::string file,
                 std::uint64_t size, bool recommended, std::string voice_label, std::string note) {
  // `id` and `lang` are copied here, not moved, because the voice entry further down reads them
  // again.
  VoiceAsset a{.engine = AssetEngine::Vits, .prefix = std::move(prefix), .id = id, .label = std::move(label),
               .languages = {lang}, .note = std::move(note), .files = {archive("tts-models/" + file, size)},
               .voices = {{id, std::move(voice_label), lang, std::nullopt, std::nullopt}},
               .recommended = recommended, .kind = VoiceAssetKind::Tts};
  return a;
}

std::vector<VoiceAsset> build_catalogue() {
  const std::string fast = "Fast on any CPU, including a Raspberry Pi";
  std::vector<VoiceAsset> c;
  // The runtime for this platform: the toolkit's Linux x86-64 shared-library release of the
  // version the engine is written against. Its size is not known here either.
  c.push_back({.engine = AssetEngine::Toolkit, .prefix = std::nullopt, .id = "runtime", .label = "Speech engine",
               .languages = {}, .note = "sherpa-onnx with the Silero voice activity detector",
               .files = {archive("v1.13.8/sherpa-onnx-v1.13.8-linux-x64-shared.tar.bz2", 0),
                         {std::string(kReleases) + "asr-models/silero_vad.onnx", "", 643854, false}},
               .voices = {}, .recommended = true, .kind = VoiceAssetKind::Runtime});
  // No prefix: the transducer loader is given only the folder, whereas the Whisper and Vits
  // loaders are also passed the prefix.
  c.push_back({.engine = AssetEngine::Transducer, .prefix = std::nullopt, .id = "parakeet-v3", .label = "Parakeet v3",
               .languages = words("bg cs da de el en es et fi fr hr hu it lt lv mt nl pl pt ro ru sk sl sv uk"),
               .note = "25 European languages including Czech, with punctuation; about 1.2 GB of memory",
               .files = {archive("asr-models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2", 487211443)},
               .voices = {}, .recommended = true, .kind = VoiceAssetKind::Stt});
  // The language list is more than display text here: recognizer_for_model passes it to the
  // Whisper loader along with the prefix.
  c.push_back({.engine = AssetEngine::Whisper, .prefix = "turbo", .id = "whisper-turbo", .label = "Whisper turbo",
               .languages = words("af am ar as az ba be bg bn bo br bs ca cs cy da de el en es et eu fa fi fo fr gl gu "
                                  "ha haw he hi hr ht hu hy id is it ja jw ka kk km kn ko la lb ln lo lt lv mg mi mk "
                                  "ml mn mr ms mt my ne nl nn no oc pa pl ps pt ro ru sa sd si sk sl sn so sq sr su sv "
                                  "sw ta te tg th tk tl tr tt uk ur uz vi yi yo zh"),
               .note = "Follows the language you pick, so Czech stays Czech where Parakeet hears English; slower than "
                       "Parakeet, about 1.5 GB of memory",
               .files = {archive("asr-models/sherpa-onnx-whisper-turbo.tar.bz2", 563790207)}, .voices = {},
               .recommended = false, .kind = VoiceAssetKind::Stt});
  c.push_back({.engine = AssetEngine::Supertonic, .prefix = std::nullopt, .id = "supertonic-3", .label = "Supertonic 3",
               .languages = words("en ko ja ar bg cs da de el es et fi fr hi hr hu id it lt lv nl pl pt ro ru sk sl sv "
                                  "tr uk vi"),
               .note = "Natural voices for 31 languages including Czech and Slovak, ten styles each; small and fast "
                       "on CPU",
               .files = {archive("tts-models/sherpa-onnx-supertonic-3-tts-int8-2026-05-11.tar.bz2", 128774318)},
               .voices = supertonic_voices(), .recommended = false, .kind = VoiceAssetKind::Tts});
  // These voices are defined by a recording instead of a speaker number. The reference paths are
  // relative to the asset folder and leave out the archive's top folder, since unpacking drops it.
  c.push_back({.engine = AssetEngine::Pocket, .prefix = std::nullopt, .id = "pocket-en", .label = "Pocket TTS (English)",
               .languages = {"en"}, .note = "Most natural English voices; needs a fast desktop CPU to keep up",
               .files = {archive("tts-models/sherpa-onnx-pocket-tts-int8-2026-01-26.tar.bz2", 98337865)},
               .voices = {{"pocket-en:bria", "Bria", "en", std::nullopt, "test_wavs/bria.wav"},
                          {"pocket-en:loona", "Loona", "en", std::nullopt, "test_wavs/loona.wav"}},
               .recommended = false, .kind = VoiceAssetKind::Tts});
  c.push_back(piper("piper-cs-jirka", "cs_CZ-jirka-medium", "Piper Czech (Jirka)", "cs",
                    "vits-piper-cs_CZ-jirka-medium.tar.bz2", 67212775, true, "Jirka", "Czech male voice; fast on any CPU"));
  c.push_back(piper("piper-en-lessac", "en_US-lessac-medium", "Piper English US (Lessac)", "en",
                    "vits-piper-en_US-lessac-medium.tar.bz2", 67230653, true, "Lessac", fast));
  c.push_back(piper("piper-en-amy", "en_US-amy-medium", "Piper English US (Amy)", "en",
                    "vits-piper-en_US-amy-medium.tar.bz2", 67223746, false, "Amy", fast));
  c.push_back(piper("piper-en-alba", "en_GB-alba-medium", "Piper English UK (Alba)", "en",
                    "vits-piper-en_GB-alba-medium.tar.bz2", 67212349, false, "Alba", fast));
  return c;
}

#ifdef WENDRO_TEST_HOOKS
// Tests of the worker and of a live daemon mark assets installed by hand: with this variable
// set, every file the build cannot pin gets a fixed stand-in digest and size.
void pin_for_tests(std::vector<VoiceAsset>& catalogue) {
  // Only the variable's presence counts; an empty value switches this on too.
  if (!std::getenv("WENDRO_TEST_VOICE_PINNED")) return;
  for (auto& asset : catalogue) {
    for (auto& f : asset.files) {
      // Sixty-four 'e' characters pass the lowercase hex check. Sizes already known are kept; only
      // a zero is replaced, as zero counts as unknown.
      if (f.sha256.empty()) f.sha256 = std::string(64, 'e');
      if (f.size == 0) f.size = 1;
    }
  }
}
#endif

}  // namespace

Catalogue voice_catalogue() {
  // Built on the first call and kept until the program ends, so the returned span and pointers
  // into it stay valid. Initialisation of a local static is thread-safe.
  static const std::vector<VoiceAsset> catalogue = [] {
    auto c = build_catalogue();
#ifdef WENDRO_TEST_HOOKS
    // Has to run before the list becomes const, so the environment variable is read on the first
    // call only.
    pin_for_tests(c);
#endif
    return c;
  }();
  return catalogue;
}


// A linear scan in which the first match wins; null when no asset has the id.
const VoiceAsset* find_voice_asset(Catalogue catalogue, std::string_view id) {
  for (const auto& a : catalogue)
    if (a.id == id) return &a;
  return nullptr;
}

// Compares the whole voice id and never parses it. The owning asset is returned with the voice
// because the engine and the folder belong to the asset.
std::optional<FoundVoice> find_catalogue_voice(Catalogue catalogue, std::string_view voice_id) {
  for (const auto& a : catalogue)
    for (const auto& v : a.voices)
      if (v.id == voice_id) return FoundVoice{&a, &v};
  return std::nullopt;
}

// Defined through unpinned_reason so that the check and the message shown to users cannot
// disagree.
bool asset_is_pinned(const VoiceAsset& asset) { return !unpinned_reason(asset); }

std::optional<std::string> unpinned_reason(const VoiceAsset& asset) {
  // Without this an empty list would pass the loop below and count as pinned, with an empty marker
  // text.
  if (asset.files.empty()) return fmt::format("voice asset {} lists no files", asset.id);
  for (const auto& f : asset.files) {
    // The first file lacking a digest or a size decides the message. For "runtime" with empty
    // digests that is the toolkit archive, so the model file after it is not mentioned.
    if (!crypto::is_lower_hex_of(f.sha256, 64) || f.size == 0)
      return fmt::format("voice asset {} cannot be installed: this build has no checksum and size for {}", asset.id,
                         file_name_from_url(f.url));
  }
  return std::nullopt;
}

// Unknown sizes add nothing, so the sum can be too low: "runtime" with sizes 0 and 643854 gives
// 643854.
std::uint64_t asset_download_bytes(const VoiceAsset& asset) {
  std::uint64_t sum = 0;
  for (const auto& f : asset.files) sum += f.size;
  return sum;
}

std::string installed_marker_text(const VoiceAsset& asset) {
  std::string out;
  for (const auto& f : asset.files) {
    // The separator goes before each digest but the first, so two pinned files give 64 + 1 + 64 =
    // 129 characters.
    if (!out.empty()) out += '\n';
    out += f.sha256;
  }
  return out;
}

// A URL without a slash is returned whole, and one ending in a slash gives an empty name. For
// files that are not archives this is also the name they are installed under.
std::string file_name_from_url(std::string_view url) {
  auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

fs::path assets_dir(const fs::path& voice_dir) { return voice_dir / "assets"; }
// The id becomes one folder name below "assets", so it should be a single plain path component.
fs::path asset_dir(const fs::path& voice_dir, std::string_view asset_id) { return assets_dir(voice_dir) / asset_id; }
fs::path downloads_dir(const fs::path& voice_dir) { return voice_dir / "downloads"; }
fs::path runtime_lib_dir(const fs::path& voice_dir) { return asset_dir(voice_dir, "runtime") / "lib"; }
// The file name must equal the last part of the model's URL in the catalogue, because unpacking
// copies the file under that name.
fs::path vad_model_path(const fs::path& voice_dir) { return asset_dir(voice_dir, "runtime") / "silero_vad.onnx"; }

bool voice_asset_installed(const fs::path& voice_dir, const VoiceAsset& asset) {
  if (!asset_is_pinned(asset)) return false;  // an empty marker must never match an unknown digest
  // The comparison is exact, so even a trailing line feed in the marker means not installed. Only
  // the marker is examined, not the installed files; if it cannot be read, the asset counts as not
  // installed.
  auto text = platform::read_file(asset_dir(voice_dir, asset.id) / ".installed", 64 * 1024);
  return text && *text == installed_marker_text(asset);
}

VoiceAssetStatus voice_asset_status(const fs::path& voice_dir, const VoiceAsset& asset) {
  VoiceAssetStatus s{.id = asset.id, .kind = asset.kind, .label = asset.label, .languages = asset.languages,
                     .download_bytes = asset_download_bytes(asset), .installed = voice_asset_installed(voice_dir, asset),
                     .recommended = asset.recommended, .note = asset.note, .voices = {}};
  // Only id, label and language are passed on; speaker and reference stay internal to synthesis.
  for (const auto& v : asset.voices) s.voices.push_back({v.id, v.label, v.language});
  return s;
}

Result<std::string> sha256_file_hex(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(Error(std::error_code(errno, std::generic_category()).message()).context(
        fmt::format("open {}", path.string())));
  }
  crypto::Sha256 hash;
  std::array<char, 65536> buf{};
  // The final read usually comes up short and sets the fail state, yet its bytes still count, so
  // they are hashed before the loop tests the stream again. A file of 70000 bytes is hashed as
  // 65536 and then 4464.
  while (in) {
    in.read(buf.data(), buf.size());
    const auto got = in.gcount();
    if (got > 0) hash.update(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(buf.data()), static_cast<std::size_t>(got)));
  }
  // Reaching the end sets only the eof and fail bits; bad() singles out a real read error, which
  // would otherwise yield the digest of a truncated file.
  if (in.bad()) return failf("reading {} failed", path.string());
  return crypto::hex32(hash.finish());
}

Result<void> remove_path_if_present(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link still counts as present and is
  // removed. remove_all deletes a link without touching its target.
  if (!fs::exists(fs::symlink_status(path, ec))) return {};
  fs::remove_all(path, ec);
  if (ec) return std::unexpected(Error(ec.message()).context(fmt::format("remove {}", path.string())));
  return {};
}

// The marker lies inside the folder and goes with it. Removing an asset that has no folder
// succeeds.
Result<void> remove_voice_asset(const fs::path& voice_dir, std::string_view asset_id) {
  return remove_path_if_present(asset_dir(voice_dir, asset_id));
}

}  // namespace wendro::voice
