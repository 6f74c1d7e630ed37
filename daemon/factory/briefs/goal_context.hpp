#pragma once
// The context a run on one part of a goal gets: the goal, its acceptance checks, what the goal's
// other runs found and which other parts exist, and a digest of the project's other work; and
// the one-line outcome a finished card keeps as its summary.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "protocol/factory/board.hpp"
#include "protocol/factory/card.hpp"

namespace wendro::factory {

// A step only the owner does: a card labelled exactly "owner-step".
bool is_owner_step(const FactoryCard& card);
// The goal's parts that are not removed, oldest first (ties by id).
std::vector<FactoryCard> goal_parts(const FactoryCard& goal, const std::vector<FactoryCard>& cards);
// The highest tier of the goal and its parts that are not removed; none when none has one.
std::optional<FactoryTier> goal_tier(const FactoryCard& goal, const std::vector<FactoryCard>& parts);

// The latest `n` "finding" entries of a goal's journal, oldest first.
std::vector<FactoryCardEntry> latest_goal_findings(const std::vector<FactoryCardEntry>& journal, std::size_t n);
// The distinct file lines of the journal's "files" entries, in the order first seen.
std::vector<std::string> goal_files(const std::vector<FactoryCardEntry>& journal);

// The goal section of a brief for `card`, which is the goal itself or one of its parts; none
// when it would say nothing.
std::optional<std::string> goal_brief_section(const FactoryCard& card, const FactoryCard& goal,
                                              const std::vector<FactoryCard>& parts,
                                              const std::vector<FactoryCardEntry>& journal);

// Open goals and recently finished work of the project other than `leave_out`; finished work
// that names one of `files` first. None when there is neither.
std::optional<std::string> project_digest(const Uuid& project_id, const std::vector<FactoryCard>& cards,
                                          const Uuid& leave_out, const std::vector<std::string>& files);

// The title, the parts, the latest findings and the files, in at most 600 characters and "...".
std::string card_outcome_summary(const FactoryCard& card, const std::vector<FactoryCard>& parts,
                                 const std::vector<FactoryCardEntry>& journal);

}  // namespace wendro::factory
