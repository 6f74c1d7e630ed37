/*
 * A byte-driven state machine that keeps its place between calls, so a request or frame header may
 * be split across reads at any point. It goes from the request head to a frame header, then
 * alternates between headers and payloads, passing over payload bytes unread.
 */
#include "cluster/admission/upgrade_scanner.hpp"

namespace wendro::cluster {

std::optional<std::string_view> UpgradeScanner::parse_upgrade_request(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    switch (state_) {
      case State::RequestHead:
        if (!seen_byte_ && (b == '\r' || b == '\n')) return "upgrade request starts with an empty line";
        seen_byte_ = true;
        if (b == '\r') {
          // A CR right after CR LF may begin the empty line that ends the head; any other CR only
          // begins a line ending.
          progress_ = progress_ == 2 ? 3 : 1;
        } else if (b == '\n') {
          if (progress_ != 1 && progress_ != 3) return "upgrade request has a bare LF line ending";
          if (progress_ == 3) {
            state_ = State::FrameHeader;
            header_len_ = 0;
          } else {
            progress_ = 2;
          }
        } else {
          progress_ = 0;
        }
        break;
      case State::FrameHeader: {
        header_[header_len_++] = b;
        if (header_len_ < 2) break;
        const std::uint8_t code = header_[1] & 0x7F;
        const bool masked = header_[1] & 0x80;
        // A masked frame with code 126 needs 2 + 2 + 4 = 8 bytes. The longest form, 2 + 8 + 4 =
        // 14, is the size of header_.
        const std::size_t need = 2 + (code == 126 ? 2 : code == 127 ? 8 : 0) + (masked ? 4 : 0);
        if (header_len_ < need) break;
        std::uint64_t length = code;
        if (code == 126) {
          length = (std::uint64_t{header_[2]} << 8) | header_[3];
        } else if (code == 127) {
          length = 0;
          for (int k = 0; k < 8; ++k) length = (length << 8) | header_[2 + k];
          // Only this form needs the check, as the 16-bit length cannot pass 65,535.
          if (length > kPreAuthBudget) return "frame declares more than the pre-auth budget";
        }
        header_len_ = 0;
        if (length > 0) {
          state_ = State::FramePayload;
          payload_left_ = length;
        }
        break;
      }
      case State::FramePayload: {
        // Skip as much of the payload as this read holds at once.
        const std::uint64_t rest = bytes.size() - i;
        const std::uint64_t skip = payload_left_ < rest ? payload_left_ : rest;
        payload_left_ -= skip;
        // One less than skipped, because the loop adds one itself. With 10 payload bytes due and 4
        // left in this read, 6 remain for the next call.
        i += static_cast<std::size_t>(skip) - 1;
        if (payload_left_ == 0) state_ = State::FrameHeader;
        break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace wendro::cluster
