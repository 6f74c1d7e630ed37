#pragma once
// The two requests a verified run's review may send its agent once: make the change smaller,
// and capture evidence of it working.

#include <cstdint>
#include <string>
#include <string_view>

namespace wendro::factory {

// Names `{checkout}/.wendro/evidence`, the folder the captures go to.
std::string evidence_request_brief(std::string_view checkout);

}  // namespace wendro::factory
