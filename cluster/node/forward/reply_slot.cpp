#include "cluster/node/forward/reply_slot.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "util/own_strand.hpp"

namespace wendro::cluster {

namespace {

boost::asio::awaitable<bool> race(async::ChangeSignal::Listener& listener, Clock& clock, Clock::SteadyTime deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  // race on one thread: notified_before runs this through on_own_strand.
  auto wait_arg = listener.wait() || clock.wait_until(deadline);
  auto first = co_await (std::move(wait_arg));
  co_return first.index() == 0;
}

}  // namespace

boost::asio::awaitable<bool> notified_before(async::ChangeSignal::Listener& listener, Clock& clock,
                                             Clock::SteadyTime deadline) {
  auto race_arg = race(listener, clock, deadline);
  co_return co_await on_own_strand(std::move(race_arg));
}

}  // namespace wendro::cluster
