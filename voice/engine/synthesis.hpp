#pragma once
// Speech synthesis with one of three model families, and the reference recordings that
// define some voices.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.hpp"
#include "voice/engine/runtime_binding.hpp"

namespace wendro::voice {

struct VoiceReference {
  std::vector<float> samples;
  std::int32_t sample_rate = 0;
};

// What a synthesis gets besides the text; each fits one engine kind.
struct PlainVoice {};                    // Vits
struct ReferenceVoice {                  // Pocket
  const VoiceReference* reference;
};
struct SpeakerVoice {                    // Supertonic
  std::int32_t speaker = 0;
  std::string language;
};
using VoiceSelection = std::variant<PlainVoice, ReferenceVoice, SpeakerVoice>;

class SynthesisEngine;

// The three kinds of voice model, each from its asset folder (a Vits model also takes the
// catalogue's file prefix).
Result<SynthesisEngine> load_vits_engine(std::shared_ptr<const SpeechRuntime> runtime,
                                         const std::filesystem::path& folder, const std::string& prefix,
                                         std::int32_t threads);
Result<SynthesisEngine> load_pocket_engine(std::shared_ptr<const SpeechRuntime> runtime,
                                           const std::filesystem::path& folder, std::int32_t threads);
Result<SynthesisEngine> load_supertonic_engine(std::shared_ptr<const SpeechRuntime> runtime,
                                               const std::filesystem::path& folder, std::int32_t threads);

class SynthesisEngine {
 public:
  enum class Kind { Vits, Pocket, Supertonic };

  // "failed to load the text-to-speech model" when the toolkit refuses; a missing file is
  // named first. Vits takes the catalogue's file prefix.
  static Result<SynthesisEngine> load(std::shared_ptr<const SpeechRuntime> runtime, Kind kind,
                                      const std::filesystem::path& folder, const std::string& prefix,
                                      std::int32_t threads);

  SynthesisEngine(SynthesisEngine&&) noexcept;
  SynthesisEngine& operator=(SynthesisEngine&&) = delete;
  ~SynthesisEngine();

  Kind kind() const { return kind_; }
  std::int32_t sample_rate() const { return sample_rate_; }
  // Samples at sample_rate(); none for text with nothing to say. Speed is kept in 0.5..2.0.
  Result<std::vector<float>> synthesize_speech(std::string_view text, float speed, const VoiceSelection& voice) const;

 private:
  SynthesisEngine(Kind kind, std::shared_ptr<const SpeechRuntime> runtime) : kind_(kind), runtime_(std::move(runtime)) {}

  Kind kind_;
  std::shared_ptr<const SpeechRuntime> runtime_;
  const SherpaOnnxOfflineTts* handle_ = nullptr;
  std::int32_t sample_rate_ = 0;
};

const char* synthesis_kind_name(SynthesisEngine::Kind kind);

// "unreadable voice reference {}" when the toolkit cannot read the file.
Result<VoiceReference> read_voice_reference(const SpeechRuntime& runtime, const std::filesystem::path& path);

}  // namespace wendro::voice
