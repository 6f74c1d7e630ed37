#pragma once
// The two requests a verified run's review may send its agent once: make the change smaller,
// and capture evidence of it working.

#include <cstdint>
#include <string>
#include <string_view>

namespace wendro::factory {

// `changed` lines (lock files left out) against the repository's `limit`: the size-limit turn.
std::string shrink_brief(std::uint64_t changed, std::uint32_t limit);
// Names `{checkout}/.wendro/evidence`, the folder the captures go to.
std::string evidence_request_brief(std::string_view checkout);

}  // namespace wendro::factory
