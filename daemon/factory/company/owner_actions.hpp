#pragma once
// The owner's orders to a company and the owner's messages to its employees or to a run's
// worker. Each state change is one load, change and save under the company state lock.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/client_message/factory/factory_company.hpp"

namespace wendro::factory {

// The status text ("Paused", "Answered", "Started a team with a lead", ...) or why not.
Result<std::string> handle_company_owner_action(const FactoryEngine& engine, const CompanyScope& scope, const CompanyAction& action);

// Who sends a team message: the owner (an admin connection), or an agent through its session
// credential, whose message is never the owner's: it comes from the employee whose agent it is
// ("agent" for any other), one hop on, so that it neither passes for the owner's word (a task
// filed in answer would skip the owner's approval) nor escapes the loop guard.
struct CompanySender {
  bool owner = true;
  std::optional<Uuid> agent_id;
};

// "Sent", or for a run's worker "Sent to the worker" / "Queued for the worker's next turn".
boost::asio::awaitable<Result<std::string>> send_company_message(std::shared_ptr<FactoryEngine> engine,
                                                                 client_message::SendCompanyMessage request,
                                                                 CompanySender sender = {});

}  // namespace wendro::factory
