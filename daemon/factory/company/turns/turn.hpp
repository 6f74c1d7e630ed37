#pragma once
// One employee turn, started in a task of its own: the employee's read-only clone of the
// project, the brief from what waits for it, the turn's material moved out of its queues, then
// its agent (a fresh one on a new day or when the old one grew large) gets the brief. A turn
// that cannot start is recorded so that its messages wait for a retry.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/company/turns/brief.hpp"
#include "daemon/factory/company/turns/settle.hpp"
#include "daemon/factory/company/state.hpp"

namespace wendro::factory {

struct CompanyWorkspace {
  std::filesystem::path folder;
  std::string role_text;
  std::string run_as;
  std::string title_prefix;
  std::string branch;
  // An organisation's company only: what its brief says of the company, and the open issues of
  // the employee's repositories with one text per repository whose issues could not be read.
  std::optional<BriefOrganization> organization;
  std::vector<BriefIssue> issues;
  std::vector<std::string> issue_errors;
};

// The address every employee's commits in its clones carry; it never receives mail.
inline constexpr std::string_view kCompanyCommitEmail = "company@wendro.invalid";

boost::asio::awaitable<Result<CompanyWorkspace>> prepare_company_workspace(const FactoryEngine& engine, const CompanyConfig& config,
                                                                           const RosterEmployee& employee);

boost::asio::awaitable<Result<void>> company_turn(std::shared_ptr<FactoryEngine> engine, CompanyConfig config, TurnStart turn);

// Runs the turn, records a turn that did not start, lets go of the in-flight mark and wakes
// the board.
boost::asio::awaitable<void> company_turn_task(std::shared_ptr<FactoryEngine> engine, CompanyConfig config, TurnStart turn);

}  // namespace wendro::factory
