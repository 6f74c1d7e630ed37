#pragma once
// Sending the answer of a forwarded request back to the node that asked. A peer link can drop
// and come back within seconds, so a failed send is tried again with waits of 500 ms, 1 s,
// 2 s, 2 s, ... for as long as the next wait still ends within 8 s of the first attempt; the
// asking node holds its forwards for the same 8 s while its link is down.

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {

inline constexpr std::chrono::seconds kDeliveryBudget{8};
inline constexpr std::chrono::milliseconds kFirstDeliveryWait{500};
inline constexpr std::chrono::seconds kLongestDeliveryWait{2};

// One attempt: a fresh copy of the response handed to the link.
using DeliveryAttempt = std::function<boost::asio::awaitable<Result<void>>()>;

// True once an attempt succeeded; false when the budget ran out (logged).
boost::asio::awaitable<bool> deliver_forwarded_response(::wendro::Clock& clock, Uuid request_id, DeliveryAttempt attempt);

}  // namespace wendro::daemon::server
