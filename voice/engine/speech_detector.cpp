/*
 * Cuts a stream of samples into finished phrases by feeding whole windows to the toolkit's
 * detector and draining its queue of segments. New samples gather in pending_, whole windows are
 * copied to history_ and then handed over, and the drain puts audio from history_ in front of each
 * segment. Positions are absolute sample counts, and history_start_ turns them into offsets in
 * history_. A moved-from detector has no handle, so it may only be destroyed or assigned to.
 */
#include "voice/engine/speech_detector.hpp"

#include <algorithm>

#include "voice/engine/owned_strings.hpp"

namespace wendro::voice {

Result<SpeechDetector> SpeechDetector::load_speech_detector(std::shared_ptr<const SpeechRuntime> runtime,
                                            const std::filesystem::path& model, float min_silence_seconds,
                                            std::int32_t threads) {
  OwnedCStrings strings;
  auto model_path = strings.add_model_file(model);
  if (!model_path) return std::unexpected(std::move(model_path.error()));
  SherpaOnnxVadModelConfig config{};
  config.silero_vad.model = *model_path;
  config.silero_vad.threshold = 0.5f;
  config.silero_vad.min_silence_duration = min_silence_seconds;
  config.silero_vad.min_speech_duration = 0.25f;
  config.silero_vad.window_size = kDetectorWindow;
  config.silero_vad.max_speech_duration = 30.0f;
  config.sample_rate = 16000;
  config.num_threads = threads < 2 ? 1 : threads;
  config.provider = "cpu";
  // The detector buffers 60 s while history_ keeps 1040000 / 16000 = 65 s, which leaves room for
  // the lead-in of a segment that waited long.
  const auto* handle = runtime->fn.CreateVoiceActivityDetector(&config, 60.0f);
  if (!handle) return fail("failed to load the voice activity detector");
  return SpeechDetector(std::move(runtime), handle);
}

SpeechDetector::SpeechDetector(SpeechDetector&& other) noexcept
    : runtime_(std::move(other.runtime_)),
      handle_(std::exchange(other.handle_, nullptr)),
      pending_(std::move(other.pending_)),
      history_(std::move(other.history_)),
      history_start_(other.history_start_) {}

SpeechDetector& SpeechDetector::operator=(SpeechDetector&& other) noexcept {
  if (this != &other) {
    // Destroyed through the old runtime before runtime_ is replaced, since dropping the last
    // reference unloads the library that holds this function.
    if (handle_) runtime_->fn.DestroyVoiceActivityDetector(handle_);
    runtime_ = std::move(other.runtime_);
    handle_ = std::exchange(other.handle_, nullptr);
    pending_ = std::move(other.pending_);
    history_ = std::move(other.history_);
    history_start_ = other.history_start_;
  }
  return *this;
}

SpeechDetector::~SpeechDetector() {
  if (handle_) runtime_->fn.DestroyVoiceActivityDetector(handle_);
}

std::vector<Samples> SpeechDetector::feed_speech_detector(std::span<const float> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  const std::size_t whole = pending_.size() / kDetectorWindow * kDetectorWindow;
  // history_ takes only what the detector is given, so both count samples alike: 1300 pending
  // samples put 1024 here and leave 276 waiting.
  history_.insert(history_.end(), pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
  if (history_.size() > kDetectorHistory) {
    const std::size_t drop = history_.size() - kDetectorHistory;
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
    history_start_ += drop;
  }
  for (std::size_t at = 0; at < whole; at += kDetectorWindow)
    runtime_->fn.VoiceActivityDetectorAcceptWaveform(handle_, pending_.data() + at, kDetectorWindow);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
  return drain_speech_segments();
}

std::vector<Samples> SpeechDetector::finish() {
  pending_.clear();
  runtime_->fn.VoiceActivityDetectorFlush(handle_);
  return drain_speech_segments();
}

bool SpeechDetector::speaking() const { return runtime_->fn.VoiceActivityDetectorDetected(handle_) != 0; }

std::vector<Samples> SpeechDetector::drain_speech_segments() {
  std::vector<Samples> out;
  const auto& fn = runtime_->fn;
  while (fn.VoiceActivityDetectorEmpty(handle_) == 0) {
    const auto* segment = fn.VoiceActivityDetectorFront(handle_);
    if (segment && segment->samples && segment->n > 0) {
      const std::uint64_t start = segment->start < 0 ? 0 : static_cast<std::uint64_t>(segment->start);
      const std::uint64_t held_end = history_start_ + history_.size();
      // A start at 20000 takes 15200 to 20000, and one at 3000 takes 0 to 3000; the test keeps the
      // unsigned subtraction from wrapping. Audio already dropped from history_ shortens the
      // lead-in or leaves it empty.
      const std::uint64_t from = std::max({start >= kSegmentLeadIn ? start - kSegmentLeadIn : 0, history_start_});
      const std::uint64_t to = std::min(held_end, start);
      Samples phrase;
      if (from < to) {
        phrase.assign(history_.begin() + static_cast<std::ptrdiff_t>(from - history_start_),
                      history_.begin() + static_cast<std::ptrdiff_t>(to - history_start_));
      }
      phrase.insert(phrase.end(), segment->samples, segment->samples + segment->n);
      out.push_back(std::move(phrase));
    }
    if (segment) fn.DestroySpeechSegment(segment);
    // Popped even when the segment was null or empty, or the loop would meet the same entry again
    // without end.
    fn.VoiceActivityDetectorPop(handle_);
  }
  return out;
}

}  // namespace wendro::voice
