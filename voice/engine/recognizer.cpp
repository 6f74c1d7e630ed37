/*
 * Turns audio samples into text through the sherpa-onnx C functions of a loaded SpeechRuntime. A
 * loader fills the toolkit's configuration with pointers to texts held by OwnedCStrings and
 * creates the native handle, which the Recognizer then owns and destroys. Each recognition makes
 * its own stream on that handle, decodes it and reads the text out of the JSON result. A Whisper
 * recogniser also keeps its configuration and texts, because changing the language hands the whole
 * configuration to the toolkit again.
 */
#include "voice/engine/recognizer.hpp"

#include <algorithm>

#include "util/json/document.hpp"
#include "util/text/ascii.hpp"
#include "util/text/utf8.hpp"

namespace wendro::voice {
namespace fs = std::filesystem;
namespace {

// The root must be an object with a string "text"; anything else is an error, so a broken result
// is not mistaken for silence. An empty string is a valid answer.
Result<std::string> read_result_text(std::string json_text) {
  auto doc = json::Document::read(std::move(json_text));
  if (!doc) return std::unexpected(Error(doc.error().message).context("unreadable recognition result"));
  const auto& root = doc->root();
  const json::Node* text = root.is_object() ? root.find("text") : nullptr;
  if (!text || !text->is_string())
    return std::unexpected(Error("no \"text\" member").context("unreadable recognition result"));
  return std::string(text::trim_space(text->as_string()));
}

}  // namespace

Result<Recognizer> Recognizer::load_recognizer(std::shared_ptr<const SpeechRuntime> runtime, const fs::path& folder,
                                               std::int32_t threads) {
  // Holds the texts the configuration points to, so it must live until CreateOfflineRecognizer
  // returns.
  OwnedCStrings strings;
  SherpaOnnxOfflineRecognizerConfig config{};
  WENDRO_VOICE_TAKE(config.model_config.transducer.encoder, strings.add_model_file(folder / "encoder.int8.onnx"));
  WENDRO_VOICE_TAKE(config.model_config.transducer.decoder, strings.add_model_file(folder / "decoder.int8.onnx"));
  WENDRO_VOICE_TAKE(config.model_config.transducer.joiner, strings.add_model_file(folder / "joiner.int8.onnx"));
  WENDRO_VOICE_TAKE(config.model_config.tokens, strings.add_model_file(folder / "tokens.txt"));
  config.feat_config = {16000, 80};
  config.model_config.num_threads = threads;
  config.model_config.provider = "cpu";
  config.model_config.model_type = "nemo_transducer";
  config.decoding_method = "greedy_search";
  config.blank_penalty = 0.0f;
  // Built before the handle exists, so the destructor owns the handle from the moment it is set.
  // If creation fails the handle stays null and is not destroyed.
  Recognizer r(Kind::Transducer, std::move(runtime));
  r.handle_ = r.runtime_->fn.CreateOfflineRecognizer(&config);
  if (!r.handle_) return failf("failed to load the speech recognizer from {}", folder.string());
  return r;
}

Result<Recognizer> Recognizer::load_whisper_recognizer(std::shared_ptr<const SpeechRuntime> runtime, const fs::path& folder,
                                            const std::string& prefix, std::vector<std::string> languages,
                                            std::int32_t threads) {
  // Both live on the heap because they outlast this call: moving the Recognizer moves only the
  // owning pointers, so the addresses inside the configuration stay valid.
  auto strings = std::make_unique<OwnedCStrings>();
  auto config = std::make_unique<SherpaOnnxOfflineRecognizerConfig>();
  auto& whisper = config->model_config.whisper;
  WENDRO_VOICE_TAKE(whisper.encoder, strings->add_model_file(folder / (prefix + "-encoder.int8.onnx")));
  WENDRO_VOICE_TAKE(whisper.decoder, strings->add_model_file(folder / (prefix + "-decoder.int8.onnx")));
  WENDRO_VOICE_TAKE(whisper.language, strings->add(""));
  WENDRO_VOICE_TAKE(whisper.task, strings->add("transcribe"));
  WENDRO_VOICE_TAKE(config->model_config.tokens, strings->add_model_file(folder / (prefix + "-tokens.txt")));
  whisper.tail_paddings = -1;
  config->feat_config = {16000, 80};
  config->model_config.num_threads = threads;
  config->model_config.provider = "cpu";
  config->decoding_method = "greedy_search";
  Recognizer r(Kind::Whisper, std::move(runtime));
  r.handle_ = r.runtime_->fn.CreateOfflineRecognizer(config.get());
  if (!r.handle_) return failf("failed to load the speech recognizer from {}", folder.string());
  r.config_ = std::move(config);
  r.strings_ = std::move(strings);
  r.languages_ = std::move(languages);
  return r;
}

// Taking the handle leaves null behind, so it is destroyed once. The moved-from object has no
// runtime either, and its destructor relies on that null to leave the runtime alone.
Recognizer::Recognizer(Recognizer&& other) noexcept
    : kind_(other.kind_),
      runtime_(std::move(other.runtime_)),
      handle_(std::exchange(other.handle_, nullptr)),
      config_(std::move(other.config_)),
      strings_(std::move(other.strings_)),
      languages_(std::move(other.languages_)),
      language_(std::move(other.language_)) {}

// The handle goes first, while `runtime_` still keeps the library's code loaded; members are
// released only after this body.
Recognizer::~Recognizer() {
  if (handle_) runtime_->fn.DestroyOfflineRecognizer(handle_);
}

Result<void> Recognizer::set_recognizer_language(const std::optional<std::string>& tag) {
  if (kind_ != Kind::Whisper) return {};
  std::string wanted;
  // An unknown tag ends in the same value as no tag, so it is not an error.
  if (tag) wanted = whisper_language_code(*tag, languages_).value_or("");
  if (wanted == language_) return {};
  // The new text is added beside the old ones, so the pointer already in the configuration stays
  // valid until it is replaced. `language_` changes last, so a refused text leaves the earlier
  // language recorded.
  auto text = strings_->add(wanted);
  if (!text) return std::unexpected(std::move(text.error()));
  config_->model_config.whisper.language = *text;
  runtime_->fn.OfflineRecognizerSetConfig(handle_, config_.get());
  language_ = std::move(wanted);
  return {};
}

Result<std::string> Recognizer::recognize(std::span<const float> samples, std::int32_t sample_rate) const {
  if (samples.empty()) return std::string();
  // The toolkit takes the sample count as a signed 32-bit number, so a larger count would not
  // survive the cast below.
  if (samples.size() > 2147483647u) return fail("audio is too long");
  const auto& fn = runtime_->fn;
  const auto* stream = fn.CreateOfflineStream(handle_);
  if (!stream) return fail("failed to create a recognition stream");
  fn.AcceptWaveformOffline(stream, sample_rate, samples.data(), static_cast<std::int32_t>(samples.size()));
  fn.DecodeOfflineStream(handle_, stream);
  const char* result = fn.GetOfflineStreamResultAsJson(stream);
  std::string copy;
  // The result belongs to the toolkit, so it is copied before being destroyed. A null result
  // leaves the copy empty, which read_result_text reports as an error. The stream is released
  // before parsing, so a parse failure cannot leak it.
  if (result) text::append_lossy_utf8(copy, result, false);
  if (result) fn.DestroyOfflineStreamResultJson(result);
  fn.DestroyOfflineStream(stream);
  return read_result_text(std::move(copy));
}

// " EN_us" is cut to " EN", trimmed and lowered to "en". A tag without a separator is used whole.
// The comparison is exact, so `languages` must hold lower-case codes.
std::optional<std::string> whisper_language_code(std::string_view tag, std::span<const std::string> languages) {
  const auto cut = tag.find_first_of("_-");
  std::string code(text::trim_space(tag.substr(0, cut)));
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (std::find(languages.begin(), languages.end(), code) == languages.end()) return std::nullopt;
  return code;
}

}  // namespace wendro::voice
