// A peer message read from any JSON text: refused with a message or read; a message that reads
// writes out again, reads back, and encodes into its link frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cluster/wire/frames.hpp"
#include "protocol/peer_message/peer_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = wendro::read_peer_message(text);
  if (!message) return 0;
  auto written = wendro::write_peer_message(*message);
  if (!written) return 0;  // a value with no JSON form
  // What a node writes, every node reads back as the same message.
  auto again = wendro::read_peer_message(*written);
  if (!again || wendro::to_json(*again) != *written) std::abort();
  (void)wendro::debug(*message);
  (void)wendro::cluster::encode_peer_message(*message, wendro::cluster::lane_for(*message));
  return 0;
}
