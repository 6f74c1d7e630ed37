/*
 * Handles listen and speak requests by turning 16-bit PCM into text or speech segments, and text
 * into PCM. A listen chunk is decoded, fed to its session, cut into phrases and then either
 * recognised or returned as audio; a speak request finds its voice, engine and optional reference
 * before synthesis. Models, engines and references are loaded on first use and kept in the
 * workers' maps, while listening sessions last until their end flag or an idle timeout. Nothing
 * here locks that state, so calls on one worker object must not overlap.
 */
#include "voice/worker/listen_speak.hpp"

#include <algorithm>
#include <cmath>

#include "voice/worker/protocol.hpp"

namespace wendro::voice {
namespace {

// Matches the 16000 Hz rate passed to recognize; a phrase minimum of 500 ms becomes 8000 samples.
constexpr std::size_t kSamplesPerMs = 16;

// Adds kPhraseGap zero samples on both sides; handle_listen uses it for transducer models only.
Samples with_silence_around(const Samples& phrase) {
  Samples out(kPhraseGap, 0.0f);
  out.insert(out.end(), phrase.begin(), phrase.end());
  out.insert(out.end(), kPhraseGap, 0.0f);
  return out;
}

}  // namespace

Result<Samples> decode_pcm16(std::string_view pcm) {
  auto samples = decode_samples(pcm);
  if (!samples) return std::unexpected(std::move(samples.error()));
  Samples out(samples->size());
  // Dividing by 32768 maps -32768 to exactly -1.0 and keeps 32767 just below 1.0.
  std::transform(samples->begin(), samples->end(), out.begin(), [](std::int16_t s) { return s / 32768.0f; });
  return out;
}

std::string encode_pcm16(std::span<const float> samples) {
  std::vector<std::int16_t> out(samples.size());
  std::transform(samples.begin(), samples.end(), out.begin(), [](float f) {
    // Scaling by 32767 keeps 1.0 within range, so it is not the exact inverse of decoding: 0.5
    // becomes 16384, but a decoded -32768 comes back as -32767. Clamping first limits overdriven
    // samples instead of letting them wrap.
    const double scaled = std::round(static_cast<double>(std::clamp(f, -1.0f, 1.0f)) * 32767.0);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
  });
  return encode_samples(out);
}

// Joins phrases that are too short with what follows, holding the unfinished part in `carry`
// between calls. With a minimum of 8000, phrases of 3000 and 6000 samples come out as one of 9000
// plus kPhraseGap; a following phrase of 9000 passes through alone.
std::vector<Samples> merge_short_phrases(Samples& carry, std::vector<Samples> phrases, std::size_t min_samples, bool end) {
  std::vector<Samples> out;
  for (auto& phrase : phrases) {
    if (!carry.empty()) {
      Samples joined = std::move(carry);
      // A moved-from vector has no guaranteed content, and the next round tests `carry` for
      // emptiness.
      carry.clear();
      joined.insert(joined.end(), kPhraseGap, 0.0f);
      joined.insert(joined.end(), phrase.begin(), phrase.end());
      // The inserted gap counts towards the length. A result that is still too short waits for
      // another phrase.
      if (joined.size() < min_samples) {
        carry = std::move(joined);
      } else {
        out.push_back(std::move(joined));
      }
    } else if (phrase.size() < min_samples) {
      carry = std::move(phrase);
    } else {
      out.push_back(std::move(phrase));
    }
  }
  // No later phrase can complete the remainder, so it is emitted even below the minimum; otherwise
  // the last short words would be lost.
  if (end && !carry.empty()) {
    out.push_back(std::move(carry));
    carry.clear();
  }
  return out;
}

Result<Recognizer*> ListenWorker::recognizer_for_model(const std::string& model_id) {
  // A loaded model is returned before the catalogue and install checks, so those apply to the
  // first load only.
  if (auto it = recognizers_.find(model_id); it != recognizers_.end()) return &it->second;
  const auto* asset = find_voice_asset(ctx_.catalogue, model_id);
  if (!asset) return failf("unknown model {}", model_id);
  if (!voice_asset_installed(ctx_.dir, *asset)) return failf("{} is not installed on this node", asset->label);
  if (asset->engine != AssetEngine::Transducer && asset->engine != AssetEngine::Whisper)
    return failf("{} is not a speech-to-text model", asset->label);
  // The runtime is requested only after the request has proved valid, so an unknown or missing
  // model fails without it.
  auto runtime = ctx_.runtime->get();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  const auto folder = asset_dir(ctx_.dir, asset->id);
  auto loaded = asset->engine == AssetEngine::Transducer
                    ? Recognizer::load_recognizer(*runtime, folder, ctx_.threads)
                    : Recognizer::load_whisper_recognizer(*runtime, folder, asset->prefix.value_or(""), asset->languages, ctx_.threads);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // Only a successful load is stored, so a failed one is tried again on the next request. The
  // pointer refers to the element held in the map.
  return &recognizers_.emplace(model_id, std::move(*loaded)).first->second;
}

// Cuts a phrase into pieces of at most kMaxWhisperPiece samples, preferring pauses over fixed
// positions.
Result<std::vector<Samples>> ListenWorker::split_long_phrase(Samples phrase) {
  std::vector<Samples> pieces;
  if (phrase.size() <= kMaxWhisperPiece) {
    pieces.push_back(std::move(phrase));
    return pieces;
  }
  auto runtime = ctx_.runtime->get();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // A separate detector with half a second of silence as its limit, so the session's own detector
  // state is untouched.
  auto detector = SpeechDetector::load_speech_detector(*runtime, vad_model_path(ctx_.dir), 0.5f, 1);
  if (!detector) return std::unexpected(std::move(detector.error()));
  std::vector<Samples> cut = detector->feed_speech_detector(phrase);
  // finish yields speech still open when the samples run out; without it the phrase's tail could
  // be missing.
  for (auto& s : detector->finish()) cut.push_back(std::move(s));
  for (auto& piece : cut) {
    // Speech without a pause can still exceed the limit and is then cut at fixed steps: 2.5 times
    // the limit gives two full pieces and a half one.
    for (std::size_t at = 0; at < piece.size(); at += kMaxWhisperPiece) {
      const std::size_t n = std::min(kMaxWhisperPiece, piece.size() - at);
      pieces.emplace_back(piece.begin() + static_cast<std::ptrdiff_t>(at),
                          piece.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
  }
  return pieces;
}

Result<WorkerResult::Heard> ListenWorker::handle_listen(const WorkerOp::Listen& request, std::chrono::steady_clock::time_point now) {
  // Runs before the lookup, so a chunk that arrives after the idle limit starts a fresh session
  // under the same id.
  std::erase_if(sessions_, [&](const auto& entry) { return now - entry.second.last_used >= kSessionIdle; });
  auto chunk = decode_pcm16(request.pcm);
  if (!chunk) return std::unexpected(std::move(chunk.error()));
  // Loads the model before any audio is taken into the session, so a bad model id fails without
  // consuming the chunk. The lookup further down then finds it in the map.
  if (request.model) {
    if (auto r = recognizer_for_model(*request.model); !r) return std::unexpected(std::move(r.error()));
  }

  auto found = sessions_.find(request.listen_id);
  if (found == sessions_.end()) {
    ListenState state;
    // The choice of detector and its silence limit is made on a session's first chunk; later
    // chunks do not change it.
    if (request.vad) {
      auto runtime = ctx_.runtime->get();
      if (!runtime) return std::unexpected(std::move(runtime.error()));
      // The detector takes seconds: 700 becomes 0.7, while 50 is raised to 200 and becomes 0.2.
      const float silence = static_cast<float>(std::clamp<std::uint32_t>(request.min_silence_ms, 200, 3000)) / 1000.0f;
      auto detector = SpeechDetector::load_speech_detector(*runtime, vad_model_path(ctx_.dir), silence, 1);
      if (!detector) return std::unexpected(std::move(detector.error()));
      state.detector.emplace(std::move(*detector));
    }
    // Stored only once the detector has loaded, so a failure leaves no half-built session.
    found = sessions_.emplace(request.listen_id, std::move(state)).first;
  }
  ListenState& session = found->second;
  session.last_used = now;

  bool speaking = false;
  std::vector<Samples> phrases;
  if (!session.detector) {
    // The inner min keeps the unsigned subtraction from wrapping. At the cap `room` is 0 and
    // further samples are dropped, while the request still succeeds.
    const std::size_t room = kMaxSessionAudio - std::min(kMaxSessionAudio, session.audio.size());
    session.audio.insert(session.audio.end(), chunk->begin(),
                         chunk->begin() + static_cast<std::ptrdiff_t>(std::min(room, chunk->size())));
    // Without a detector there are no phrase boundaries, so the whole recording becomes one phrase
    // when the end flag arrives.
    if (request.end) phrases.push_back(std::exchange(session.audio, {}));
  } else {
    phrases = session.detector->feed_speech_detector(*chunk);
    if (request.end) {
      // The final chunk also flushes speech that no pause has closed, and `speaking` stays false.
      for (auto& s : session.detector->finish()) phrases.push_back(std::move(s));
    } else {
      speaking = session.detector->speaking();
    }
    if (request.min_phrase_ms != 0)
      phrases = merge_short_phrases(session.carry, std::move(phrases), std::size_t{request.min_phrase_ms} * kSamplesPerMs,
                                    request.end);
  }
  // `session` dangles from here on. The phrases have already been moved out, and a recognition
  // error below does not bring the session back.
  if (request.end) sessions_.erase(found);

  WorkerResult::Heard heard{.speaking = speaking, .texts = {}, .segments = {}};
  // Without a model the caller gets the phrases themselves as PCM, one segment each.
  if (!request.model) {
    for (const auto& p : phrases)
      if (!p.empty()) heard.segments.push_back(encode_pcm16(p));
    return heard;
  }
  auto recognizer = recognizer_for_model(*request.model);
  if (!recognizer) return std::unexpected(std::move(recognizer.error()));
  Recognizer& r = **recognizer;
  if (r.kind() == Recognizer::Kind::Whisper) {
    std::vector<Samples> pieces;
    for (auto& p : phrases) {
      auto split = split_long_phrase(std::move(p));
      if (!split) return std::unexpected(std::move(split.error()));
      for (auto& piece : *split) pieces.push_back(std::move(piece));
    }
    phrases = std::move(pieces);
  }
  // The recogniser is shared by sessions that may use different languages, so the language is set
  // again on each request.
  if (auto set = r.set_recognizer_language(request.language); !set) return std::unexpected(std::move(set.error()));
  for (const auto& p : phrases) {
    auto text = r.kind() == Recognizer::Kind::Transducer ? r.recognize(with_silence_around(p), 16000) : r.recognize(p, 16000);
    if (!text) return std::unexpected(std::move(text.error()));
    // Phrases without recognised text are left out, so there may be fewer texts than phrases.
    if (!text->empty()) heard.texts.push_back(std::move(*text));
  }
  return heard;
}

Result<WorkerResult::Spoken> SpeakWorker::handle_speak(const WorkerOp::Speak& request) {
  auto found = find_catalogue_voice(ctx_.catalogue, request.voice);
  if (!found) return failf("unknown voice {}", request.voice);
  const VoiceAsset& asset = *found->asset;
  const AssetVoice& voice = *found->voice;
  // Checked on each request, even when the engine is already loaded, so a removed asset stops
  // speaking at once.
  if (!voice_asset_installed(ctx_.dir, asset)) return failf("{} is not installed on this node", asset.label);
  const auto folder = asset_dir(ctx_.dir, asset.id);

  // Keyed by asset, not voice, so all Supertonic voices share one loaded engine.
  auto engine = engines_.find(asset.id);
  if (engine == engines_.end()) {
    if (asset.engine != AssetEngine::Vits && asset.engine != AssetEngine::Pocket &&
        asset.engine != AssetEngine::Supertonic) {
      return failf("{} is not a text-to-speech model", asset.label);
    }
    auto runtime = ctx_.runtime->get();
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    // The last branch stands for Supertonic, which holds only because other engines were refused
    // above.
    auto loaded = asset.engine == AssetEngine::Vits
                      ? load_vits_engine(*runtime, folder, asset.prefix.value_or(""), ctx_.threads)
                  : asset.engine == AssetEngine::Pocket ? load_pocket_engine(*runtime, folder, ctx_.threads)
                                                        : load_supertonic_engine(*runtime, folder, ctx_.threads);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    engine = engines_.emplace(asset.id, std::move(*loaded)).first;
  }
  // The recording is read once per voice and kept for later requests.
  if (voice.reference && !references_.contains(voice.id)) {
    auto runtime = ctx_.runtime->get();
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    auto reference = read_voice_reference(**runtime, folder / *voice.reference);
    if (!reference) return std::unexpected(std::move(reference.error()));
    references_.emplace(voice.id, std::move(*reference));
  }

  // A speaker number wins over a reference: Supertonic voices take the first branch, Pocket voices
  // the second, and Piper voices remain plain.
  VoiceSelection selection = PlainVoice{};
  if (voice.speaker) {
    selection = SpeakerVoice{static_cast<std::int32_t>(*voice.speaker), voice.language};
  } else if (auto ref = references_.find(voice.id); ref != references_.end()) {
    // Passes a pointer into the map, so the entry has to stay in place until synthesis returns.
    selection = ReferenceVoice{&ref->second};
  }
  auto samples = engine->second.synthesize_speech(request.text, request.speed, selection);
  if (!samples) return std::unexpected(std::move(samples.error()));
  // The rate comes from the engine and may differ from the 16000 Hz used for listening. Empty
  // audio is returned as an empty string, not as an error.
  return WorkerResult::Spoken{static_cast<std::uint32_t>(engine->second.sample_rate()),
                              samples->empty() ? std::string() : encode_pcm16(*samples)};
}

}  // namespace wendro::voice
