#pragma once
// The version of the installed command-line program `wendro`, as it reports it: the last word
// that `wendro --version` prints ("wendro 1.2.3" gives "1.2.3"). Blocking: run it on a thread
// meant for blocking work.

#include <optional>
#include <string>
#include <string_view>

namespace wendro::daemon::small_operations {

// The last whitespace-separated word of the output; none when it has none.
std::optional<std::string> version_from_output(std::string_view output);

// None when no program is found (nothing is started then), it cannot be run, does not finish
// within 5 s or prints no word.
std::optional<std::string> read_installed_cli_version();

}  // namespace wendro::daemon::small_operations
