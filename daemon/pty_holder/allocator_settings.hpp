#pragma once
// The C library allocator's settings a daemon starts its holders with, read by the C library
// before the holder's own code runs: no per-thread cache of freed small blocks. That cache keeps
// up to seven freed blocks of each size out of the heap's free lists, so pages that hold nothing
// but the start's leftovers stay resident in every idle holder. Set only when the daemon's own
// environment names no settings (the user's then hold); the mark tells the holder to take both
// out of its environment again, so that a child started with it inherits neither.

#include <string_view>

namespace wendro::daemon::pty_holder {

inline constexpr std::string_view kAllocatorSettingsEnv = "GLIBC_TUNABLES";
inline constexpr std::string_view kHolderAllocatorSettings = "glibc.malloc.tcache_count=0";
inline constexpr std::string_view kAllocatorSettingsMarkEnv = "WENDRO_HOLDER_ALLOCATOR_SET";
// The mark under the former prefix, which the process's start mirrors.
inline constexpr std::string_view kAllocatorSettingsMarkLegacyEnv = "ZAPH_HOLDER_ALLOCATOR_SET";

}  // namespace wendro::daemon::pty_holder
