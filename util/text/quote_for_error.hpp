#pragma once
// How a value taken from outside input is shown inside an error message: quoted, escaped, and
// cut to 80 characters, so that a hostile document cannot produce long or multi-line messages.

#include <string>
#include <string_view>

namespace wendro::text {

std::string quote_for_error(std::string_view value);

}  // namespace wendro::text
