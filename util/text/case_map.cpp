#include "util/text/case_map.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uvernum.h>

#include <climits>
#include <memory>

#include "util/platform/shared_library.hpp"

namespace wendro::text {
namespace {

// ICU's common library, loaded at its first use (util/platform/shared_library.hpp): the
// command-line client links this file and seldom lower-cases anything. ICU's headers rename
// each function after its version ("ucasemap_open_72"): the names are bound as they expand.
struct CaseMapLibrary {
  decltype(&::ucasemap_open) open = nullptr;
  decltype(&::ucasemap_close) close = nullptr;
  decltype(&::ucasemap_utf8ToLower) utf8_to_lower = nullptr;
};

#define WENDRO_ICU_TEXT(x) #x
#define WENDRO_ICU_NAME(x) WENDRO_ICU_TEXT(x)

const CaseMapLibrary& icu() {
  static const CaseMapLibrary loaded = platform::load_required_function_table<CaseMapLibrary>(
      "libicuuc.so." WENDRO_ICU_NAME(U_ICU_VERSION_MAJOR_NUM), [](platform::SharedLibrary& library, CaseMapLibrary& table) {
        library.bind(table.open, WENDRO_ICU_NAME(ucasemap_open))
            .bind(table.close, WENDRO_ICU_NAME(ucasemap_close))
            .bind(table.utf8_to_lower, WENDRO_ICU_NAME(ucasemap_utf8ToLower));
      });
  return loaded;
}

}  // namespace

std::string unicode_lower(std::string_view s) {
  if (s.size() > INT32_MAX / 3) return std::string(s);  // beyond what ICU takes in one call
  const auto& lib = icu();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(lib.close)> map(lib.open("", 0, &status), lib.close);
  if (U_FAILURE(status)) return std::string(s);
  // Lower-casing grows UTF-8 text by at most half (U+0130, 2 bytes, becomes 3); room for more.
  std::string out(s.size() * 3 + 1, '\0');
  const auto length = lib.utf8_to_lower(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                        static_cast<int32_t>(s.size()), &status);
  if (U_FAILURE(status)) return std::string(s);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace wendro::text
