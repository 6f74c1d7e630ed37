#pragma once
// The requests on a card's journal and on its runs: comments, check verdicts and checklist
// edits; the owner's actions on a run, card moves, plan approvals and answers to a run's
// question (these may go on with a turn of the run's agent). None for a request of another
// kind. A move to another project is served apart: tidying the old repository is asynchronous.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/runs/owner_actions.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/factory/factory_company.hpp"

namespace wendro::factory {

std::optional<Result<std::string>> serve_journal_or_run_request(const FactoryEngine& engine, const ClientMessage& request);
// "Moved to {project}", with "; " and the notes of what stayed in the old repository.
boost::asio::awaitable<Result<std::string>> move_factory_card_to_project(const FactoryEngine& engine,
                                                                         client_message::MoveFactoryCardToProject request);
std::optional<Result<OwnerAnswer>> serve_owner_answer_request(const FactoryEngine& engine, const ClientMessage& request);

}  // namespace wendro::factory
