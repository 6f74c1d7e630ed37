#pragma once
// The issue of a card that has none, opened at most once whoever asks: the issue sync pass, a
// run's claim step and a hold each come here, and under the card's own lock the card's latest
// copy is read again, so an issue another of them opened a moment ago is taken rather than a
// second one opened. Blocking: call it off the event loop.

#include <cstdint>
#include <optional>
#include <string_view>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/issue_sync/state.hpp"
#include "daemon/forge/github/api/client.hpp"
#include "protocol/factory/enums.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

struct FiledCardIssue {
  std::optional<std::uint64_t> number;  // none: the card takes no issue now (gone, not a task, Issues off)
  bool opened = false;                  // true when this call opened it
};

// The card's issue: the one its latest copy already names, else one opened now with the labels
// of `column` (the card's own column when none) and stored as the card's source.
forge::ForgeResult<FiledCardIssue> file_card_issue(const FactoryEngine& engine, forge::GithubClient& client, IssueSyncState& state,
                                                   std::string_view repo, const Uuid& card_id,
                                                   std::optional<FactoryColumn> column = std::nullopt);

}  // namespace wendro::factory
