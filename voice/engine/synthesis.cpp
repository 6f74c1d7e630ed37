/*
 * Loads a voice model of one of three kinds through the toolkit and turns text into samples with
 * it. Loading fills the part of the configuration that belongs to the kind, creates the toolkit
 * handle and asks it for the sample rate. Each synthesis then checks that the voice fits the kind,
 * builds a fresh request, copies the audio out and releases the toolkit's record. The engine
 * shares ownership of the runtime, so the library stays loaded as long as the handle exists.
 * Reference recordings are read separately and passed in by pointer.
 */
#include "voice/engine/synthesis.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "util/text/unicode.hpp"
#include "voice/engine/owned_strings.hpp"

namespace wendro::voice {
namespace fs = std::filesystem;
namespace {

// Fills only the member of the record that belongs to the kind; the others keep the zeros the
// caller gave them. The record holds bare pointers, so strings has to live until the toolkit has
// created the model.
Result<void> fill_model_files(SherpaOnnxOfflineTtsModelConfig& model, SynthesisEngine::Kind kind, const fs::path& folder,
                              const std::string& prefix, OwnedCStrings& strings) {
  switch (kind) {
    case SynthesisEngine::Kind::Vits: {
      auto& v = model.vits;
      // Only this kind uses the prefix: "abc" gives abc.onnx in the folder, while the other kinds
      // have fixed file names.
      WENDRO_VOICE_TAKE(v.model, strings.add_model_file(folder / (prefix + ".onnx")));
      WENDRO_VOICE_TAKE(v.tokens, strings.add_model_file(folder / "tokens.txt"));
      WENDRO_VOICE_TAKE(v.data_dir, strings.add_model_file(folder / "espeak-ng-data"));
      v.noise_scale = 0.667f;
      v.noise_scale_w = 0.8f;
      v.length_scale = 1.0f;
      return {};
    }
    case SynthesisEngine::Kind::Pocket: {
      auto& p = model.pocket;
      WENDRO_VOICE_TAKE(p.lm_flow, strings.add_model_file(folder / "lm_flow.int8.onnx"));
      WENDRO_VOICE_TAKE(p.lm_main, strings.add_model_file(folder / "lm_main.int8.onnx"));
      WENDRO_VOICE_TAKE(p.encoder, strings.add_model_file(folder / "encoder.onnx"));
      WENDRO_VOICE_TAKE(p.decoder, strings.add_model_file(folder / "decoder.int8.onnx"));
      WENDRO_VOICE_TAKE(p.text_conditioner, strings.add_model_file(folder / "text_conditioner.onnx"));
      WENDRO_VOICE_TAKE(p.vocab_json, strings.add_model_file(folder / "vocab.json"));
      WENDRO_VOICE_TAKE(p.token_scores_json, strings.add_model_file(folder / "token_scores.json"));
      p.voice_embedding_cache_capacity = 8;
      return {};
    }
    case SynthesisEngine::Kind::Supertonic: {
      auto& s = model.supertonic;
      WENDRO_VOICE_TAKE(s.duration_predictor, strings.add_model_file(folder / "duration_predictor.int8.onnx"));
      WENDRO_VOICE_TAKE(s.text_encoder, strings.add_model_file(folder / "text_encoder.int8.onnx"));
      WENDRO_VOICE_TAKE(s.vector_estimator, strings.add_model_file(folder / "vector_estimator.int8.onnx"));
      WENDRO_VOICE_TAKE(s.vocoder, strings.add_model_file(folder / "vocoder.int8.onnx"));
      WENDRO_VOICE_TAKE(s.tts_json, strings.add_model_file(folder / "tts.json"));
      WENDRO_VOICE_TAKE(s.unicode_indexer, strings.add_model_file(folder / "unicode_indexer.bin"));
      WENDRO_VOICE_TAKE(s.voice_style, strings.add_model_file(folder / "voice.bin"));
      return {};
    }
  }
  return {};
}

// Whether the text has a letter or digit in Unicode terms: such text must give audio.
bool has_something_to_say(std::string_view text) {
  // Made once on first use and kept for the life of the process. It may be null when the system
  // lacks this locale, which the loop allows for.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Only this call moves pos, so the loop relies on it to advance even when it yields no code
    // point.
    auto cp = text::next_code_point(text, pos);
    if (!cp) continue;
    if (*cp < 0x80) {
      if (std::isalnum(static_cast<unsigned char>(*cp))) return true;
    } else if (!utf8 || ::iswalnum_l(static_cast<wint_t>(*cp), utf8)) {
      return true;  // without a Unicode table, anything beyond ASCII counts as saying something
    }
  }
  return false;
}

// Keeps each kind paired with its own voice type, so the request below never carries settings
// meant for another kind.
bool fits(SynthesisEngine::Kind kind, const VoiceSelection& voice) {
  switch (kind) {
    case SynthesisEngine::Kind::Vits: return std::holds_alternative<PlainVoice>(voice);
    case SynthesisEngine::Kind::Pocket: return std::holds_alternative<ReferenceVoice>(voice);
    case SynthesisEngine::Kind::Supertonic: return std::holds_alternative<SpeakerVoice>(voice);
  }
  return false;
}

// Builds the JSON by hand: en becomes {"lang":"en"}, quotes and backslashes are escaped, and
// control bytes are dropped because JSON strings may not hold them raw. The unsigned cast keeps
// bytes from 0x80 up, which would be negative and lost where char is signed.
std::string lang_settings(const std::string& language) {
  std::string out = "{\"lang\":\"";
  for (char c : language) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out + "\"}";
}

}  // namespace

