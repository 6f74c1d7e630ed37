#pragma once
// The built-in prompt that opens the system message of the in-app assistant when it runs as an
// OpenRouter agent: what the product is, which tools answer which question, how to answer, how
// changes are made (only through proposed action cards), the factory manager's work, and what
// the assistant must never do.

#include <string_view>

namespace wendro::daemon::session {

std::string_view assistant_system_prompt();

}  // namespace wendro::daemon::session
