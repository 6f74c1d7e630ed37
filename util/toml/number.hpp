#pragma once
// TOML numbers: a whole token read as an integer (decimal, or 0x / 0o / 0b with no sign) or a
// float (fraction and/or exponent, inf, nan), with TOML's underscore and leading-zero rules.

#include <expected>
#include <string>
#include <string_view>

#include "util/toml/document.hpp"

namespace wendro::toml {

// An integer node (fails when the value needs more than 64 signed bits) or a float node
// (fails when it is too large for a double); the error is the message to report.
std::expected<Node, std::string> read_number(std::string_view token);

}  // namespace wendro::toml