const char* synthesis_kind_name(SynthesisEngine::Kind kind) {
  switch (kind) {
    case SynthesisEngine::Kind::Vits: return "Vits";
    case SynthesisEngine::Kind::Pocket: return "Pocket";
    case SynthesisEngine::Kind::Supertonic: return "Supertonic";
  }
  return "?";
}

Result<SynthesisEngine> SynthesisEngine::load(std::shared_ptr<const SpeechRuntime> runtime, Kind kind,
                                              const fs::path& folder, const std::string& prefix, std::int32_t threads) {
  OwnedCStrings strings;
  SherpaOnnxOfflineTtsConfig config{};
  if (auto filled = fill_model_files(config.model, kind, folder, prefix, strings); !filled)
    return std::unexpected(std::move(filled.error()));
  config.model.num_threads = threads;
  config.model.provider = "cpu";
  config.max_num_sentences = 1;
  config.silence_scale = 0.2f;
  // The engine takes the runtime before the handle exists, so the calls below go through
  // engine.runtime_. If creation fails, its destructor finds a null handle and releases only the
  // runtime.
  SynthesisEngine engine(kind, std::move(runtime));
  engine.handle_ = engine.runtime_->fn.CreateOfflineTts(&config);
  if (!engine.handle_) return fail("failed to load the text-to-speech model");
  engine.sample_rate_ = engine.runtime_->fn.OfflineTtsSampleRate(engine.handle_);
  return engine;
}

Result<SynthesisEngine> load_vits_engine(std::shared_ptr<const SpeechRuntime> runtime, const fs::path& folder,
                                         const std::string& prefix, std::int32_t threads) {
  return SynthesisEngine::load(std::move(runtime), SynthesisEngine::Kind::Vits, folder, prefix, threads);
}

Result<SynthesisEngine> load_pocket_engine(std::shared_ptr<const SpeechRuntime> runtime, const fs::path& folder,
                                           std::int32_t threads) {
  return SynthesisEngine::load(std::move(runtime), SynthesisEngine::Kind::Pocket, folder, "", threads);
}

Result<SynthesisEngine> load_supertonic_engine(std::shared_ptr<const SpeechRuntime> runtime, const fs::path& folder,
                                               std::int32_t threads) {
  return SynthesisEngine::load(std::move(runtime), SynthesisEngine::Kind::Supertonic, folder, "", threads);
}

// Takes the handle and leaves null behind, so the toolkit model is destroyed once, by the engine
// that ends up with it.
SynthesisEngine::SynthesisEngine(SynthesisEngine&& other) noexcept
    : kind_(other.kind_),
      runtime_(std::move(other.runtime_)),
      handle_(std::exchange(other.handle_, nullptr)),
      sample_rate_(other.sample_rate_) {}

SynthesisEngine::~SynthesisEngine() {
  // Runs before the members are released, so the library is still loaded for this call.
  if (handle_) runtime_->fn.DestroyOfflineTts(handle_);
}

Result<std::vector<float>> SynthesisEngine::synthesize_speech(std::string_view text, float speed,
                                                       const VoiceSelection& voice) const {
  OwnedCStrings strings;
  auto c_text = strings.add(text);
  if (!c_text) return std::unexpected(std::move(c_text.error()));
  SherpaOnnxGenerationConfig config{};
  config.silence_scale = 0.2f;
  // A speed of 3.0 becomes 2.0 and 0.1 becomes 0.5; out-of-range values are not an error.
  config.speed = std::clamp(speed, 0.5f, 2.0f);
  if (!fits(kind_, voice)) return failf("wrong kind of voice for a {} model", synthesis_kind_name(kind_));
  // The reference must be non-null and stay alive during the call, since the request points
  // straight at its samples. A PlainVoice takes neither branch and leaves these members zero.
  if (const auto* r = std::get_if<ReferenceVoice>(&voice)) {
    config.reference_audio = r->reference->samples.data();
    config.reference_audio_len = static_cast<std::int32_t>(r->reference->samples.size());
    config.reference_sample_rate = r->reference->sample_rate;
    config.num_steps = 5;
  } else if (const auto* s = std::get_if<SpeakerVoice>(&voice)) {
    config.sid = s->speaker;
    config.num_steps = 5;
    auto extra = strings.add(lang_settings(s->language));
    if (!extra) return std::unexpected(std::move(extra.error()));
    config.extra = *extra;
  }
  const auto& fn = runtime_->fn;
  const auto* audio = fn.OfflineTtsGenerateWithConfig(handle_, *c_text, &config, nullptr, nullptr);
  if (!audio) return fail("speech synthesis failed");
  std::vector<float> samples;
  // Copied before the record is destroyed, because the samples belong to it. A null pointer or a
  // count of zero leaves the vector empty.
  if (audio->samples && audio->n > 0) samples.assign(audio->samples, audio->samples + audio->n);
  fn.DestroyOfflineTtsGeneratedAudio(audio);
  // "..." without audio is a success with no samples, while "Hello" without audio is an error.
  if (samples.empty() && has_something_to_say(text)) return fail("speech synthesis produced no audio");
  return samples;
}

Result<VoiceReference> read_voice_reference(const SpeechRuntime& runtime, const fs::path& path) {
  OwnedCStrings strings;
  auto c_path = strings.add_model_file(path);
  if (!c_path) return std::unexpected(std::move(c_path.error()));
  const auto* wave = runtime.fn.ReadWave(*c_path);
  if (!wave) return failf("unreadable voice reference {}", path.string());
  VoiceReference out;
  // A readable file without samples still succeeds, giving an empty reference with the file's
  // sample rate.
  if (wave->samples && wave->num_samples > 0) out.samples.assign(wave->samples, wave->samples + wave->num_samples);
  out.sample_rate = wave->sample_rate;
  runtime.fn.FreeWave(wave);
  return out;
}

}  // namespace wendro::voice
