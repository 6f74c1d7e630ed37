/*
 * Turns each operation into one WriterItem and hands it to push, which tries the door first and
 * the channel second. Texts pass the filters under a lock that is held until they are pushed;
 * terminal output, control frames, pongs and resyncs skip the filters. Copies of a handle share
 * one Sender, and with it the channel and the lock, while each copy keeps its own filter list.
 */
#include "daemon/server/ws/outbound/client_outbound.hpp"

namespace wendro::daemon::server {

ClientOutbound::Sender::~Sender() { channel->close(); }

ClientOutbound::ClientOutbound(std::shared_ptr<WriterChannel> channel, std::shared_ptr<WriterDoor> door)
    : sender_(std::make_shared<Sender>(std::move(channel), std::move(door))) {}

bool ClientOutbound::closed() const { return sender_->channel->closed(); }

Result<void> ClientOutbound::push(WriterItem item) const {
  if (sender_->door && sender_->door->try_file(item, *sender_->channel)) return {};
  // A push that is not accepted, for whatever reason, is reported as a closed writer.
  if (sender_->channel->try_push(std::move(item)) != QueuePush::accepted) return fail(std::string(kWriterClosed));
  return {};
}

// Without filters there is no order to protect, so the mutex is left alone. It is not recursive: a
// filter must not queue a filtered text on the same connection.
std::unique_lock<std::mutex> ClientOutbound::filter_lock() const {
  if (filters_.empty()) return {};
  return std::unique_lock(sender_->filtering);
}

std::optional<std::string> ClientOutbound::filtered(std::string text) const {
  for (const auto& f : filters_) {
    auto next = f(std::move(text));
    if (!next) return std::nullopt;
    text = std::move(*next);
  }
  return text;
}

Result<void> ClientOutbound::queue_text(std::string text) const {
  auto ordered = filter_lock();
  auto t = filtered(std::move(text));
  // A withheld text counts as success unless the channel has closed.
  if (!t) return closed() ? fail(std::string(kWriterClosed)) : Result<void>{};
  return push(WriterItem{WriterItem::Text{std::move(*t)}});
}

Result<std::shared_ptr<DeliveryReceipt>> ClientOutbound::queue_text_with_receipt(std::string text) const {
  auto receipt = std::make_shared<DeliveryReceipt>();
  auto ordered = filter_lock();
  auto t = filtered(std::move(text));
  if (!t) {
    if (closed()) return fail(std::string(kWriterClosed));
    // No item will carry this receipt to the writer, so it is settled here; a waiter would
    // otherwise never wake.
    receipt->settle(Delivery::dropped);
    return receipt;
  }
  if (auto pushed = push(WriterItem{WriterItem::ReceiptText{std::move(*t), ReceiptHold(receipt)}}); !pushed)
    return std::unexpected(std::move(pushed.error()));
  return receipt;
}

Result<void> ClientOutbound::queue_session_text(const Uuid& session_id, std::string text) const {
  auto ordered = filter_lock();
  auto t = filtered(std::move(text));
  if (!t) return closed() ? fail(std::string(kWriterClosed)) : Result<void>{};
  return push(WriterItem{WriterItem::SessionText{session_id, std::move(*t)}});
}

Result<void> ClientOutbound::queue_session_output(const Uuid& session_id, std::uint64_t seq, std::string payload,
                                                  bool own_frame) const {
  const std::uint64_t size = payload.size();
  // Counted before the push, since the writer may file the item and lower the count at once;
  // raised afterwards, the unsigned count could wrap below zero.
  unfiled_->fetch_add(size, std::memory_order_relaxed);
  auto pushed = push(WriterItem{WriterItem::SessionOutput{session_id, seq, std::move(payload), own_frame}});
  if (!pushed) unfiled_->fetch_sub(size, std::memory_order_relaxed);
  return pushed;
}

Result<void> ClientOutbound::queue_control(WsFrame frame) const { return push(WriterItem{WriterItem::Control{std::move(frame)}}); }

Result<void> ClientOutbound::queue_pong(std::string payload, Instant received_at) const {
  return push(WriterItem{WriterItem::Pong{std::move(payload), received_at}});
}

Result<void> ClientOutbound::queue_resync(const Uuid& session_id, std::string text) const {
  return push(WriterItem{WriterItem::SessionResync{session_id, std::move(text)}});
}

}  // namespace wendro::daemon::server
