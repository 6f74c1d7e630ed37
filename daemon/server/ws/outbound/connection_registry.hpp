#pragma once
// The process-wide list of client connections' queued-output cells. Each connection loop
// registers the cell its writer counts queued bytes in; the list holds the cells weakly, so a
// closed connection's entry dies with it and is dropped at the next registration.
//
// A dead entry still holds its cell's allocation (a weak reference keeps the shared block), so
// after a burst of connections the list would pin one small block per closed connection,
// scattered over the pages those connections used, until someone connects again. Cells made by
// new_connection_cell therefore also drop the dead entries as they die, once enough have died
// for that to pay (each drop walks the list once, after at least half of it has died).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace wendro::daemon::server {

using ConnectionCell = std::shared_ptr<std::atomic<std::uint64_t>>;

// A connection's cell, 0, whose end is told to the registry.
ConnectionCell new_connection_cell();

void register_connection_counter(const ConnectionCell& cell);

// Entries held, live or not yet pruned.
std::size_t registered_connection_entries();

}  // namespace wendro::daemon::server
