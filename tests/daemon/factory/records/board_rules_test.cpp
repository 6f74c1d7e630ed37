// The board's pure rules: rank keys, taking a card, the hand-move decision row by row, the card
// a run's progress shows, proposals and card images.

#include <string>

#include <gtest/gtest.h>

#include "daemon/factory/cards/board_rules.hpp"

namespace wendro::factory {
namespace {

// Folds a key or an error message into one string, so that a table row can expect either.
std::string text_of(const Result<std::string>& r) { return r ? *r : r.error().to_string(); }

// A new key must sort after the previous one as plain text, where digits come before letters.
TEST(RankKeys, After) {
  struct Case {
    std::optional<std::string> previous;
    std::string want;
  };
  const std::string out_of_room = "the column ran out of room after its last card; move a card up first";
  // The last character goes up by one: i to j, 9 to a. A trailing z can't, so it is dropped and
  // the one before it goes up: yz to z, az to b. When every character is z, an i is added instead.
  // Keys ending in 0 are refused, because no key of digits and lower-case letters fits between a
  // and a0. The longest key has 128 characters, so 127 z's still take the i and 128 do not.
  const Case cases[] = {
      {std::nullopt, "i"},
      {"i", "j"},
      {"z", "zi"},
      {"zz", "zzi"},
      {"9", "a"},
      {"yz", "z"},
      {"az", "b"},
      {"zz3", "zz4"},
      {"", "'' is not a card rank"},
      {"a0", "'a0' is not a card rank"},
      {"A", "'A' is not a card rank"},
      {std::string(129, 'a'), "'" + std::string(129, 'a') + "' is not a card rank"},
      {std::string(128, 'z'), out_of_room},
      {std::string(127, 'z'), std::string(127, 'z') + "i"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> prev;
    // The view only points into the table row, which outlives the call.
    if (c.previous) prev = *c.previous;
    EXPECT_EQ(text_of(rank_after(prev)), c.want) << c.previous.value_or("(none)");
  }
  EXPECT_TRUE(is_rank("a"));
  EXPECT_FALSE(is_rank("a-"));
}

// Sets just the id and the column. Each test adds the one hold, claim or flag it is about.
FactoryCard card_in(FactoryColumn column) {
  FactoryCard card;
  card.id = Uuid::v4();
  card.column = column;
  return card;
}

TEST(TakingACard, Rules) {
  const FactoryHolder me{FactoryHolder::Agent{Uuid::v4()}};
  // The id is fixed because the refusal below spells it out.
  const FactoryHolder other{FactoryHolder::Session{Uuid::parse("00000000-0000-0000-0000-00000000000a").value()}};
  // An entry without a value is a waited card whose title is unknown here. The refusal describes
  // it in words instead of quoting a title.
  const std::vector<WaitedCard> two{std::string("Schema"), std::nullopt};

  // Turns the result into one string: the refusal, or the column the card goes to.
  auto take = [&](const FactoryCard& card, const FactoryHolder& who, bool takeover,
                  const std::vector<WaitedCard>& waits) -> std::string {
    auto r = check_take(card, who, takeover, waits);
    if (!r) return r.error().to_string();
    return *r == FactoryColumn::InProgress ? "in_progress" : *r == FactoryColumn::Review ? "review" : "other";
  };
  FactoryCard review = card_in(FactoryColumn::Review);
  // A card taken from Review stays there, while one taken from Ready moves to In Progress.
  EXPECT_EQ(take(review, me, false, {}), "review");
  FactoryCard ready = card_in(FactoryColumn::Ready);
  EXPECT_EQ(take(ready, me, false, {}), "in_progress");
  EXPECT_EQ(take(ready, me, false, two),
            "this card waits on \"Schema\", a card this node does not know; finish them first or remove them from Waits on");
  // With one waited card the message changes to the singular, "it" for "them".
  EXPECT_EQ(take(ready, me, false, {std::string("A")}),
            "this card waits on \"A\"; finish it first or remove it from Waits on");
  ready.hold = FactoryHold{me, Uuid::v4(), Timestamp{}, std::nullopt, std::nullopt};
  EXPECT_EQ(take(ready, me, false, two), "in_progress");  // a held card is not checked again
  // The holder is now somebody else and the waits are empty, so only the holder rule can refuse.
  ready.hold->holder = other;
  EXPECT_EQ(take(ready, me, false, {}),
            "terminal session 00000000-0000-0000-0000-00000000000a already holds this card; ask the owner to release it");
  EXPECT_EQ(take(ready, me, true, {}), "in_progress");  // a takeover passes the holder rule
  // The refusals are stacked on one card, each new one hiding the last: deleted comes before a
  // running factory run, and that before done. Takeover is on throughout and gets past none of
  // them.
  FactoryCard done = card_in(FactoryColumn::Done);
  EXPECT_EQ(take(done, me, true, {}), "the card is done; move it to Ready to work on it again");
  done.claimed_by = Uuid::v4();
  EXPECT_EQ(take(done, me, true, {}), "a factory run is working this card; stop the run before taking it");
  done.removed = true;
  EXPECT_EQ(take(done, me, true, {}), "the card was deleted");
  EXPECT_EQ(author_label(FactoryHolder{FactoryHolder::Owner{}}), "the owner");
}

TEST(CardMoves, DecisionTable) {
  using C = FactoryColumn;
  using S = FactoryState;
  using M = CardMove;
  const std::optional<RunSummary> none;
  // The arguments come in a different order from the RunSummary fields: state first here, last
  // there. The two flags are both bool, so swapping them would still compile.
  auto run = [](S state, bool pull = false, bool approved = false) {
    return std::optional<RunSummary>(RunSummary{approved, pull, state});
  };
  struct Case {
    C from, to;
    std::optional<RunSummary> run;
    bool folder;
    // Either the move that is allowed or the exact text of the refusal.
    std::variant<M, const char*> want;
  };
  const char* kReview = "a card reaches Review on its own when its run needs you";
  // A move within one column only reorders, even with a live run. From Review to Ready, a run is
  // sent back if it has the pull flag, or if it is a folder run in ReviewWait; otherwise the move
  // stops it. Review to Done merges only in ReviewWait with the pull flag and no approval yet.
  // Without a run, most columns are a plain move, but In Progress starts one.
  const Case cases[] = {
      {C::Ready, C::Ready, run(S::Coding), false, M::Reorder},
      {C::Ready, C::Backlog, none, false, M::Move},
      {C::Review, C::Ready, run(S::ReviewWait, true), false, M::SendBack},
      {C::Review, C::Ready, run(S::WaitingOwner, true), false, M::SendBack},
      {C::Review, C::Ready, run(S::ReviewWait), true, M::SendBack},  // a folder run without a note
      {C::Review, C::Ready, run(S::WaitingOwner), true, M::Stop},
      {C::Review, C::Ready, run(S::ReviewWait), false, M::Stop},
      {C::Review, C::Backlog, run(S::ReviewWait, true), false, M::Stop},
      {C::InProgress, C::Ready, run(S::Coding), false, M::Stop},
      {C::Done, C::InProgress, none, false, "move a done card to Ready to work on it again"},
      {C::Ready, C::InProgress, none, false, M::Start},
      {C::Review, C::InProgress, run(S::PlanReview), false, M::ApprovePlan},
      {C::InProgress, C::InProgress, run(S::PlanReview), false, M::Reorder},
      {C::Blocked, C::InProgress, run(S::Coding), false, "the card already has a run"},
      {C::Ready, C::Review, none, false, kReview},
      {C::InProgress, C::Review, run(S::Coding), false, kReview},
      {C::Ready, C::Done, none, false, M::Move},
      {C::Review, C::Done, run(S::ReviewWait, true), false, M::Merge},
      {C::Review, C::Done, run(S::ReviewWait, true, true), false, "the merge is already approved"},
      {C::Review, C::Done, run(S::WaitingOwner), false, M::Stop},
      {C::Review, C::Done, run(S::PlanReview), false, M::Stop},
      {C::InProgress, C::Done, run(S::Coding), false, "only a change ready to merge can move to Done; stop the run first"},
      {C::Ready, C::Blocked, none, false, M::Move},
      {C::InProgress, C::Blocked, run(S::Coding), false, M::Stop},
  };
  for (const Case& c : cases) {
    auto r = plan_column_move(c.from, c.to, c.run, c.folder);
    const std::variant<M, const char*> got = r ? std::variant<M, const char*>(*r) : nullptr;
    if (std::holds_alternative<M>(c.want)) {
      // Stops the test on a refusal, since the next line reads the value.
      ASSERT_TRUE(r) << r.error().to_string();
      // The columns are printed as numbers, enough to find the failing row.
      EXPECT_EQ(*r, std::get<M>(c.want)) << static_cast<int>(c.from) << "->" << static_cast<int>(c.to);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), std::get<const char*>(c.want));
    }
    (void)got;
  }
  // A merged run counts as no run.
  FactoryItem merged;
  // The summary of a merged run is empty, so the card can be moved as freely as one that never
  // ran.
  merged.state = S::Merged;
  EXPECT_EQ(run_summary(&merged), std::nullopt);
  FactoryCard proposal = card_in(C::Backlog);
  // An empty proposal is enough to mark the card as one. The target column then decides, and Ready
  // and Done get opposite answers.
  proposal.proposal = FactoryProjectProposal{};
  EXPECT_FALSE(refuse_proposal_run(proposal, C::Ready));
  EXPECT_TRUE(refuse_proposal_run(proposal, C::Done));
}

TEST(CardAfterRun, FollowsTheRun) {
  const Uuid node = Uuid::v4();
  FactoryItem run;
  run.id = Uuid::v4();
  FactoryCard card = card_in(FactoryColumn::InProgress);
  // The card follows the run only while both links hold, this run id and the claim by this node.
  // The checks after the table break them one at a time.
  card.run_id = run.id;
  card.claimed_by = node;

  struct Case {
    FactoryState state;
    bool approved;
    std::optional<std::string> detail;
    FactoryColumn column;
    std::optional<std::string> note;
    bool claimed;
  };
  // The run's detail becomes the note, and a missing or blank one gives way to a fixed sentence.
  // An approved review goes back to In Progress and shows no note, so the "x" is dropped. Merged,
  // Abandoned and Failed end the run and release the claim.
  const Case cases[] = {
      {FactoryState::WaitingOwner, false, std::nullopt, FactoryColumn::Review, "The run waits on you.", true},
      {FactoryState::WaitingOwner, false, std::string("  "), FactoryColumn::Review, "The run waits on you.", true},
      {FactoryState::PlanReview, false, std::string("see plan"), FactoryColumn::Review, "see plan", true},
      {FactoryState::ReviewWait, false, std::nullopt, FactoryColumn::Review, "Ready for your review.", true},
      {FactoryState::ReviewWait, true, std::string("x"), FactoryColumn::InProgress, std::nullopt, true},
      {FactoryState::Merged, false, std::nullopt, FactoryColumn::Done, std::nullopt, false},
      {FactoryState::Abandoned, false, std::nullopt, FactoryColumn::Blocked, "The run was stopped.", false},
      {FactoryState::Failed, false, std::nullopt, FactoryColumn::Blocked, "The run failed.", false},
  };
  card.note = "stale";  // every case below changes the card
  for (const Case& c : cases) {
    run.state = c.state;
    run.detail = c.detail;
    // Only the presence of the time matters, so an empty timestamp will do.
    run.approved_at = c.approved ? std::optional<Timestamp>(Timestamp{}) : std::nullopt;
    // Each row starts from the same card, because the changed card comes back as a new value.
    auto out = card_after_run(card, run, node);
    ASSERT_TRUE(out) << static_cast<int>(c.state);
    EXPECT_EQ(out->column, c.column);
    EXPECT_EQ(out->note, c.note);
    EXPECT_EQ(out->claimed_by.has_value(), c.claimed);
  }
  // The stale note has to go first: left in place it would count as a difference, and the call
  // would return a changed card.
  card.note.reset();
  run.state = FactoryState::Coding;
  run.approved_at.reset();
  EXPECT_EQ(card_after_run(card, run, node), std::nullopt);  // already as the run shows it
  EXPECT_EQ(card_after_run(card, run, Uuid::v4()), std::nullopt);  // claimed by another node
  FactoryCard other = card;
  other.run_id = Uuid::v4();
  EXPECT_EQ(card_after_run(other, run, node), std::nullopt);

  std::vector<FactoryItem> runs{run};
  // Compares with the item's default card id, so the line holds whatever that default is.
  EXPECT_TRUE(card_has_live_run(runs, card.id) == (run.card_id == card.id));
  runs[0].card_id = card.id;
  EXPECT_TRUE(card_has_live_run(runs, card.id));
  // A run that waits on the owner is not live here, although it has not ended.
  runs[0].state = FactoryState::WaitingOwner;
  EXPECT_FALSE(card_has_live_run(runs, card.id));
}

TEST(CardImages, Table) {
  // The ending is matched without regard to case.
  EXPECT_TRUE(check_card_image("Shot.PNG", 10));
  EXPECT_TRUE(check_card_image("a.webp", 1));
  // Only the last ending counts, so a .txt after .png is refused, as is a name without any.
  for (const char* name : {"shot.png.txt", "shot", "shot.svg"})
    EXPECT_EQ(check_card_image(name, 10).error().to_string(), "only PNG, JPEG, GIF and WebP images can be added to a card");
  EXPECT_EQ(check_card_image("a.gif", 0).error().to_string(), "the image is empty");
}

}  // namespace
}  // namespace wendro::factory

