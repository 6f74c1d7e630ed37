#pragma once
// The rules every place that orders, takes or moves a card applies, as functions over records
// that store nothing: rank keys, taking a card, what a hand move means for the card's run, the
// card a run's progress shows, and the images a card may carry.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <unordered_map>
#include <unordered_set>

#include "daemon/factory/engine/card_summary.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/item.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

// --- Rank keys: 1 to 128 of 0-9a-z, not ending in "0", compared as bytes.
inline constexpr std::size_t kMaxRankChars = 128;
bool is_rank(std::string_view key);
// The key after `previous` ("i" for an empty column).
Result<std::string> rank_after(std::optional<std::string_view> previous);

// --- Runs.
// Not merged, failed or abandoned.
bool is_live_run(FactoryState state);
// The card has a run in a state other than merged, waiting_owner, failed and abandoned.
bool card_has_live_run(const std::vector<FactoryItem>& runs, const Uuid& card_id);

// --- Taking a card outside the factory.
std::string author_label(const FactoryHolder& holder);
// An unfinished card the card waits on: its title, or none when this node does not know it.
using WaitedCard = std::optional<std::string>;
// Each card as a message names it: its title in double quotes, or "a card this node does not know".
std::vector<std::string> card_reference_texts(const std::vector<WaitedCard>& cards);
std::string waits_on_message(const std::vector<WaitedCard>& unfinished);
// The column the card stands in once taken, or the refusal.
Result<FactoryColumn> check_take(const FactoryCard& card, const FactoryHolder& asker, bool takeover,
                                 const std::vector<WaitedCard>& unfinished);

// --- Hand moves.
// What a move needs of the card's run; absent when there is none or it is no longer live.
struct RunSummary {
  bool approved = false;
  bool has_pull_request = false;
  FactoryState state{};
};
std::optional<RunSummary> run_summary(const FactoryItem* run);

enum class CardMove : std::uint8_t { Reorder, Move, Start, Stop, Merge, SendBack, ApprovePlan };
// One table for every hand move; a folder project sends a `review_wait` run back without a
// pull request (its owner's note then goes to the agent, or the refusal says to add one).
Result<CardMove> plan_column_move(FactoryColumn from, FactoryColumn to, const std::optional<RunSummary>& run,
                                    bool folder_project);
// A project proposal is approved, not run.
Result<void> refuse_proposal_run(const FactoryCard& card, FactoryColumn to);

// --- A run's progress on its card.
std::string_view default_run_note(FactoryState state);
// The card with its column, claim and note following the run, or none when nothing changes.
std::optional<FactoryCard> card_after_run(const FactoryCard& card, const FactoryItem& run, const Uuid& claim_id);

// --- Dispatch and lookups.
// A live Ready card of the project, unclaimed and unheld, not skipped, whose every dependency is
// done or removed (a dependency this node does not know is not).
bool card_ready_for_dispatch(const Uuid& project_id, const std::unordered_set<Uuid>& skip,
                             const std::unordered_map<Uuid, const CardSummary*>& cards, const CardSummary& card);
// An open top-level card (no owner step) whose id, as 32 hex digits, begins with the short id
// without its hyphens; a short id under 4 bytes never matches.
bool card_matches_short_id(const Uuid& project_id, std::string_view short_id, const FactoryCard& card);
// Whether a card keeps one of its issue's labels: preferred ones always, excluded ones never.
bool keep_issue_label(const std::vector<std::string>& preferred, const std::vector<std::string>& excluded,
                      std::string_view label);

// --- Card images: PNG, JPEG, GIF or WebP, not empty.
Result<void> check_card_image(std::string_view file_name, std::uint64_t bytes);

}  // namespace wendro::factory
