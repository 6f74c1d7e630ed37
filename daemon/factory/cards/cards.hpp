#pragma once
// The one write path of factory cards: `update_card` keeps what a caller must not change,
// stamps a strictly increasing update time, stores the card, writes its journal entries (while
// the card journal flag is on) and wakes the factory. `create_card` and `set_card_rank` are
// built on it; `next_column_rank` gives the key after a column's last card.

#include <optional>
#include <string>
#include <vector>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/node/client_identity.hpp"

namespace wendro::factory {

inline constexpr std::string_view kCardJournalFlag = "factory.card_journal";

// A version stamp strictly later than `previous`: now, or 1 ms after it while the clock has not
// passed it.
Timestamp next_stamp_after(std::optional<Timestamp> previous);

Result<FactoryCard> update_card(const FactoryEngine& engine, FactoryCard card, bool keep_hold, bool keep_checklist,
                                const std::optional<ClientIdentity>& author);

struct NewCard {
  std::string title;
  std::string body;
  std::vector<std::string> labels;
  std::vector<Uuid> depends_on;
  std::optional<std::string> recipe;
  std::optional<std::string> run_as_user;
  std::optional<FactoryAgentChoice> agent;
  FactoryCardAuthor author;
  std::optional<FactorySource> source;
  Uuid project_id;
  Uuid board_id;
  std::optional<Uuid> parent_id;
  FactoryColumn column{};
};
Result<FactoryCard> create_card(const FactoryEngine& engine, NewCard card);

// `update_card` keeping the stored hold and checklist, with no author: the engine's own writes.
Result<FactoryCard> store_card(const FactoryEngine& engine, FactoryCard card);
// The stored card to `column` with `note`, its claim let go ("no factory card {id}" when none).
Result<void> move_card(const FactoryEngine& engine, const Uuid& card_id, FactoryColumn column, std::optional<std::string> note);

Result<void> set_card_rank(const FactoryEngine& engine, const Uuid& card_id, const std::string& rank,
                           const std::optional<ClientIdentity>& author);

// The rank after the last live card of the board's column ("i" for an empty column).
Result<std::string> next_column_rank(const FactoryEngine& engine, const Uuid& board_id, FactoryColumn column);

// The first `max_chars` characters of a trimmed title; a body cut to `max_bytes` at a
// character boundary.
std::string cut_title(std::string_view title, std::size_t max_chars);
std::string cut_body(std::string body, std::size_t max_bytes);

}  // namespace wendro::factory
