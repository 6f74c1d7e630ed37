#pragma once
// Report delivery into durable agents: the rows of `report_deliveries` are the queue, one per
// report and agent, so a report waiting for an agent survives a restart and is put into it
// once, in order. `ReportDelivery` is what every step shares: the store, the agents and the
// cluster as the start-up wired them, the clock, the agents that went idle, and the pace of
// deliveries into each agent.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/core/broadcast.hpp"
#include "daemon/reports/delivery/agents.hpp"
#include "daemon/reports/store.hpp"
#include "util/clock.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::reports {

inline constexpr std::size_t kMaxReportAgentTextBytes = 131072;
inline constexpr std::uint64_t kMaxQueuedReportsPerAgent = 20;
inline constexpr std::size_t kReportsPerTurn = 5;
inline constexpr std::chrono::seconds kReportTurnGap{60};

class ReportDelivery {
 public:
  // `agents` none: the daemon has no agent storage, and nothing is delivered.
  ReportDelivery(std::shared_ptr<ReportStore> store, std::optional<DeliveryAgents> agents, DeliveryRoutes routes,
                 boost::asio::any_io_executor executor, Clock& clock = Clock::real());

  ReportStore& store() const { return *store_; }
  const std::shared_ptr<ReportStore>& store_handle() const { return store_; }
  // "agent storage is unavailable" without agents.
  Result<const DeliveryAgents*> agents() const;
  bool has_agents() const { return agents_.has_value(); }
  const DeliveryRoutes& routes() const { return routes_; }
  bool in_cluster() const { return static_cast<bool>(routes_.forward); }
  const boost::asio::any_io_executor& executor() const { return executor_; }
  Clock& clock() const { return *clock_; }
  Timestamp now() const;

  // The agents that finished a turn, for the delivery loop (the start-up feeds the node's
  // agent-idle events in).
  void agent_went_idle(const Uuid& agent_id) const { idle_.send(agent_id); }
  const Broadcast<Uuid>& idle_agents() const { return idle_; }

  // Held while reports (or agent messages) go into the agent.
  boost::asio::awaitable<std::shared_ptr<void>> lock_agent(const Uuid& agent_id) const;

  // The last local delivery into the agent, on the steady clock; a write first forgets the
  // deliveries older than the gap.
  std::optional<Clock::SteadyTime> last_report_delivery_at(const Uuid& agent_id) const;
  void note_report_delivered(const Uuid& agent_id, Clock::SteadyTime at) const;

  // Whether the agent's queued reports and its transcript are known to agree: not until the
  // first look since this start (a stop may have come between a turn and its marking), and no
  // longer once a turn went in and its reports could not be marked.
  bool turns_confirmed(const Uuid& agent_id) const;
  void set_turns_confirmed(const Uuid& agent_id, bool confirmed) const;

 private:
  std::shared_ptr<ReportStore> store_;
  std::optional<DeliveryAgents> agents_;
  DeliveryRoutes routes_;
  boost::asio::any_io_executor executor_;
  Clock* clock_;
  Broadcast<Uuid> idle_{"report_agent_idle", 64};
  mutable std::mutex mutex_;
  mutable std::map<Uuid, Clock::SteadyTime> last_delivery_;
  mutable std::map<Uuid, std::shared_ptr<UpdateLock>> locks_;
  mutable std::set<Uuid> confirmed_;
};

}  // namespace wendro::daemon::reports
