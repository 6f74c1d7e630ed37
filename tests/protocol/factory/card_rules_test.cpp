// Rules over cards and journals: the last verdict of each check, when a removed card's journal
// may go, and a board's cards by issue number.

#include <gtest/gtest.h>

#include <vector>

#include <fmt/format.h>

#include "protocol/factory/card_rules.hpp"

namespace wendro {
namespace {

// Builds small journals and card lists from numbered ids and checks which entries the rules pick.
// id pads its number to twelve digits, so id(7) ends in 000000000007, and equal numbers always
// give equal ids. Cards and checks use small numbers, journal entries start at 100 and boards at
// 900, which keeps the groups apart. The board index points into the vector it was given, so that
// vector has to outlive it.
Uuid id(int n) { return *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)); }

// The entry number is offset by 100: entry 1 gets id(101), which is how the test tells the chosen
// entry from the others.
FactoryCardEntry verified(int check, std::optional<bool> passed, std::int64_t at, int entry) {
  FactoryCardEntry e;
  e.id = id(100 + entry);
  e.kind = FactoryEntryKind::Verified;
  e.check_id = id(check);
  e.passed = passed;
  e.at = Timestamp(at, 0);
  return e;
}

TEST(CardRules, LatestVerificationPerCheck) {
  std::vector<FactoryCardEntry> journal = {
      verified(1, false, 10, 0),
      verified(1, true, 20, 1),
      verified(1, false, 20, 2),         // same time: the earlier entry stays
      verified(1, std::nullopt, 30, 3),  // no verdict: ignored though newest
      verified(2, true, 5, 4),
      verified(2, false, 4, 5),  // older
  };
  // Passing and recent, so check 3 would show up in the result if the entry kind were not looked
  // at.
  FactoryCardEntry comment = verified(3, true, 50, 6);
  comment.kind = FactoryEntryKind::Comment;
  journal.push_back(comment);
  FactoryCardEntry no_check = verified(4, true, 50, 7);
  // Without a check id there is nothing to file the verdict under, so the entry is skipped.
  no_check.check_id.reset();
  journal.push_back(no_check);

  auto latest = latest_check_verifications(journal);
  ASSERT_EQ(latest.size(), 2u);
  // For check 1, the pass at 20 replaces the failure at 10, the second entry at 20 does not
  // displace it, and the one at 30 has no verdict.
  EXPECT_EQ(latest.at(id(1))->id, id(101));
  EXPECT_EQ(latest.at(id(1))->passed, true);
  // Time decides, not position: the entry at 5 beats the one at 4 that follows it in the journal.
  EXPECT_EQ(latest.at(id(2))->id, id(104));
  EXPECT_TRUE(latest_check_verifications({}).empty());
}

TEST(CardRules, ARemovedCardsJournalGoesAfterNinetyDays) {
  // The nonzero second argument lets the cases below miss the limit by less than a second. Ninety
  // days are 7,776,000 seconds, counted from updated_at.
  const Timestamp updated(1'700'000'000, 500);
  const std::int64_t day = 86'400;
  FactoryCard card;
  card.removed = true;
  card.updated_at = updated;
  EXPECT_TRUE(card_history_prunable(card, Timestamp(updated.seconds() + 90 * day, 500)));  // exactly 90 days
  EXPECT_FALSE(card_history_prunable(card, Timestamp(updated.seconds() + 90 * day, 499)));
  EXPECT_FALSE(card_history_prunable(card, Timestamp(updated.seconds() + 90 * day - 3600, 500)));
  card.removed = false;
  // Age does not matter while the card is still on the board.
  EXPECT_FALSE(card_history_prunable(card, Timestamp(updated.seconds() + 9000 * day, 0)));
}

FactoryCard card_of(int n, const Uuid& board, std::optional<FactorySource> source, bool removed = false) {
  FactoryCard c;
  c.id = id(n);
  c.board_id = board;
  c.source = std::move(source);
  c.removed = removed;
  return c;
}

FactorySource issue(std::uint64_t number) { return FactorySource{FactorySource::Issue{number}}; }

TEST(CardRules, BoardCardsByIssueNumber) {
  FactoryProjectBoard board;
  board.id = id(900);
  const Uuid other = id(901);
  std::vector<FactoryCard> cards = {
      card_of(1, board.id, issue(7)),
      card_of(2, other, issue(8)),
      card_of(3, board.id, issue(7)),  // later: replaces card 1
      card_of(4, board.id, issue(9), true),
      card_of(5, board.id, FactorySource{FactorySource::Task{"t", "b"}}),
      card_of(6, board.id, std::nullopt),
      card_of(7, other, issue(7)),  // another board's issue 7 does not displace card 3
  };
  // Cards 2 and 7 are on another board, card 4 is removed, card 5 comes from a task and card 6 has
  // no source. That leaves cards 1 and 3, which share issue 7.
  auto index = index_board_issue_cards(cards, board);
  ASSERT_EQ(index.size(), 1u);
  // Comparing addresses shows that the index refers to the caller's element and not to a copy.
  EXPECT_EQ(index.at(7), &cards[2]);
  EXPECT_TRUE(index_board_issue_cards({}, board).empty());
  EXPECT_TRUE(index_board_issue_cards({card_of(1, board.id, issue(1), true)}, board).empty());
}

}  // namespace
}  // namespace wendro
