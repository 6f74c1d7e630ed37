#pragma once
// The cards of a board's issues linked to the issues they wait on, right after an import: from
// the dependency phrases in the cards' bodies ("depends on #12", "blocked by <issue address>")
// and from GitHub's own issue dependencies of the new issues. A link that would close a cycle,
// or grow a card past 50 dependencies, is left out; nothing here fails the import.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/factory/cards/issue_cards.hpp"
#include "daemon/factory/engine/engine.hpp"

namespace wendro::factory {

// The distinct issue numbers (above 0, in the order first found) a card's text says it waits
// on, references to issues of `repo` ("owner/name") only; letter case aside.
std::vector<std::uint64_t> card_text_dependencies(std::string_view text, std::string_view repo);

// The numbers of `repo`'s issues that GitHub lists as the issue's dependencies of `kind`
// ("blocked_by" or "blocking"), read through a GitHub account (blocking).
using IssueDependencyReader = std::function<Result<std::vector<std::uint64_t>>(
    const Uuid& account_id, const std::string& repo, std::uint64_t number, std::string_view kind)>;

// Links the board's issue cards after `filed` were created from `listed` (the import's kept
// issues, in listed order). Failures are logged, never returned.
void link_imported_cards(const FactoryEngine& engine, const FactoryProjectBoard& board, const std::vector<ImportedCard>& filed,
                            const std::vector<ListedIssue>& listed, const IssueDependencyReader& read_dependencies);

}  // namespace wendro::factory
