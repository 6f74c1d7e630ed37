#pragma once
// The process-wide list of client connections' queued-output cells. Each connection loop
// registers the cell its writer counts queued bytes in; the list holds the cells weakly, so a
// closed connection's entry dies with it and is dropped at the next registration.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace wendro::daemon::server {

using ConnectionCell = std::shared_ptr<std::atomic<std::uint64_t>>;

void register_connection_counter(const ConnectionCell& cell);

// Entries held, live or not yet pruned.
std::size_t registered_connection_entries();

}  // namespace wendro::daemon::server
