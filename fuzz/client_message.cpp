// A client message read from any JSON text: the envelope and the payloads declared today are
// refused with a message or read, and a message that reads writes out again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/client_message/client_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = wendro::read_client_message(text);
  if (!message) return 0;
  (void)wendro::to_json(*message);
  (void)wendro::describe_client_message(*message);
  return 0;
}
