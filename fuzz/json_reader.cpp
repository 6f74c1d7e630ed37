// The JSON reader on any bytes: it refuses or reads, never crashes, and what it reads writes
// out as text that reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = wendro::json::parse(text);
  if (!value) return 0;
  auto again = wendro::json::parse(wendro::json::to_compact(*value));
  if (!again || !(*again == *value)) std::abort();
  return 0;
}
