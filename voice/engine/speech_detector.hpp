#pragma once
// Voice activity detection over 16 kHz audio: samples go to the toolkit in whole windows of
// 512, and each finished segment comes back with up to 0.3 s of the audio just before its
// detected start, so the first syllable is not clipped.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "util/error.hpp"
#include "voice/engine/runtime_binding.hpp"

namespace wendro::voice {

inline constexpr std::int32_t kDetectorWindow = 512;
inline constexpr std::size_t kDetectorHistory = 1040000;  // 65 s kept for lead-ins
inline constexpr std::size_t kSegmentLeadIn = 4800;

using Samples = std::vector<float>;

class SpeechDetector {
 public:
  // "failed to load the voice activity detector" when the toolkit refuses the model.
  static Result<SpeechDetector> load_speech_detector(std::shared_ptr<const SpeechRuntime> runtime, const std::filesystem::path& model,
                                     float min_silence_seconds, std::int32_t threads);

  SpeechDetector(SpeechDetector&&) noexcept;
  SpeechDetector& operator=(SpeechDetector&&) noexcept;
  ~SpeechDetector();

  // The segments finished by these samples, in order.
  std::vector<Samples> feed_speech_detector(std::span<const float> samples);
  // End of input: the partial window is dropped, the segment under way finished and returned.
  std::vector<Samples> finish();
  // Whether speech is going on now.
  bool speaking() const;
  std::size_t pending() const { return pending_.size(); }

 private:
  SpeechDetector(std::shared_ptr<const SpeechRuntime> runtime, const SherpaOnnxVoiceActivityDetector* handle)
      : runtime_(std::move(runtime)), handle_(handle) {}
  std::vector<Samples> drain_speech_segments();

  std::shared_ptr<const SpeechRuntime> runtime_;
  const SherpaOnnxVoiceActivityDetector* handle_ = nullptr;
  Samples pending_;  // fewer than one window
  Samples history_;
  std::uint64_t history_start_ = 0;  // absolute index of history_[0]
};

}  // namespace wendro::voice
