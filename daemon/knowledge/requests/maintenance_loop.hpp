#pragma once
// The knowledge maintenance loop of a node: a reconcile pass and an automatic back-up attempt,
// then a wait of 300 s
// or, when knowledge changes, 2 s after the change (so a burst of saves makes one attempt).

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/knowledge/requests/services.hpp"
#include "util/async/single_wake.hpp"
#include "util/clock.hpp"

namespace wendro::knowledge {

inline constexpr std::chrono::seconds kMaintenancePeriod{300};
inline constexpr std::chrono::seconds kAfterChangeDelay{2};

// The process's one wake-up of the loop: `knowledge_changed` of the services notifies it.
async::SingleWake& knowledge_wake();
// Wakes the loop for its next pass now: an entry was saved or came in from a peer.
void notify_knowledge_changed();

// Never returns.
boost::asio::awaitable<void> knowledge_maintenance_loop(std::shared_ptr<const KnowledgeServices> services, Clock& clock);

void spawn_knowledge_maintenance(const boost::asio::any_io_executor& executor, std::shared_ptr<const KnowledgeServices> services,
                                 Clock& clock = Clock::real());

}  // namespace wendro::knowledge
