/*
 * Turns a card into an issue number: lock, reload, reuse the number its source names, or open an
 * issue and store the number as the source. An empty result is no error; errors come from loading,
 * opening or storing.
 */
#include "daemon/factory/issue_sync/claims_card_issue.hpp"

#include <fmt/format.h>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/issue_sync/claims.hpp"

namespace wendro::factory {

forge::ForgeResult<FiledCardIssue> file_card_issue(const FactoryEngine& engine, forge::GithubClient& client, IssueSyncState& state,
                                                   std::string_view repo, const Uuid& card_id, std::optional<FactoryColumn> column) {
  // Taken before the load and held until return, so the next caller for this card reads the source
  // stored below.
  auto held = state.lock_card_issue(card_id);
  auto latest = load_card(engine, card_id);
  if (!latest) return forge::forge_fail(std::move(latest.error()));
  if (!*latest || (*latest)->removed) return FiledCardIssue{};
  FactoryCard card = std::move(**latest);
  if (card.source) {
    if (const auto* issue = std::get_if<FactorySource::Issue>(&card.source->v)) return FiledCardIssue{issue->number, false};
    return FiledCardIssue{};  // a red CI report or a proposal is its own source
  }
  auto opened = open_card_issue(client, state, repo, CardIssue{card.id, card.title, card.body, column.value_or(card.column)});
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Success may also hold IssueOpenSkipped; the card then gets no source, so a later call can try
  // again.
  const auto* number = std::get_if<std::uint64_t>(&*opened);
  if (!number) return FiledCardIssue{};
  card.source = FactorySource{FactorySource::Issue{*number}};
  // The issue exists by now, so the error names its number.
  if (auto stored = store_card(engine, std::move(card)); !stored)
    return forge::forge_fail(std::move(stored.error()).context(fmt::format("issue #{} was opened but the card did not keep it", *number)));
  return FiledCardIssue{*number, true};
}

}  // namespace wendro::factory
