// The TOML reader on any bytes: it refuses with a position or reads a tree that the JSON
// converter and the writer take without crashing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/toml/parser.hpp"
#include "util/toml/to_json.hpp"
#include "util/toml/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = wendro::toml::parse(text);
  if (!doc) {
    (void)doc.error().render();
    return 0;
  }
  (void)wendro::toml::to_json(*doc);
  (void)wendro::toml::write_document(*doc);
  return 0;
}
