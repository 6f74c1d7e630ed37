#pragma once
// Listening and speaking on this node, through the provider its settings name for each
// direction: the local voice worker or the speech endpoint. Blocking: run off the event loop.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/voice/service.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/voice/voice_records.hpp"
#include "util/error.hpp"

namespace wendro::daemon::voice {

inline constexpr std::size_t kMaxAudioChunkBytes = 1048576;
inline constexpr std::size_t kMaxSpeakChars = 2000;
inline constexpr std::uint32_t kEndpointSpeechRate = 24000;
inline constexpr std::uint32_t kDefaultMinSilenceMs = 700;

// One chunk of a listen (the watch API sends a whole recording as one chunk with `end`).
Result<VoiceHeard> listen_voice_chunk(VoiceService& service, const client_message::VoiceListen& chunk);

struct SpokenAudio {
  std::uint32_t sample_rate = 0;
  std::vector<std::uint8_t> pcm;
};
Result<SpokenAudio> speak_voice_text(VoiceService& service, const client_message::VoiceSpeak& request);

}  // namespace wendro::daemon::voice