namespace wendro::factory {
namespace {

TEST(CardLookups, DispatchShortIdsAndLabels) {
  const Uuid project = Uuid::v4();
  FactoryCard done, removed, ready;
  done.id = Uuid::v4(), done.column = FactoryColumn::Done;
  removed.id = Uuid::v4(), removed.removed = true;
  ready.id = Uuid::v4(), ready.project_id = project, ready.column = FactoryColumn::Ready;
  // The map below holds pointers, so the summaries need names and must outlive it.
  const CardSummary done_summary = summarize_card(done), removed_summary = summarize_card(removed);
  const std::unordered_map<Uuid, const CardSummary*> cards{{done.id, &done_summary}, {removed.id, &removed_summary}};
  // A deleted card settles a dependency just as a done one does.
  ready.depends_on = {done.id, removed.id};
  EXPECT_TRUE(card_ready_for_dispatch(project, {}, cards, summarize_card(ready)));
  // The same card is turned down once its own id is in the set passed as the second argument.
  EXPECT_FALSE(card_ready_for_dispatch(project, {ready.id}, cards, summarize_card(ready)));
  ready.depends_on.push_back(Uuid::v4());  // unknown here: not settled
  EXPECT_FALSE(card_ready_for_dispatch(project, {}, cards, summarize_card(ready)));
  // From here one obstacle is tested at a time: the unknown dependency is cleared before the claim
  // is set, and the claim before the hold.
  ready.depends_on.clear();
  ready.claimed_by = Uuid::v4();
  EXPECT_FALSE(card_ready_for_dispatch(project, {}, cards, summarize_card(ready)));
  ready.claimed_by.reset();
  ready.hold = FactoryHold{};
  EXPECT_FALSE(card_ready_for_dispatch(project, {}, cards, summarize_card(ready)));

  FactoryCard open;
  open.id = *Uuid::parse("abcd1234-0000-4000-8000-000000000000");
  open.project_id = project;
  // Four characters are the shortest prefix that matches, so "abc" fails below. A longer one may
  // run across the dash, and upper case does not match.
  EXPECT_TRUE(card_matches_short_id(project, "abcd", open));
  EXPECT_TRUE(card_matches_short_id(project, "abcd1234-00", open));
  EXPECT_FALSE(card_matches_short_id(project, "ABCD", open));
  EXPECT_FALSE(card_matches_short_id(project, "abc", open));
  // This label alone takes the card out of the lookup; the id and project still match.
  open.labels = {"owner-step"};
  EXPECT_FALSE(card_matches_short_id(project, "abcd", open));

  // The label is in both lists, and the first one wins. Case is ignored in both.
  EXPECT_TRUE(keep_issue_label({"Bug"}, {"bug"}, "BUG"));
  EXPECT_FALSE(keep_issue_label({}, {"wontfix"}, "WontFix"));
  // A label that neither list names is kept.
  EXPECT_TRUE(keep_issue_label({}, {"wontfix"}, "feature"));
}

}  // namespace
}  // namespace wendro::factory
