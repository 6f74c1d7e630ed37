#pragma once
// Per peer, the times of its overload disconnects within the last hour (a full lane, a
// tripped breaker, a wedged link): how often a peer has been dropped recently.

#include <chrono>
#include <vector>

namespace wendro::cluster {

inline constexpr std::chrono::seconds kOverloadHistoryWindow{3600};

using OverloadStamps = std::vector<std::chrono::system_clock::time_point>;

// Keeps, in order, the stamps at least 0 and less than an hour old.
void prune_overload_stamps(OverloadStamps& stamps, std::chrono::system_clock::time_point now);
// Prunes, then appends `now`.
void record_overload_disconnect(OverloadStamps& stamps, std::chrono::system_clock::time_point now);

}  // namespace wendro::cluster
