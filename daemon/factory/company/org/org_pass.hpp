#pragma once
// The tick's step for organisations' companies: each GitHub factory account this node hosts
// gets its company's pass. The roster may be read afresh from GitHub (once the cached record is
// ten minutes old), so each pass runs in a task of its own, one at a time per account, and the
// synchronous tick reads what the passes keep fresh: the organisation's rules as last read.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/factory/company/state.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/factory/project.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

inline constexpr std::string_view kTurnsOnHold = "employee turns are on hold: ";

// The GitHub factory accounts this node hosts, in the engine's order.
std::vector<Uuid> org_company_accounts(const FactoryEngine& engine);

// One pass of the account's company: the record loaded (fresh while cached), the OS account its
// employees run as checked (missing: the company is on hold, WARN once per change), then the
// turns settled and the due ones started as for any company. The turns started; none when the
// account has no company here, the company has no roster or is on hold. A change of the
// organisation's rules makes the dispatcher read every project's rules again.
boost::asio::awaitable<std::size_t> org_company_pass(std::shared_ptr<FactoryEngine> engine, Uuid account_id,
                                                     boost::asio::any_io_executor executor);

// Starts the pass of every hosted account whose previous pass has ended.
void company_org_step(const std::shared_ptr<FactoryEngine>& engine, const boost::asio::any_io_executor& executor);

// The organisation company's record for an owner request: loaded (fresh while cached), none
// when the account has no company here.
boost::asio::awaitable<std::optional<CompanyConfig>> org_company(const FactoryEngine& engine, Uuid account_id, bool refresh);

// The live forge project of the account that a proposal's repository names ("org/name" or the
// short name, without ASCII case), or why none.
Result<FactoryProject> org_company_project(const FactoryEngine& engine, const Uuid& account_id, std::string_view repo);

}  // namespace wendro::factory
