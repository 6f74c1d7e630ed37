#include "util/text/case_map.hpp"

#include <unicode/ucasemap.h>

#include <climits>
#include <memory>

namespace wendro::text {

std::string unicode_lower(std::string_view s) {
  if (s.size() > INT32_MAX / 3) return std::string(s);  // beyond what ICU takes in one call
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return std::string(s);
  // Lower-casing grows UTF-8 text by at most half (U+0130, 2 bytes, becomes 3); room for more.
  std::string out(s.size() * 3 + 1, '\0');
  const auto length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                           static_cast<int32_t>(s.size()), &status);
  if (U_FAILURE(status)) return std::string(s);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace wendro::text
