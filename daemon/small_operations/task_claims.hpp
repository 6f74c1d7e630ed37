#pragma once
// The task executions this node has claimed, behind one lock, so that one execution of a task
// never starts twice. A holder that ends abnormally (an exception leaves while it holds the
// lock) leaves the lock poisoned: the claims can no longer be trusted, and every later claim
// operation fails with "task execution claim mutex poisoned" instead of starting anything.

#include <exception>
#include <mutex>
#include <set>

#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::small_operations {

inline constexpr std::string_view kTaskClaimPoisoned = "task execution claim mutex poisoned";

class TaskExecutionClaims {
 public:
  // True when this call took the claim, false when the execution was claimed already.
  Result<bool> try_claim(const Uuid& task) {
    return with_claims([&](std::set<Uuid>& claimed) { return claimed.insert(task).second; });
  }
  Result<bool> is_claimed(const Uuid& task) {
    return with_claims([&](std::set<Uuid>& claimed) { return claimed.contains(task); });
  }
  Result<bool> release(const Uuid& task) {
    return with_claims([&](std::set<Uuid>& claimed) { return claimed.erase(task) > 0; });
  }

  // Runs `f` on the claims under the lock. An exception that leaves `f` poisons the lock and
  // goes on to the caller.
  template <class F>
  auto with_claims(F&& f) -> Result<decltype(f(std::declval<std::set<Uuid>&>()))> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return task_claim_poisoned_error();
    PoisonOnUnwind guard{poisoned_, std::uncaught_exceptions()};
    return f(claimed_);
  }

 private:
  static std::unexpected<Error> task_claim_poisoned_error() { return std::unexpected(Error(std::string(kTaskClaimPoisoned))); }
  struct PoisonOnUnwind {
    bool& poisoned;
    int exceptions_at_entry;
    ~PoisonOnUnwind() {
      if (std::uncaught_exceptions() > exceptions_at_entry) poisoned = true;
    }
  };

  std::mutex mutex_;
  bool poisoned_ = false;
  std::set<Uuid> claimed_;
};

}  // namespace wendro::daemon::small_operations
