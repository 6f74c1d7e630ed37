#pragma once
// The per-session side tables the supervision code keeps beside the session map. Each is one
// mutex over one map, held for a single operation only; kill clears a session's entries from the
// first four.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/session/output/stream.hpp"
#include "daemon/session/output/wake_signal.hpp"
#include "util/clock.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session {

// A map behind its own mutex; every operation takes the mutex once.
template <class V>
class LockedMap {
 public:
  void set(const Uuid& id, V value) {
    std::lock_guard lock(mutex_);
    map_.insert_or_assign(id, std::move(value));
  }
  std::optional<V> get(const Uuid& id) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(id);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<V> take(const Uuid& id) {
    std::lock_guard lock(mutex_);
    auto node = map_.extract(id);
    if (!node) return std::nullopt;
    return std::move(node.mapped());
  }
  void erase(const Uuid& id) { (void)take(id); }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
  }
  // Runs `f` on the whole map under the mutex.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(map_);
  }

 private:
  mutable std::mutex mutex_;
  std::map<Uuid, V> map_;
};

// What a terminal child was started with, kept for a restart in place (never stored).
struct PtySpawnSpec {
  std::string program;
  std::vector<std::string> args;
  std::string working_dir;
  std::optional<std::string> run_as_user;
  std::vector<std::string> deferred_names;  // run-as variables carried under another name
  std::map<std::string, std::string> env;
  bool operator==(const PtySpawnSpec&) const = default;
};

// Typed input waiting for an answer, for the stall watcher.
struct PendingInput {
  std::chrono::steady_clock::time_point first_input_at;
  std::uint32_t unanswered = 0;
  std::optional<MonoTime> last_output_before;  // the ring's last output when the input came
  std::shared_ptr<SharedOutputRing> ring;
  Timestamp first_input_wall;
  bool reported = false;
};

// The waiting inputs, and the stall watcher's wake-up: notified when an entry is added (the
// watcher sleeps while the table is empty) and when the tables go away (the watcher then ends).
struct PendingInputTable : LockedMap<PendingInput> {
  std::shared_ptr<WakeSignal> arrived = std::make_shared<WakeSignal>();
};

// Drops the session's waiting input (its end, a restart, an answer the stall watcher saw).
inline void remove_session_map_entry(LockedMap<PendingInput>& table, const Uuid& id) { table.erase(id); }

// User typing, for automatic continues: when each continue was scheduled, and the one waiting.
struct UserInputRecord {
  std::map<Uuid, std::vector<std::chrono::steady_clock::time_point>> attempts;
  std::map<Uuid, std::uint64_t> pending;
  std::uint64_t next_generation = 0;
};

struct SessionSideTables {
  LockedMap<std::string> last_prompts;
  LockedMap<std::map<std::string, std::string>> subagent_texts;
  PendingInputTable pending_inputs;
  LockedMap<PtySpawnSpec> spawn_specs;
  std::mutex user_input_mutex;
  UserInputRecord user_input;
  LockedMap<std::pair<std::optional<std::string>, std::optional<std::string>>> team_session_texts;

  SessionSideTables() = default;
  SessionSideTables(const SessionSideTables&) = delete;
  ~SessionSideTables() { pending_inputs.arrived->notify(); }

  // The entries kill removes.
  void forget(const Uuid& id);
};

// Whether typed bytes are a terminal's own answer or a mouse or focus report rather than the
// user's typing: ESC alone, ESC P / ] / _, ESC [ < > ? I M O, or ESC [ ... ending in R or n.
bool is_terminal_report(std::string_view bytes);

// Records typed input for the stall watcher: a new entry unless one is already waiting with no
// output since (then one more unanswered input), or output came since and it was reported. A new
// entry wakes the watcher. `clock` dates the input.
void track_terminal_input(PendingInputTable& table, const Uuid& id, const std::shared_ptr<SharedOutputRing>& ring,
                          std::string_view bytes, const wendro::Clock& clock = wendro::Clock::real());

}  // namespace wendro::daemon::session
