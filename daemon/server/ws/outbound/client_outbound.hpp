#pragma once
// The sending side of one client connection: every task that answers the client holds a copy,
// and each operation hands one item to the connection's writer without waiting. Once the
// writer has ended every operation fails with "ws writer task closed". When the last copy is
// gone the writer sends what is still queued (terminal output aside) and closes the socket.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/server/async_queue.hpp"
#include "daemon/server/ws/outbound/delivery_receipt.hpp"
#include "daemon/server/ws/outbound/scheduler.hpp"
#include "daemon/server/ws/outbound/writer_door.hpp"
#include "util/error.hpp"

namespace wendro::daemon::server {

using WriterChannel = AsyncQueue<WriterItem>;

class ClientOutbound {
 public:
  // Passes a text on (possibly rewritten) or withholds it (none). Filters are set when the
  // connection authenticated and applied in the order added.
  using TextFilter = std::function<std::optional<std::string>(std::string)>;

  // With a door, what is handed over on the writer's thread while the channel is empty skips
  // the channel (daemon/server/ws/outbound/writer_door.hpp).
  explicit ClientOutbound(std::shared_ptr<WriterChannel> channel, std::shared_ptr<WriterDoor> door = nullptr);

  Result<void> queue_text(std::string text) const;
  // The same, with a receipt settled when the writer has put the text on the socket or has
  // dropped it (a text the filters withhold counts as dropped).
  Result<std::shared_ptr<DeliveryReceipt>> queue_text_with_receipt(std::string text) const;
  Result<void> queue_session_text(const Uuid& session_id, std::string text) const;
  Result<void> queue_session_output(const Uuid& session_id, std::uint64_t seq, std::string payload,
                                    bool own_frame = false) const;
  Result<void> queue_control(WsFrame frame) const;
  Result<void> queue_pong(std::string payload, Instant received_at) const;
  Result<void> queue_resync(const Uuid& session_id, std::string text) const;

  // Set on every connection that is not an admin's: replies carry less for such clients.
  bool restricted = false;
  void add_filter(TextFilter filter) { filters_.push_back(std::move(filter)); }
  bool closed() const;
  // The bytes the connection's writer holds, the terminal output among them and the backlog a
  // session may reach there, as the writer last counted them (none when not told).
  void watch_writer(std::shared_ptr<const std::atomic<std::uint64_t>> queued,
                    std::shared_ptr<const std::atomic<std::uint64_t>> session_limit,
                    std::shared_ptr<const std::atomic<std::uint64_t>> queued_output = nullptr) {
    queued_ = std::move(queued);
    session_limit_ = std::move(session_limit);
    queued_output_ = std::move(queued_output);
  }
  // Terminal output on its way to the writer counts too, so that a producer that hands over
  // many chunks before the writer runs again sees them.
  std::uint64_t queued_bytes() const {
    return unfiled_->load(std::memory_order_relaxed) + (queued_ ? queued_->load(std::memory_order_relaxed) : 0);
  }
  // The terminal output alone, on its way and at the writer: what a session's backlog there is
  // measured by. The writer counts only the total when not told of its output.
  std::uint64_t queued_output_bytes() const {
    if (!queued_output_) return queued_bytes();
    return unfiled_->load(std::memory_order_relaxed) + queued_output_->load(std::memory_order_relaxed);
  }
  // Bytes of terminal output queued and not yet filed by the writer, which lowers it.
  const std::shared_ptr<std::atomic<std::uint64_t>>& unfiled_output() const { return unfiled_; }
  std::optional<std::uint64_t> session_backlog_limit() const {
    if (!session_limit_) return std::nullopt;
    return session_limit_->load(std::memory_order_relaxed);
  }

 private:
  // Closes the channel when the last copy of the handle goes.
  struct Sender {
    Sender(std::shared_ptr<WriterChannel> c, std::shared_ptr<WriterDoor> d) : channel(std::move(c)), door(std::move(d)) {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender();
    std::shared_ptr<WriterChannel> channel;
    std::shared_ptr<WriterDoor> door;  // none: everything goes through the channel
    // Held from a text's filters to its push: texts reach the writer in the order the filters
    // judged them (a filter that compares a text with those before it relies on it).
    std::mutex filtering;
  };
  Result<void> push(WriterItem item) const;
  std::optional<std::string> filtered(std::string text) const;
  std::unique_lock<std::mutex> filter_lock() const;

  std::shared_ptr<Sender> sender_;
  std::vector<TextFilter> filters_;
  std::shared_ptr<const std::atomic<std::uint64_t>> queued_, session_limit_, queued_output_;
  std::shared_ptr<std::atomic<std::uint64_t>> unfiled_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

inline constexpr std::string_view kWriterClosed = "ws writer task closed";

}  // namespace wendro::daemon::server
