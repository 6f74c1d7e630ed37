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

// "Sent", or for a run's worker "Sent to the worker" / "Queued for the worker's next turn".
boost::asio::awaitable<Result<std::string>> send_company_message(std::shared_ptr<FactoryEngine> engine,
                                                                 client_message::SendCompanyMessage request);

}  // namespace wendro::factory
