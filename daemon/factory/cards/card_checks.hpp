#pragma once
// The limits a card meets before it is saved, the checks of a card's model, run-as account and
// source, and the texts that name a run's delivery and fill its pull request's description.

#include <optional>
#include <string>
#include <string_view>

#include "protocol/factory/card.hpp"
#include "protocol/factory/item.hpp"
#include "util/error.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxCardTitleChars = 200;
inline constexpr std::size_t kMaxCardBodyBytes = 65536;
inline constexpr std::size_t kMaxCardLabels = 20;
inline constexpr std::size_t kMaxCardLabelChars = 50;
inline constexpr std::size_t kMaxCardDependencies = 50;
inline constexpr std::size_t kMaxCardStages = 19;
inline constexpr std::size_t kMaxCardModelChars = 120;

// Title, body, labels, recipe, dependencies, parent and stage modes, in that order.
Result<void> validate_factory_card(const FactoryCard& card);

// A card's proposal of a new project: an owner/name repository, at most 30 proposed cards, each
// titled and waiting only on cards before it.
inline constexpr std::size_t kMaxProposedCards = 30;
Result<void> validate_project_proposal(const FactoryProjectProposal& proposal);

// The model a card change sets: a blank text clears it (none); else the trimmed text, on one
// line. A change that does not mention the model does not call this.
Result<std::optional<std::string>> check_card_model(const std::string& model);

// None for no account; a folder project's cards run as the project's own account.
Result<std::optional<std::string>> check_card_run_as_user(const std::optional<std::string>& user, bool folder_project);

Result<void> check_card_source(const std::optional<FactorySource>& source, bool folder_project, bool board_linked);

// "needs setup: {reason}".
std::string needs_setup_status(std::string_view reason);

// "pull request #{n}", else "branch `{branch}`".
Result<std::string> delivery_reference(const FactoryItem& item);
Result<std::string> item_branch(const FactoryItem& item);

// "\nEvidence: 2 screenshots and 1 recording of this change ...", or none without evidence.
std::optional<std::string> evidence_line(const FactoryItem& item);
std::string pull_request_body(const FactoryItem& item);

// What an agent (a request made with a session credential) may do to a card: file a plain
// Backlog proposal, or change a stored card's title, brief, labels and acceptance checks while
// its owner-held settings stay as they are. `stored` is the card as stored, none for a new
// card, or the error text of a look-up that failed; `scope_refusal` is the authorization
// gate's own refusal of the agent's scope, when it has one.
struct StoredCardLookup {
  const FactoryCard* card = nullptr;
  std::optional<std::string> error;
};
std::optional<std::string> card_edit_refusal(std::string_view request, const StoredCardLookup& stored,
                                             const FactoryCard& card, const std::optional<std::string>& scope_refusal);

// The output without terminal escapes, trimmed, its last 2,000 characters.
std::string clean_output_tail(std::string_view output);

}  // namespace wendro::factory
