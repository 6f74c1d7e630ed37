#pragma once
// One buffered item of an agent's live stream as the line clients and peers get: a piece of
// the answer or of the thinking in the shape of the Claude stream's "content_block_delta"
// event, or an item that already is a whole line, unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace wendro::daemon::agent {

struct StreamDelta {
  std::string text;
  bool thinking = false;
  std::uint64_t index = 0;  // the content block the piece belongs to
  std::optional<std::string> parent_tool_use_id;
};
struct StreamLine {
  std::string line;
};
using AgentStreamItem = std::variant<StreamDelta, StreamLine>;

// Compact JSON, keys sorted at every level.
std::string stream_item_line(const AgentStreamItem& item);

}  // namespace wendro::daemon::agent
