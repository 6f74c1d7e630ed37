#pragma once
// The client of an OpenAI-compatible speech endpoint: a transcription posts 16 kHz audio as a
// WAV file in a multipart form, a synthesis posts JSON and takes 24 kHz raw audio back. Each
// call checks the settings again, makes exactly one request (no redirects, 60 s in all) and
// keeps nothing. The key is sent only over https or to this machine, never in the clear
// across a network.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/voice/voice_records.hpp"
#include "util/error.hpp"
#include "util/http/http_client.hpp"

namespace wendro::daemon::voice {

inline constexpr std::size_t kMaxEndpointReplyBytes = 33554432;
inline constexpr std::uint32_t kEndpointSampleRate = 24000;

// A 44-byte header then the samples unchanged.
std::string encode_wav(std::string_view pcm, std::uint32_t sample_rate);
// The multipart form of a transcription (fields "model", "response_format", "language" when
// given and not empty, then the file "audio.wav").
std::string speech_to_text_body(std::string_view boundary, std::string_view wav, std::string_view model,
                                const std::optional<std::string>& language);
// The shared HTTPS settings with a 60 s limit and no redirects followed; `base` adds the
// trust anchors tests use.
http::HttpClientConfig build_speech_client(http::HttpClientConfig base = http::build_http_client());
void with_bearer_token(http::Request& request, const std::optional<std::string>& token);

// The trimmed transcript, possibly empty.
Result<std::string> transcribe_with_endpoint(const VoiceEndpointConfig& endpoint, const std::optional<std::string>& key,
                                             const std::optional<std::string>& language, std::string_view pcm,
                                             const http::HttpClientConfig& client = build_speech_client());

struct EndpointSpeech {
  std::uint32_t sample_rate = kEndpointSampleRate;
  std::string pcm;  // as the endpoint sent it
};
Result<EndpointSpeech> synthesize_with_endpoint(const VoiceEndpointConfig& endpoint, const std::optional<std::string>& key,
                                                std::string_view text, float speed,
                                                const http::HttpClientConfig& client = build_speech_client());

}  // namespace wendro::daemon::voice
