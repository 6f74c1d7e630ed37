#pragma once
// Speech recognition of one stretch of 16 kHz audio: a transducer model (languages ignored) or
// a Whisper model, whose language can be changed on the loaded recogniser.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "voice/engine/owned_strings.hpp"
#include "voice/engine/runtime_binding.hpp"

namespace wendro::voice {

class Recognizer {
 public:
  enum class Kind { Transducer, Whisper };

  // "failed to load the speech recognizer from {}" (the folder) when the toolkit refuses.
  static Result<Recognizer> load_recognizer(std::shared_ptr<const SpeechRuntime> runtime,
                                            const std::filesystem::path& folder, std::int32_t threads);
  // The files are "{prefix}-encoder.int8.onnx", "-decoder.int8.onnx" and "-tokens.txt";
  // `languages` are the codes the model knows.
  static Result<Recognizer> load_whisper_recognizer(std::shared_ptr<const SpeechRuntime> runtime,
                                         const std::filesystem::path& folder, const std::string& prefix,
                                         std::vector<std::string> languages, std::int32_t threads);

  Recognizer(Recognizer&&) noexcept;
  Recognizer& operator=(Recognizer&&) = delete;
  ~Recognizer();

  Kind kind() const { return kind_; }
  // Whisper: the tag's language code ("cs-CZ" gives "cs"), or automatic for no tag or an
  // unknown one; reapplied only when it changes. A transducer ignores it.
  Result<void> set_recognizer_language(const std::optional<std::string>& tag);
  const std::string& language() const { return language_; }
  // The text, trimmed; empty for no samples (no stream is made).
  Result<std::string> recognize(std::span<const float> samples, std::int32_t sample_rate) const;

 private:
  Recognizer(Kind kind, std::shared_ptr<const SpeechRuntime> runtime) : kind_(kind), runtime_(std::move(runtime)) {}

  Kind kind_;
  std::shared_ptr<const SpeechRuntime> runtime_;
  const SherpaOnnxOfflineRecognizer* handle_ = nullptr;
  // Whisper only: the configuration and its texts, kept for reconfiguring.
  std::unique_ptr<SherpaOnnxOfflineRecognizerConfig> config_;
  std::unique_ptr<OwnedCStrings> strings_;
  std::vector<std::string> languages_;
  std::string language_;
};

// The Whisper code of a language tag: the part before "_" or "-", trimmed and lower-cased,
// when `languages` holds it.
std::optional<std::string> whisper_language_code(std::string_view tag, std::span<const std::string> languages);

}  // namespace wendro::voice
