#include "daemon/startup/heap_arenas.hpp"

#include <malloc.h>

#include <cstdlib>
#include <string_view>

namespace wendro::daemon {

namespace {

// Four arenas: measured against one per thread, the daemon's anonymous memory a minute after
// ten 141.6 MB bursts stays within a few MiB of idle, at the same output rate.
constexpr int kHeapArenas = 4;

bool environment_sets_arenas() {
  if (std::getenv("MALLOC_ARENA_MAX")) return true;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables && std::string_view(tunables).find("glibc.malloc.arena_max") != std::string_view::npos;
}

}  // namespace

void limit_heap_arenas() {
  if (environment_sets_arenas()) return;
  ::mallopt(M_ARENA_MAX, kHeapArenas);
}

}  // namespace wendro::daemon
