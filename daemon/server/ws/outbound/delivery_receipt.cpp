/*
 * Settling pushes one outcome into a queue and closes it; a wait that pops nothing from the closed
 * queue reports dropped.
 */
#include "daemon/server/ws/outbound/delivery_receipt.hpp"

namespace wendro::daemon::server {

DeliveryReceipt::DeliveryReceipt() : outcome_(1) {}

void DeliveryReceipt::settle(Delivery outcome) {
  outcome_.try_push(outcome);
  outcome_.close();
}

boost::asio::awaitable<Delivery> DeliveryReceipt::wait() {
  auto got = co_await outcome_.pop();
  co_return got.value_or(Delivery::dropped);
}

}  // namespace wendro::daemon::server
