#pragma once
// What a stranger may make the peer port read before its hello is accepted: at most
// kPreAuthBudget bytes, shaped as an HTTP upgrade request head and then WebSocket frame
// headers. The scanner looks at each byte once and buffers at most one frame header; it never
// reads opcodes or header fields, which the WebSocket layer checks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace wendro::cluster {

inline constexpr std::size_t kPreAuthBudget = 262'144;

class UpgradeScanner {
 public:
  // Scans newly read bytes; the reason text when they are refused.
  std::optional<std::string_view> parse_upgrade_request(std::string_view bytes);

 private:
  enum class State { RequestHead, FrameHeader, FramePayload };
  State state_ = State::RequestHead;
  bool seen_byte_ = false;
  int progress_ = 0;  // 0 in a line, 1 after CR, 2 after CR LF, 3 after CR LF CR
  std::array<std::uint8_t, 14> header_{};
  std::size_t header_len_ = 0;
  std::uint64_t payload_left_ = 0;
};

}  // namespace wendro::cluster
