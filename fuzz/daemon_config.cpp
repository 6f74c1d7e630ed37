// The daemon's configuration read from any TOML text: refused with a message or read, and a
// configuration that reads writes out again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "daemon/config/daemon_config.hpp"
#include "util/toml/read_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = wendro::config::read_daemon_config_text(text);
  if (!config) {
    (void)config.error().render();
    return 0;
  }
  (void)wendro::config::serialize_daemon_config(*config);
  return 0;
}
