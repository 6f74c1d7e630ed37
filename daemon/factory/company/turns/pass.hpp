#pragma once
// The tick's company step: each folder project this node runs gets its team's pass, which
// settles the turns that ended and starts those that are due, each in a task of its own.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/factory/company/state.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "protocol/company/company.hpp"

namespace wendro::factory {

// Never fails outward: a failed pass is logged ("company pass failed") and the next goes on.
void company_pass(const std::shared_ptr<FactoryEngine>& engine, const CompanyScope& scope, const boost::asio::any_io_executor& executor);
// The same for a company already found (an organisation's, read from its repository before):
// the number of turns it started.
std::size_t company_config_pass(const std::shared_ptr<FactoryEngine>& engine, const CompanyConfig& config,
                                const boost::asio::any_io_executor& executor);

void company_folder_step(const std::shared_ptr<FactoryEngine>& engine, const boost::asio::any_io_executor& executor);

}  // namespace wendro::factory
