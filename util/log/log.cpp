/*
 * Keeps one process-wide registry of log targets and the output they write to. Each Log handle
 * shares its target's record, which caches the level the bound output chose, so a disabled event
 * costs one atomic load and takes no lock. Binding an output or refreshing recomputes the cached
 * levels.
 */
#include "util/log/log.hpp"

#include <unistd.h>

#include <map>
#include <mutex>

namespace wendro::log {

struct Target {
  std::string name;
  std::atomic<int> level{Level::warn};
};

namespace {

// Before anything is bound: WARN and above, one plain line each on standard error.
class StderrOutput final : public Output {
 public:
  Level level_for(std::string_view) const override { return Level::warn; }
  void write(std::string_view target, Level level, std::string_view line) override {
    auto text = fmt::format("{} {}: {}\n", spdlog::level::to_string_view(level), target, line);
    (void)!::write(STDERR_FILENO, text.data(), text.size());
  }
};

class Registry {
 public:
  static Registry& get() {
    static Registry* r = new Registry();  // outlives every static Log handle
    return *r;
  }

  std::shared_ptr<Target> target(std::string_view name) {
    std::lock_guard lock(mu_);
    auto it = targets_.find(name);
    if (it != targets_.end()) return it->second;
    auto t = std::make_shared<Target>();
    t->name = std::string(name);
    // level_for runs with mu_ held here and in refresh_locked, so an output must not create a Log
    // or rebind from inside it: the mutex is not recursive.
    t->level.store(output_.load()->level_for(t->name), std::memory_order_relaxed);
    targets_.emplace(t->name, t);
    return t;
  }

  std::shared_ptr<Output> bind(std::shared_ptr<Output> output) {
    if (!output) output = std::make_shared<StderrOutput>();
    std::lock_guard lock(mu_);
    // The swap and the refresh share one lock; otherwise a target created between them could be
    // missed or keep the old output's level.
    auto previous = output_.exchange(std::move(output));
    refresh_locked();
    return previous;
  }

  void refresh() {
    std::lock_guard lock(mu_);
    refresh_locked();
  }

  // The returned shared_ptr keeps the output alive through a write even if another thread binds a
  // new one meanwhile.
  std::shared_ptr<Output> output() const { return output_.load(); }

 private:
  Registry() { output_.store(std::make_shared<StderrOutput>()); }

  void refresh_locked() {
    auto out = output_.load();
    for (auto& [name, t] : targets_) t->level.store(out->level_for(name), std::memory_order_relaxed);
  }

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Target>, std::less<>> targets_;
  std::atomic<std::shared_ptr<Output>> output_;
};

}  // namespace

std::shared_ptr<Output> set_output(std::shared_ptr<Output> output) { return Registry::get().bind(std::move(output)); }
void refresh_levels() { Registry::get().refresh(); }
void flush() { Registry::get().output()->flush(); }

Log::Log(std::string_view target) : target_(Registry::get().target(target)) {}

bool Log::enabled(Level level) const {
  // off is the highest level, so without the first test an event sent at off would pass every
  // threshold.
  return level != Level::off && level >= target_->level.load(std::memory_order_relaxed);
}

void Log::event(Level level, std::string_view message, std::initializer_list<Field> fields) const {
  if (!enabled(level)) return;
  fmt::memory_buffer line;
  line.append(message);
  for (const auto& f : fields) fmt::format_to(std::back_inserter(line), " {}={}", f.key, f.value);
  Registry::get().output()->write(target_->name, level, std::string_view(line.data(), line.size()));
}

}  // namespace wendro::log
