#pragma once
// The daemon's heap keeps few arenas. The C library gives each thread that allocates an arena
// of its own; after a burst of terminal output every one of the daemon's threads keeps freed
// but partly used pages in its arena, which the periodic heap trim cannot give back. A few
// shared arenas keep the daemon's memory after bursts close to its idle size.

namespace wendro::daemon {

// Called once, before the daemon starts its threads. An arena limit the environment sets
// (MALLOC_ARENA_MAX, or GLIBC_TUNABLES naming one) is left as it is.
void limit_heap_arenas();

}  // namespace wendro::daemon
