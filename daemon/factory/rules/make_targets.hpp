#pragma once
// The targets of a repository's makefile, offered as a project's set-up and test commands.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::factory {

// The target a rule line names: the text before its first ":" (not ":="), trimmed, when it is
// ASCII letters, digits, "_" and "-" only.
std::optional<std::string> makefile_target(std::string_view line);

// The targets in file order; recipe lines, comments and special targets (".PHONY") are passed
// over, and "\r\n" line ends read as "\n".
std::vector<std::string> read_makefile_targets(std::string_view makefile);

}  // namespace wendro::factory
