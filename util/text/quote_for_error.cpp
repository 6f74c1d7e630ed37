/*
 * Cuts the quoted form, not the value, so quotes and escapes count toward the limit.
 */
#include "util/text/quote_for_error.hpp"

#include "util/json/text_forms.hpp"
#include "util/text/unicode.hpp"

namespace wendro::text {

std::string quote_for_error(std::string_view value) {
  std::string quoted = json::debug_string(value);
  if (count_code_points(quoted) <= 80) return quoted;
  std::size_t pos = 0;
  // 77 whole characters and three dots make 80.
  for (int i = 0; i < 77; ++i) next_code_point(quoted, pos);
  return quoted.substr(0, pos) + "...";
}

}  // namespace wendro::text
