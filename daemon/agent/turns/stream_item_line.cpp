/*
 * Turns one buffered stream item into its JSON line, passing whole lines through.
 */
#include "daemon/agent/turns/stream_item_line.hpp"

#include "util/json/writer.hpp"

namespace wendro::daemon::agent {

std::string stream_item_line(const AgentStreamItem& item) {
  if (const auto* whole = std::get_if<StreamLine>(&item)) return whole->line;
  const auto& d = std::get<StreamDelta>(item);
  // The piece "hi" of an answer becomes {"text":"hi","type":"text_delta"}.
  json::Object delta{{d.thinking ? "thinking" : "text", d.text}, {"type", d.thinking ? "thinking_delta" : "text_delta"}};
  json::Object line{
      {"event", json::Object{{"delta", std::move(delta)}, {"index", d.index}, {"type", "content_block_delta"}}},
      {"type", "stream_event"}};
  // Can be added last, because the canonical form sorts the keys.
  if (d.parent_tool_use_id) line.push_back({"parent_tool_use_id", *d.parent_tool_use_id});
  return json::to_canonical(json::Value(std::move(line)));
}

}  // namespace wendro::daemon::agent
