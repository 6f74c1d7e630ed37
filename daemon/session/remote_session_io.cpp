#include "daemon/session/remote_session_io.hpp"

#include <chrono>

#include "util/clock.hpp"

namespace wendro::daemon::session {

boost::asio::awaitable<void> wait_for_recorded_owner(const SessionManager& sessions, const Uuid& session_id) {
  constexpr int kLookups = 5;
  constexpr auto kPause = std::chrono::milliseconds(100);
  auto cluster = sessions.cluster();
  if (!cluster) co_return;
  for (int lookup = 1;; ++lookup) {
    auto known = cluster->session_record(session_id);
    if ((known && known->owner) || lookup == kLookups) co_return;
    co_await Clock::real().wait_for(kPause);
  }
}

}  // namespace wendro::daemon::session
