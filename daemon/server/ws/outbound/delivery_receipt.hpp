#pragma once
// What became of one text handed to a connection's writer: written to the socket, or dropped
// (the writer discarded it, or ended before it got that far). A sender that must not run ahead
// of a slow client keeps a few receipts and waits for the oldest before queuing more.

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/async_queue.hpp"

namespace wendro::daemon::server {

enum class Delivery { written, dropped };

// Its operations are compiled once, in daemon/server/ws/outbound/delivery_receipt.cpp: the wait, inline, made every
// includer of the connection's outbound handle compile the queue's coroutines again.
class DeliveryReceipt {
 public:
  DeliveryReceipt();
  // The first call decides; later ones change nothing.
  void settle(Delivery outcome);
  // Waits once for the outcome.
  boost::asio::awaitable<Delivery> wait();

 private:
  AsyncQueue<Delivery> outcome_;
};

// Held by the writer with the text it covers: a text that is destroyed before it was written
// (discarded, or left in a writer that ended) settles its receipt as dropped.
class ReceiptHold {
 public:
  ReceiptHold() = default;
  explicit ReceiptHold(std::shared_ptr<DeliveryReceipt> receipt) : receipt_(std::move(receipt)) {}
  ReceiptHold(ReceiptHold&& other) noexcept : receipt_(std::move(other.receipt_)) {}
  ReceiptHold& operator=(ReceiptHold&& other) noexcept {
    if (this != &other) {
      settle(Delivery::dropped);
      receipt_ = std::move(other.receipt_);
    }
    return *this;
  }
  ReceiptHold(const ReceiptHold&) = delete;
  ReceiptHold& operator=(const ReceiptHold&) = delete;
  ~ReceiptHold() { settle(Delivery::dropped); }

  void settle(Delivery outcome) {
    if (receipt_) std::exchange(receipt_, nullptr)->settle(outcome);
  }

 private:
  std::shared_ptr<DeliveryReceipt> receipt_;
};

}  // namespace wendro::daemon::server
