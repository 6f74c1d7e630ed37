// The dispatcher: the weighted share of free places, the projects that get none, the node's
// run capacity, and a project whose rules do not load.

#include "daemon/factory/runs/dispatch.hpp"

#include "daemon/db/factory/factory_items.hpp"
#include "daemon/factory/engine/tick.hpp"
#include "daemon/factory/internal_state.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "util/log/capture.hpp"

namespace wendro::factory {
namespace {

using testing::EngineFixture;

// An id whose last two bytes say `n`.
Uuid id_of(std::size_t n) {
  // Two bytes are needed because card ids built from these numbers pass 255: 201 fits in the last
  // byte, while 301 becomes 1 and 45. With the other bytes zero, a larger `n` also gives a larger
  // id.
  std::array<std::uint8_t, 16> bytes{};
  bytes[14] = static_cast<std::uint8_t>(n >> 8);
  bytes[15] = static_cast<std::uint8_t>(n);
  return Uuid(bytes);
}

// Builds a project that may start cards, so a test changes just the one thing it is about. The WIP
// limit of 16 is above the ready count of every caller here, which leaves weight and free places
// to decide.
DispatchCandidate candidate(std::uint8_t n, std::uint32_t weight, std::size_t ready) {
  DispatchCandidate c;
  c.project.id = id_of(n);
  c.project.weight = weight;
  c.project.wip_limit = 16;
  c.project.autonomy = FactoryAutonomy::Auto;
  // Card ids follow from the project's number: project 2 gets 201, 202, 203 and so on. They stay
  // distinct between projects as long as a candidate has fewer than 100 ready cards.
  for (std::size_t i = 0; i < ready; ++i) c.ready.push_back(id_of(n * 100 + i + 1));
  return c;
}

std::map<Uuid, std::size_t> picks_by_project(const std::vector<DispatchPick>& picks) {
  std::map<Uuid, std::size_t> out;
  for (const auto& p : picks) ++out[p.project_id];
  return out;
}

TEST(PickDispatchCards, FreePlacesAreSharedByWeight) {
  std::map<Uuid, std::int64_t> counters;
  // Both projects have more ready cards than they can win, so the weights alone split the four
  // places: 1 of 4 and 3 of 4.
  auto picks = pick_dispatch_cards({candidate(1, 1, 5), candidate(2, 3, 5)}, 4, counters);
  auto by = picks_by_project(picks);
  EXPECT_EQ(by[id_of(1)], 1u);
  EXPECT_EQ(by[id_of(2)], 3u);
  // Each project's cards come in their start order.
  std::vector<Uuid> second;
  for (const auto& p : picks)
    if (p.project_id == id_of(2)) second.push_back(p.card_id);
  EXPECT_EQ(second, (std::vector<Uuid>{id_of(201), id_of(202), id_of(203)}));
}

TEST(PickDispatchCards, PicksOfUnequalWeightsInterleaveAndTheCountersReturnToZero) {
  std::map<Uuid, std::int64_t> counters;
  const auto picks = pick_dispatch_cards({candidate(1, 1, 8), candidate(2, 3, 8)}, 8, counters);
  std::vector<Uuid> order;
  for (const auto& p : picks) order.push_back(p.project_id);
  const Uuid a = id_of(1), b = id_of(2);
  // The order fits counters that grow by their weight before a pick, the highest then paying the
  // total of 4. From (0, 0) they reach (1, 3), b pays: (1, -1). Then (2, 2), a wins the tie: (-2,
  // 2). Then (-1, 5), b: (-1, 1). Then (0, 4), b: (0, 0). Eight picks are two such rounds.
  EXPECT_EQ(order, (std::vector<Uuid>{b, a, b, b, b, a, b, b}));
  EXPECT_EQ(counters[a], 0);
  EXPECT_EQ(counters[b], 0);
  // Only lanes that may take a card are offered.
  auto paused = candidate(3, 1, 1);
  paused.project.paused = true;
  // The second list reads as cards already taken in this pass. The first lane has used its single
  // ready card and the second is paused, so the third remains with one of its two cards left. The
  // result holds positions in the list, not project ids.
  EXPECT_EQ(eligible_lanes({candidate(1, 1, 1), paused, candidate(2, 1, 2)}, {1, 0, 1}), (std::vector<std::size_t>{2}));
}

TEST(PickDispatchCards, ProjectsThatMayNotStartGetNothing) {
  struct Case {
    const char* name;
    void (*change)(DispatchCandidate&);
    std::size_t picks;
  };
  // With three ready cards and eight free places, a count below 3 comes from the changed field. A
  // limit of 2 with 1 active leaves one place, for example. The pull request row sets no limit
  // itself, so it relies on the default being 3 or lower.
  const Case cases[] = {
      {"as it is", [](DispatchCandidate&) {}, 3},
      {"paused", [](DispatchCandidate& c) { c.project.paused = true; }, 0},
      {"lite", [](DispatchCandidate& c) { c.project.lite = true; }, 0},
      {"removed", [](DispatchCandidate& c) { c.project.removed = true; }, 0},
      {"manual", [](DispatchCandidate& c) { c.project.autonomy = FactoryAutonomy::Manual; }, 0},
      {"rules do not load", [](DispatchCandidate& c) { c.harness_blocked = true; }, 0},
      {"WIP limit 0 counts as 1", [](DispatchCandidate& c) { c.project.wip_limit = 0; }, 1},
      {"at its WIP limit", [](DispatchCandidate& c) { c.project.wip_limit = 2; c.active = 2; }, 0},
      {"one below its WIP limit", [](DispatchCandidate& c) { c.project.wip_limit = 2; c.active = 1; }, 1},
      {"at its open pull request limit", [](DispatchCandidate& c) { c.open_pulls = 3; }, 0},
      {"no ready card", [](DispatchCandidate& c) { c.ready.clear(); }, 0},
  };
  for (const auto& test : cases) {
    auto c = candidate(1, 1, 3);
    test.change(c);
    // Fresh counters for each case, so no credit carries over from the one before.
    std::map<Uuid, std::int64_t> counters;
    EXPECT_EQ(pick_dispatch_cards({c}, 8, counters).size(), test.picks) << test.name;
  }
}

TEST(OpenFactoryPulls, LiveRunsWithAPullRequestCountButNeverTheAskingOne) {
  auto run = [](FactoryState state, bool pull) {
    FactoryItem item;
    item.id = Uuid::v4();
    item.state = state;
    // The runs share one pull request number on purpose or not, but the count below is still 2: it
    // counts runs, not distinct numbers.
    if (pull) item.pull_number = 7;
    return item;
  };
  const std::vector<FactoryItem> items = {run(FactoryState::WaitingOwner, true), run(FactoryState::CiWait, true),
                                          run(FactoryState::Merged, true),       run(FactoryState::Failed, true),
                                          run(FactoryState::Abandoned, true),    run(FactoryState::Coding, false)};
  // The nil id matches none of the random item ids, so no run is left out. The owner wait and the
  // CI wait count; the three finished runs do not, nor does the coding run without a pull request.
  EXPECT_EQ(count_open_factory_pulls(items, Uuid{}), 2u);
  EXPECT_EQ(count_open_factory_pulls(items, items[0].id), 1u);
  EXPECT_EQ(count_open_factory_pulls({}, Uuid{}), 0u);
}

TEST(PickDispatchCards, CountersOfProjectsThatLeftAreDropped) {
  // Project 9 is not among the candidates. Were its 40 kept, it would come back later with a large
  // head start over the others.
  std::map<Uuid, std::int64_t> counters{{id_of(9), 40}};
  (void)pick_dispatch_cards({candidate(1, 1, 1)}, 1, counters);
  EXPECT_FALSE(counters.contains(id_of(9)));
}

class Dispatcher : public EngineFixture {
 protected:
  // Writes runs straight to the database under card ids that belong to no card. They use up
  // capacity without showing in `in_progress`, which therefore counts just the cards the
  // dispatcher moved.
  void add_runs(const FactoryProject& project, std::size_t n, FactoryState state) {
    for (std::size_t i = 0; i < n; ++i) {
      FactoryItem item;
      item.id = Uuid::v4();
      item.project_id = project.id;
      item.card_id = Uuid::v4();
      item.state = state;
      item.created_at = item.updated_at = Timestamp::now();
      // A failed assertion returns from this helper alone; the calling test still goes on.
      ASSERT_TRUE(db::save_factory_item(*db_, rec::to_value(item), write_internal(Internal{})));
    }
  }
  std::size_t in_progress(const FactoryProject& project) {
    std::size_t n = 0;
    const auto cards = load_cards(*engine_);
    for (const auto& c : *cards)
      if (c.project_id == project.id && c.column == FactoryColumn::InProgress) ++n;
    return n;
  }
};

TEST_F(Dispatcher, TheNodesRunCapacityBoundsWhatStarts) {
  struct Case {
    // The expected numbers fit a capacity of 8: five coding runs leave three places for the four
    // ready cards, and eight queued runs leave none. Where all four start, the cards run out
    // first.
    std::size_t active;
    FactoryState state;
    std::size_t started;
  };
  // Queued runs count; a run waiting for its CI or its plan's review does not hold an agent.
  for (const Case& test : {Case{8, FactoryState::Queued, 0}, Case{5, FactoryState::Coding, 3},
                           Case{8, FactoryState::CiWait, 4}, Case{8, FactoryState::PlanReview, 4}}) {
    // Builds a new engine and database for each case, so runs and cards of the previous case do
    // not count in this one.
    SetUp();
    auto project = saved(folder_project("capacity"));
    add_runs(project, test.active, test.state);
    for (int i = 0; i < 4; ++i) card(project, "card " + std::to_string(i), FactoryColumn::Ready);
    factory_tick(*engine_);
    EXPECT_EQ(in_progress(project), test.started) << test.active << " runs in " << rec::to_json(test.state);
    // The engine goes before the database it works on. Both are null after the last case, so
    // nothing after the loop may use them.
    engine_.reset();
    db_.reset();
  }
}

TEST_F(Dispatcher, AProjectWhoseRulesDoNotLoadWarnsOnceAndIsTriedAgainAfterAnEdit) {
  log::Capture capture(log::Level::warn);
  auto project = saved(folder_project("no check", 1, std::string("max_open_prs = 2\n")));
  auto c = card(project, "waits for rules", FactoryColumn::Ready);
  // Two ticks over the same unloadable rules: the second would repeat the warning if it were not
  // remembered.
  factory_tick(*engine_);
  factory_tick(*engine_);
  const std::string text = capture.text();
  const std::string warn = "factory project rules do not load; the dispatcher starts none of its cards until they change";
  std::size_t count = 0;
  for (std::size_t at = text.find(warn); at != std::string::npos; at = text.find(warn, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << text;
  EXPECT_EQ(stored(c.id).column, FactoryColumn::Ready);

  // The same engine picks up the new rules on its next tick, with no restart, so the block ends
  // with the edit.
  project.factory_toml = std::string(testing::kChecked);
  saved(project);
  factory_tick(*engine_);
  EXPECT_EQ(stored(c.id).column, FactoryColumn::InProgress);
}

TEST_F(Dispatcher, ReadyCardsStartInRankOrderAndWaitForWhatTheyDependOn) {
  auto project = folder_project("order");
  // A single place makes the order visible: at most one of the two ready cards can start.
  project.wip_limit = 1;
  project = saved(project);
  auto first = card(project, "first", FactoryColumn::Ready);
  auto second = card(project, "second", FactoryColumn::Ready);
  auto blocker = card(project, "blocker", FactoryColumn::Backlog);
  auto waiting = stored(first.id);
  // The blocker sits in the backlog, so the first card cannot start. It must not use up the single
  // place either, or the second would stay behind it.
  waiting.depends_on = {blocker.id};
  ASSERT_TRUE(update_card(*engine_, waiting, true, true, std::nullopt));
  factory_tick(*engine_);
  EXPECT_EQ(stored(first.id).column, FactoryColumn::Ready);
  const auto started = stored(second.id);
  EXPECT_EQ(started.column, FactoryColumn::InProgress);
  EXPECT_EQ(started.claimed_by, engine_->claim_id());
  EXPECT_EQ(started.runs, 1u);
}

TEST_F(Dispatcher, AnAccountWhoseAgentWaitsForItsUsageLimitStartsNoNewRun) {
  const Uuid waiting = Uuid::v4();
  FactoryEngine::AgentTurns turns;
  // The wait is known per agent, so it reaches an account through a run that carries this agent's
  // id.
  turns.waits_for_usage_reset = [waiting](const Uuid& agent) { return agent == waiting; };
  engine_->bind_agent_turns(std::move(turns));
  auto as = [&](std::string name, std::string account) {
    auto p = folder_project(std::move(name));
    p.runner.run_as_user = std::move(account);
    // `EXPECT_TRUE` because the lambda returns a value; an `ASSERT_TRUE` would return nothing and
    // not compile here.
    EXPECT_TRUE(store_project(*engine_, p));
    return p;
  };
  // The second name differs in case and in surrounding spaces yet must count as the same account
  // as the first.
  const auto alice = as("alice's", "alice"), again = as("alice's other", " Alice "), bob = as("bob's", "bob");
  FactoryItem item;
  item.id = Uuid::v4();
  item.project_id = alice.id;
  item.card_id = Uuid::v4();
  item.state = FactoryState::Coding;
  item.agent_id = waiting;
  item.created_at = item.updated_at = Timestamp::now();
  Internal internal;
  internal.turn_pending = true;
  ASSERT_TRUE(db::save_factory_item(*db_, rec::to_value(item), write_internal(internal)));
  const auto held_back = card(again, "as alice", FactoryColumn::Ready);
  const auto started = card(bob, "as bob", FactoryColumn::Ready);
  // The waiting run belongs to the first project, which has no ready card. The hold has to cross
  // to the other project on that account while leaving bob's alone.
  auto runs = dispatch(*engine_, {alice, again, bob});
  ASSERT_TRUE(runs) << runs.error().to_string();
  EXPECT_EQ(runs->size(), 1u);
  EXPECT_EQ(stored(held_back.id).column, FactoryColumn::Ready) << "its account's agent waits for the limit to reset";
  EXPECT_EQ(stored(started.id).column, FactoryColumn::InProgress);
}

}  // namespace
}  // namespace wendro::factory
