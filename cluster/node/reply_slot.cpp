/*
 * Waits for a change signal or a deadline, whichever comes first, and tells which it was.
 */
#include "cluster/node/reply_slot.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "util/own_strand.hpp"

namespace wendro::cluster {

namespace {

boost::asio::awaitable<bool> race(async::ChangeSignal::Listener& listener, Clock& clock, Clock::SteadyTime deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The first to succeed cancels the other; index 0 is the listener, so a deadline that wins gives
  // false.
  auto first = co_await (listener.wait() || clock.wait_until(deadline));
  co_return first.index() == 0;
}

}  // namespace

boost::asio::awaitable<bool> notified_before(async::ChangeSignal::Listener& listener, Clock& clock,
                                             Clock::SteadyTime deadline) {
  co_return co_await on_own_strand(race(listener, clock, deadline));
}

}  // namespace wendro::cluster
