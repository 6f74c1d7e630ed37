#pragma once
// The evidence an agent names in its reply ("Evidence: shot.png - the new button"), and the
// names the factory takes: plain file names of pictures and short videos.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/factory/enums.hpp"
#include "util/error.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxEvidenceFiles = 12;
inline constexpr std::size_t kMaxEvidenceNameChars = 120;
inline constexpr std::size_t kMaxEvidenceCaptionChars = 300;
inline constexpr std::uint64_t kMaxEvidenceBytes = 26214400;  // 25 MiB

// One "Evidence: <file> - <caption>" line of an agent's final message.
struct EvidenceLine {
  std::string name;     // the last path component, backticks removed
  std::string caption;  // at most 300 characters
};
// The message's "Evidence:" lines in order (leading spaces, "-" and "*" allowed; trailing "*"
// ignored); a line whose name comes out empty is dropped.
std::vector<EvidenceLine> read_evidence_lines(std::string_view message);

// By the name's last extension, in any letter case: png, jpg, jpeg, gif, webp are images, mp4
// and webm videos; none for anything else.
std::optional<FactoryEvidenceKind> evidence_kind_of(std::string_view name);

// The kind of a name the factory takes, or "not a plain file name" / "not a png, jpg, webp,
// gif, mp4 or webm file".
Result<FactoryEvidenceKind> check_evidence_name(std::string_view name);

}  // namespace wendro::factory
