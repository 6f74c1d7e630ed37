#pragma once
// The factory's two tasks: the loop (a tick, then a wait for a wake-up or 30 s counted from the
// end of the tick; ticks never overlap) and the board publisher (a new board view after each
// change). `start_factory` starts both on the executor; both end once the engine stops.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"

namespace wendro::factory {

inline constexpr std::chrono::seconds kTickInterval{30};
// How soon, and how many times, an announced end of turn that the transcript does not show yet
// is looked at again.
inline constexpr std::chrono::milliseconds kTurnRecheckInterval{250};
inline constexpr int kTurnRechecks = 40;
// The publisher's pause after a change: a burst of changes (a tick that saves many runs) makes
// one board, not one per change.
inline constexpr std::chrono::milliseconds kBoardPause{300};

boost::asio::awaitable<void> factory_loop(std::shared_ptr<FactoryEngine> engine, Clock& clock);
boost::asio::awaitable<void> run_board_publisher(std::shared_ptr<FactoryEngine> engine, Clock& clock);

void start_factory(const std::shared_ptr<FactoryEngine>& engine, const boost::asio::any_io_executor& executor,
                   Clock& clock = Clock::real());

}  // namespace wendro::factory
