#pragma once
// What a goal's finished work comes to: done, a fresh check of its acceptance checks, or a note
// for the owner; the checks normalised before a goal keeps them; and the look-ups of an open
// goal by an id prefix and of an open card by its title.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/factory/board.hpp"
#include "protocol/factory/card.hpp"
#include "util/error.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxAcceptanceChecks = 20;
inline constexpr std::size_t kMaxAcceptanceChars = 300;

inline constexpr std::string_view kVerifyingNote = "verifying the acceptance checks";
inline constexpr std::string_view kCheckYourselfNote = "check the acceptance checks yourself: this project's agents do not run";
inline constexpr std::string_view kChecksFailedMark = "acceptance checks failed";

struct GoalCompletion {
  struct Done {
    bool operator==(const Done&) const = default;
  };
  // Some acceptance check has no result since the goal's last landing.
  struct Verify {
    bool operator==(const Verify&) const = default;
  };
  struct OwnerReview {
    std::string note;
    bool operator==(const OwnerReview&) const = default;
  };
  std::variant<Done, Verify, OwnerReview> v;
  bool operator==(const GoalCompletion&) const = default;
};

// `journal` is the goal's entries, then each part's (the goal journal). Only "verified" entries
// later than the newest "merged" one count: every landing calls for a fresh verification.
GoalCompletion goal_completion(const FactoryCard& goal, const std::vector<FactoryCard>& parts,
                               const std::vector<FactoryCardEntry>& journal);

// Texts on one line, commands trimmed (a blank one dropped); the first refusal otherwise.
Result<std::vector<FactoryAcceptanceCheck>> validate_acceptance_checks(std::vector<FactoryAcceptanceCheck> checks);

// The project's first open top-level card (any column but done) with that title.
std::optional<FactoryCard> find_open_card_by_title(const std::vector<FactoryCard>& cards, const Uuid& project_id,
                                                   std::string_view title);
// The one open goal of the project whose hyphenless id starts with the prefix (more than 3 bytes).
Result<FactoryCard> find_open_goal(const std::vector<FactoryCard>& cards, const Uuid& project_id, std::string_view prefix);

}  // namespace wendro::factory
