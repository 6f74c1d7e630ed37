#pragma once
// The card journal: entries are written once and never change. Every writer goes through
// `record_card_entries` (one time stamp per call, texts cut to 4,000 characters, each stored
// entry announced to the clients); a failed entry is logged and never fails the change that
// wanted it. Comments, the owner's answers to a run and the owner's check verdicts are here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/node/client_identity.hpp"
#include "util/log/log.hpp"

namespace wendro::factory {

inline constexpr std::string_view kGoalsFlag = "factory.goals";
inline constexpr std::size_t kMaxEntryChars = 4000;

// The journal is on: "factory.card_journal". Goals need both it and "factory.goals".
bool card_journal_enabled(const FactoryEngine& engine);
bool goals_enabled(const FactoryEngine& engine);

const log::Log& journal_log();

// What a writer hands in; the entry gets its id, card, project and time when recorded.
struct CardEntryRequest {
  FactoryEntryKind kind{};
  FactoryEntryAuthor author;
  std::string text;
  std::optional<FactoryColumn> column;
  std::optional<Uuid> run_id;
  std::optional<Uuid> check_id;
  std::optional<bool> passed;
  std::optional<ClientIdentity> person;
};

// The text trimmed; over `limit` characters, its first `limit` and
// "\n[... {n} more characters left out]".
std::string cut_chars(std::string_view text, std::size_t limit);

// Stores one entry (an id already stored is kept as it was) and announces it to the clients.
Result<void> add_card_entry(const FactoryEngine& engine, const FactoryCardEntry& entry);

// Nothing while the journal is off; each failed entry is logged and the others still written.
void record_card_entries(const FactoryEngine& engine, const FactoryCard& card, const std::vector<CardEntryRequest>& requests);

// The author a request's `by` names: that session, that agent, or the owner.
FactoryEntryAuthor entry_author(const FactoryHolder& by);

// Each text an "answer" entry by the owner on the run's card.
void record_owner_answers(const FactoryEngine& engine, const FactoryItem& run, const std::vector<std::string>& texts,
                          const std::optional<ClientIdentity>& person);

Result<std::string> add_card_comment(const FactoryEngine& engine, const Uuid& card_id, std::string_view text,
                                     const FactoryEntryAuthor& author, const std::optional<ClientIdentity>& person);

// The owner's verdict on one acceptance check of a goal: a "verified" entry.
Result<std::string> set_check_result(const FactoryEngine& engine, const Uuid& card_id, const Uuid& check_id, bool passed,
                                     std::string_view note, const std::optional<ClientIdentity>& person);

}  // namespace wendro::factory
