#pragma once
// The card's GitHub issue as it reads now, for the run's first brief: when the issue changed
// since the card was made, or the repository's people commented on it, the agent is shown that
// (the card's text stays the task). An issue that cannot be read gives a fixed note instead.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/project.hpp"

namespace wendro::factory {

// The section for a card whose own source is an issue, read with the GitHub account of the
// card's board's issue link (else the forge project's); none for any other card, a folder
// project's card without such a link, an account that is not one of this node's GitHub
// accounts, or an issue that reads as the card was made with no comment of its people.
// `made_from` is the issue text the card was made from. A failed read after the account was
// found is logged (WARN "factory could not read the card's issue; the brief goes without its
// current text") and gives the fixed note; only a store or board lookup fails.
boost::asio::awaitable<Result<std::optional<std::string>>> current_issue_brief(const FactoryEngine& engine, const FactoryItem& item,
                                                                               const FactoryCard& card, const FactoryProject& project,
                                                                               std::string made_from);

}  // namespace wendro::factory
