/*
 * Answers a listen or a speak request with either the voice worker or the HTTP endpoint, chosen
 * per call from the loaded voice configuration. Worker audio travels as base64 in both directions,
 * while endpoint audio is handed over as raw bytes. On the endpoint path a listen with `vad` still
 * goes through the worker, which cuts out the phrases, and one without it gathers in
 * `service.listen_buffers` until its `end` chunk. Those buffers are the state shared between calls
 * here, guarded by `listen_mutex` and keyed by listen id, so the chunks of one listen must carry
 * the same id and arrive in order.
 */
#include "daemon/voice/listen_speak.hpp"

#include <cmath>

#include "daemon/voice/settings.hpp"
#include "daemon/voice/worker_client.hpp"
#include "util/base64.hpp"
#include "util/text/ascii.hpp"
#include "voice/worker/protocol.hpp"

namespace wendro::daemon::voice {
namespace cm = client_message;

namespace {

// Counts the bytes that do not start with the bits 10, which in UTF-8 begin a character. "é" is C3
// A9: C3 counts, A9 is a continuation byte and does not, giving 1. The text is not validated, so
// malformed input still gets a number.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// One listen operation on the worker, started when none runs.
Result<WorkerResult::Heard> listen_with_worker(VoiceService& service, const cm::VoiceListen& chunk,
                                               std::optional<std::string> model, std::optional<std::string> language) {
  // A silence length of 0 means "not given" and becomes 700 ms; the phrase length is passed on as
  // it came, even when 0.
  WorkerOp op{WorkerOp::Listen{chunk.listen_id, std::move(model), std::move(language), chunk.vad,
                               chunk.min_silence_ms == 0 ? kDefaultMinSilenceMs : chunk.min_silence_ms,
                               chunk.min_phrase_ms, base64::encode(chunk.pcm.bytes), chunk.end}};
  auto worker = ensure_voice_worker(service);
  if (!worker) return std::unexpected(std::move(worker.error()));
  return expect_worker_result<WorkerResult::Heard>((*worker)->voice_worker_call(std::move(op), kListenCallTimeout));
}

// Bytes kept per buffered listen; audio past this is dropped without an error.
constexpr std::size_t kMaxListenBufferBytes = 3840000;
constexpr std::chrono::seconds kListenBufferIdle{120};

// A view without a copy, so the vector must outlive the call that uses it.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Hands-free: the worker finds the phrases, the endpoint recognises each.
Result<VoiceHeard> listen_hands_free(VoiceService& service, const cm::VoiceListen& chunk, const VoiceNodeConfig& config,
                                     const std::optional<std::string>& key) {
  WorkerOp op{WorkerOp::Listen{chunk.listen_id, std::nullopt, std::nullopt, true,
                               chunk.min_silence_ms == 0 ? kDefaultMinSilenceMs : chunk.min_silence_ms,
                               chunk.min_phrase_ms, base64::encode(chunk.pcm.bytes), chunk.end}};
  // Starting the worker and calling it are folded into one result, so that a failure of either
  // gets the same context below. An answer that is not a `Heard` is reported afterwards without
  // that context.
  Result<WorkerResult> answer = [&]() -> Result<WorkerResult> {
    auto worker = ensure_voice_worker(service);
    if (!worker) return std::unexpected(std::move(worker.error()));
    return (*worker)->voice_worker_call(std::move(op), kListenCallTimeout);
  }();
  if (!answer)
    return std::unexpected(std::move(answer.error()).context("hands-free listening needs the speech engine on this node"));
  auto heard = expect_worker_result<WorkerResult::Heard>(std::move(answer));
  if (!heard) return std::unexpected(std::move(heard.error()));
  VoiceHeard out{heard->speaking, {}};
  // Phrases are recognised one after another, which keeps the texts in spoken order. The first
  // failure ends the call and drops the texts already collected.
  for (const auto& segment : heard->segments) {
    auto pcm = base64::decode(segment);
    if (!pcm) return std::unexpected(std::move(pcm.error()));
    auto text = transcribe_with_endpoint(config.endpoint, key, chunk.language, as_text(*pcm), service.endpoint_client);
    if (!text) return std::unexpected(std::move(text.error()));
    // A phrase with no recognised words is left out, so there can be fewer texts than segments.
    if (!text->empty()) out.texts.push_back(std::move(*text));
  }
  return out;
}

// Without detection the endpoint hears the whole listen once its last chunk is in.
Result<VoiceHeard> listen_buffered(VoiceService& service, const cm::VoiceListen& chunk, const VoiceNodeConfig& config,
                                   const std::optional<std::string>& key) {
  std::vector<std::uint8_t> whole;
  {
    // The lock covers only the buffer work; the endpoint call runs after it is released, so a slow
    // recognition does not hold up other listens.
    std::lock_guard lock(service.listen_mutex);
    const auto now = std::chrono::steady_clock::now();
    // Each chunk sweeps out listens that were never ended. The sweep comes before the lookup, so a
    // listen resumed after 120 idle seconds starts again from an empty buffer.
    std::erase_if(service.listen_buffers, [&](const auto& entry) { return now - entry.second.last_chunk >= kListenBufferIdle; });
    auto& buffer = service.listen_buffers[chunk.listen_id];
    buffer.last_chunk = now;
    // The inner min keeps the unsigned subtraction from wrapping. With 3145728 bytes held, 694272
    // remain, so a chunk of 1048576 bytes is cut to its first 694272.
    const std::size_t room = kMaxListenBufferBytes - std::min(kMaxListenBufferBytes, buffer.pcm.size());
    const auto& bytes = chunk.pcm.bytes;
    buffer.pcm.insert(buffer.pcm.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
    if (!chunk.end) return VoiceHeard{false, {}};
    // The audio leaves the map before recognition starts, so a failed endpoint call does not keep
    // it and the id can be used afresh.
    whole = std::move(buffer.pcm);
    service.listen_buffers.erase(chunk.listen_id);
  }
  auto text = transcribe_with_endpoint(config.endpoint, key, chunk.language, as_text(whole), service.endpoint_client);
  if (!text) return std::unexpected(std::move(text.error()));
  VoiceHeard out{false, {}};
  if (!text->empty()) out.texts.push_back(std::move(*text));
  return out;
}

}  // namespace

Result<VoiceHeard> listen_voice_chunk(VoiceService& service, const cm::VoiceListen& chunk) {
  if (chunk.pcm.bytes.size() > kMaxAudioChunkBytes) return fail("audio chunk is too large");
  auto config = load_voice_config(service);
  if (!config) return std::unexpected(std::move(config.error()));
  if (config->stt_provider == VoiceProvider::OpenaiCompatible) {
    auto key = load_endpoint_key(service);
    if (!key) return std::unexpected(std::move(key.error()));
    // The endpoint paths do not look at the chunk's `model_id`; only the worker path below does.
    return chunk.vad ? listen_hands_free(service, chunk, *config, *key) : listen_buffered(service, chunk, *config, *key);
  }
  std::string model;
  if (chunk.model_id) {
    model = *chunk.model_id;
  } else {
    auto chosen = default_stt_model(service);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    model = std::move(*chosen);
  }
  auto heard = listen_with_worker(service, chunk, std::move(model), chunk.language);
  if (!heard) return std::unexpected(std::move(heard.error()));
  return VoiceHeard{heard->speaking, std::move(heard->texts)};
}

Result<SpokenAudio> speak_voice_text(VoiceService& service, const cm::VoiceSpeak& request) {
  const std::string text(text::trim_space(request.text));
  // Blank text succeeds with no audio before the settings are read, so it works even when no
  // provider is usable.
  if (text.empty()) return SpokenAudio{kEndpointSpeechRate, {}};
  // The limit applies to characters after trimming, not bytes: 2000 two-byte letters take 4000
  // bytes and still pass.
  if (scalar_count(text) > kMaxSpeakChars) return fail("text is too long to speak in one piece");
  // NaN, infinity, zero and negative speeds all fall back to 1.0; there is no upper bound here.
  const float speed = std::isfinite(request.speed) && request.speed > 0 ? request.speed : 1.0f;
  auto config = load_voice_config(service);
  if (!config) return std::unexpected(std::move(config.error()));
  if (config->tts_provider == VoiceProvider::OpenaiCompatible) {
    auto key = load_endpoint_key(service);
    if (!key) return std::unexpected(std::move(key.error()));
    auto speech = synthesize_with_endpoint(config->endpoint, *key, text, speed, service.endpoint_client);
    if (!speech) return std::unexpected(std::move(speech.error()));
    return SpokenAudio{speech->sample_rate, std::vector<std::uint8_t>(speech->pcm.begin(), speech->pcm.end())};
  }
  std::string voice;
  if (request.voice_id) {
    voice = *request.voice_id;
  } else {
    auto picked = pick_tts_voice(service, request.language);
    if (!picked) return std::unexpected(std::move(picked.error()));
    voice = std::move(*picked);
  }
  auto worker = ensure_voice_worker(service);
  if (!worker) return std::unexpected(std::move(worker.error()));
  auto spoken = expect_worker_result<WorkerResult::Spoken>(
      (*worker)->voice_worker_call(WorkerOp{WorkerOp::Speak{std::move(voice), text, speed}}, kSpeakCallTimeout));
  if (!spoken) return std::unexpected(std::move(spoken.error()));
  auto pcm = base64::decode(spoken->pcm);
  if (!pcm) return std::unexpected(std::move(pcm.error()));
  return SpokenAudio{spoken->sample_rate, std::move(*pcm)};
}

}  // namespace wendro::daemon::voice
