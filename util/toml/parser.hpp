#pragma once
// The TOML 1.0 reader: text to document tree (util/toml/document.hpp).
//
// The whole text must be valid UTF-8. A syntax error, a key defined twice, a table defined
// twice or extended where TOML forbids it ends the reading with a ConfigReadError that points
// at the offending text and carries the document text.

#include <expected>
#include <string_view>

#include "util/toml/document.hpp"
#include "util/toml/read_error.hpp"

namespace wendro::toml {

// Parses a whole document. The result is the root table (TableForm::implicit, span {0, 0}).
std::expected<Node, ConfigReadError> parse(std::string_view text);

}  // namespace wendro::toml
