/*
 * Keeps a peer's stamps within a sliding window, pruning whenever one is added so the list does
 * not gather old entries.
 */
#include "cluster/link/breakers/overload_history.hpp"

#include <algorithm>

namespace wendro::cluster {

void prune_overload_stamps(OverloadStamps& stamps, std::chrono::system_clock::time_point now) {
  std::erase_if(stamps, [&](const auto& t) {
    const auto age = now - t;
    // A negative age arises when the wall clock is set back.
    return age < decltype(age)::zero() || age >= kOverloadHistoryWindow;
  });
}

void record_overload_disconnect(OverloadStamps& stamps, std::chrono::system_clock::time_point now) {
  prune_overload_stamps(stamps, now);
  stamps.push_back(now);
}

}  // namespace wendro::cluster
