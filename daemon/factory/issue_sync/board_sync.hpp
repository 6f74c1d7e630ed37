#pragma once
// Boards linked to a GitHub repository's issues kept in step with its open issues: labelled
// issues imported as cards when the link asks, the issues' labels copied onto their cards, and
// the cards of issues that closed moved to Done. Each board at most every 600 s; everything
// here blocks (the forge sync runs it on the blocking pool).

#include <string_view>
#include <vector>

#include "daemon/factory/cards/issue_cards.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"

namespace wendro::factory {

inline constexpr std::string_view kClosedIssueNote = "Issue #{} was closed on GitHub.";

// Copies each issue's labels (the factory's own left out) onto its card on the board: labels a
// person put on the card stay, labels the issue lost go, and an issue label a person took off
// the card stays off. Claimed, removed and other boards' cards are left alone. The error of the
// first card that could not be stored.
Result<void> take_issue_labels(const FactoryEngine& engine, const FactoryProjectBoard& board, const std::vector<ListedIssue>& issues,
                               const std::vector<FactoryCard>& cards);

// One linked board: import, labels, then (unless the listing was cut short) closed issues.
Result<void> sync_board(const FactoryEngine& engine, const FactoryProject& project, const FactoryProjectBoard& board);

// Every linked board whose GitHub account this node hosts; failures are logged.
void sync_boards(const FactoryEngine& engine);

}  // namespace wendro::factory
