#pragma once
// Cards filed from the open issues of a board's repository: one card per issue that has none
// on the board yet, with the issue's text, its own labels and the column its status label names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"

namespace wendro::factory {

struct ListedIssue {
  std::uint64_t number = 0;
  std::string title;
  std::string body;
  std::vector<std::string> labels;
  // How many issues GitHub says it is blocked by and blocks.
  std::uint64_t blocked_by = 0;
  std::uint64_t blocking = 0;
};

struct ImportedCard {
  Uuid card_id;
  std::uint64_t number = 0;
};

struct IssueImport {
  std::vector<ImportedCard> cards;  // in creation order
  std::size_t processed = 0;
  std::size_t imported = 0;
};

// The body up to the factory's own mirror marker (an HTML comment opening "<!-- wendro-mirror").
std::string issue_body_text(std::string_view body);
// "wendro-factory" and every "wendro: ..." label, letter case aside: the factory's own labels.
bool factory_label(std::string_view label);
// The column the first "wendro: {status}" label names; none without one.
std::optional<FactoryColumn> label_column(const std::vector<std::string>& labels);

// Walks the issues from the last to the first (a listing gives the newest first, so the oldest
// is filed first); a card created before a failure stays.
Result<IssueImport> import_issue_cards(const FactoryEngine& engine, const FactoryProject& project, const FactoryProjectBoard& board,
                                       const std::vector<ListedIssue>& issues);

}  // namespace wendro::factory
