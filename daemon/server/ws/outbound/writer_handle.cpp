#include "daemon/server/ws/outbound/writer_handle.hpp"

#include <cstdint>
#include <string_view>

namespace wendro::daemon::server {
namespace {

// The marker byte, the 16 bytes of the session id and the 8 of the sequence number.
constexpr std::size_t kOutputHeader = 25;

}  // namespace

Result<void> queue_client_message(const ClientWriterHandle& writer, WsFrame message) {
  if (message.type == WsFrame::Type::text) return writer.queue_text(std::move(message.data));
  const std::string& d = message.data;
  if (message.type == WsFrame::Type::binary && d.size() >= kOutputHeader && d[0] == 1) {
    auto id = Uuid::from_bytes(std::string_view(d).substr(1, 16));
    if (!id) return std::unexpected(std::move(id.error()));
    std::uint64_t seq = 0;
    for (std::size_t i = 17; i < kOutputHeader; ++i) seq = (seq << 8) | static_cast<std::uint8_t>(d[i]);
    return writer.queue_session_output(*id, seq, d.substr(kOutputHeader));
  }
  return writer.queue_control(std::move(message));
}

}  // namespace wendro::daemon::server
