#include "daemon/session/side_tables.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session {

void SessionSideTables::forget(const Uuid& id) {
  last_prompts.erase(id);
  subagent_texts.erase(id);
  spawn_specs.erase(id);
  remove_session_map_entry(pending_inputs, id);
}

bool is_terminal_report(std::string_view b) {
  if (b.empty() || b.front() != '\x1b') return false;
  if (b.size() == 1) return true;
  const char second = b[1];
  if (second == 'P' || second == ']' || second == '_') return true;
  if (second != '[') return false;
  if (b.size() >= 3 && std::string_view("<>?IMO").find(b[2]) != std::string_view::npos) return true;
  return b.size() >= 3 && (b.back() == 'R' || b.back() == 'n');
}

void track_terminal_input(PendingInputTable& table, const Uuid& id, const std::shared_ptr<SharedOutputRing>& ring,
                          std::string_view bytes, const wendro::Clock& clock) {
  if (bytes.empty() || is_terminal_report(bytes)) return;
  const auto now = clock.now_steady();
  std::optional<MonoTime> last_output;
  if (ring) {
    std::lock_guard lock(ring->mutex);
    last_output = ring->ring.last_output_at;
  }
  const bool added = table.with([&](std::map<Uuid, PendingInput>& map) {
    if (auto it = map.find(id); it != map.end()) {
      auto& entry = it->second;
      const bool output_since = last_output && *last_output >= entry.first_input_at;  // output at that instant answers
      if (!output_since) {
        if (entry.unanswered < UINT32_MAX) ++entry.unanswered;
        return false;
      }
      if (entry.reported) return false;
    }
    map.insert_or_assign(id, PendingInput{.first_input_at = now,
                                          .unanswered = 1,
                                          .last_output_before = last_output,
                                          .ring = ring,
                                          .first_input_wall = Timestamp::now(),
                                          .reported = false});
    return true;
  });
  if (added) table.arrived->notify();
}

}  // namespace wendro::daemon::session
