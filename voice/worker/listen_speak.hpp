#pragma once
// What the worker's two engine threads do with each request: a listen chunk goes through the
// session's optional voice activity detection and, when a model is named, recognition; a speak
// request becomes audio in one of the catalogue's voices. Each state belongs to one thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "protocol/voice/worker_lines.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"
#include "voice/engine/recognizer.hpp"
#include "voice/engine/speech_detector.hpp"
#include "voice/engine/synthesis.hpp"
#include "voice/install/catalogue.hpp"
#include "voice/worker/runtime_slot.hpp"

namespace wendro::voice {

inline constexpr std::size_t kMaxSessionAudio = 1920000;   // 120 s without a detector
inline constexpr std::size_t kMaxWhisperPiece = 448000;    // 28 s
inline constexpr std::size_t kPhraseGap = 4800;            // 0.3 s of silence
inline constexpr std::chrono::seconds kSessionIdle{120};

struct WorkerContext {
  std::filesystem::path dir;
  std::int32_t threads = 1;
  std::shared_ptr<RuntimeSlot> runtime;
  Catalogue catalogue = voice_catalogue();
};

struct ListenState {
  Samples audio;
  Samples carry;
  std::optional<SpeechDetector> detector;
  std::chrono::steady_clock::time_point last_used;
};

class ListenWorker {
 public:
  explicit ListenWorker(WorkerContext context) : ctx_(std::move(context)) {}
  Result<WorkerResult::Heard> handle_listen(const WorkerOp::Listen& request,
                                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  std::size_t sessions() const { return sessions_.size(); }

 private:
  Result<Recognizer*> recognizer_for_model(const std::string& model_id);
  Result<std::vector<Samples>> split_long_phrase(Samples phrase);

  WorkerContext ctx_;
  std::map<std::string, Recognizer> recognizers_;
  std::unordered_map<Uuid, ListenState> sessions_;
};

class SpeakWorker {
 public:
  explicit SpeakWorker(WorkerContext context) : ctx_(std::move(context)) {}
  Result<WorkerResult::Spoken> handle_speak(const WorkerOp::Speak& request);

 private:
  WorkerContext ctx_;
  std::map<std::string, SynthesisEngine> engines_;
  std::map<std::string, VoiceReference> references_;
};

// Joins phrases shorter than `min_samples` to the next one (0.3 s of silence between); on
// `end` a held phrase is reported anyway.
std::vector<Samples> merge_short_phrases(Samples& carry, std::vector<Samples> phrases, std::size_t min_samples, bool end);

Result<Samples> decode_pcm16(std::string_view pcm);
std::string encode_pcm16(std::span<const float> samples);

}  // namespace wendro::voice
