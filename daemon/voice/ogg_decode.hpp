#pragma once
// Voice recordings (Ogg) turned into 16 kHz mono 16-bit little-endian audio by ffmpeg, found
// on the fixed search path and run with an empty environment: the recording on its standard
// input, the audio read from its standard output up to a bound, all within 30 seconds.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace wendro::daemon::voice {

struct AudioDecodeError {
  enum class Kind { FfmpegMissing, Unreadable, TooLong, Failed };
  Kind kind{};
  std::string detail;  // Unreadable and Failed
  // "ffmpeg is not installed on this node", "the audio could not be read: {}", "the recording
  // is too long", "decoding the audio failed: {}".
  std::string to_string() const;
};

// Even-length audio, never empty. `ffmpeg` replaces the program found on the search path.
std::variant<std::string, AudioDecodeError> decode_audio_with_ffmpeg(
    std::string_view recording, std::size_t max_pcm_bytes,
    const std::optional<std::filesystem::path>& ffmpeg = std::nullopt);

}  // namespace wendro::daemon::voice
