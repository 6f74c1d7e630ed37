// What the usage query does with gathered rows: the range checks, the fold into the asked step
// and into hourly activity, the folder test, the attribution to origins and projects, and a
// standalone node's collection that asks no peer.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/db/factory/factory_items.hpp"
#include "daemon/usage/fold.hpp"
#include "daemon/usage/handlers/attribution.hpp"
#include "daemon/usage/handlers/usage_requests.hpp"
#include "daemon/usage/local_rows.hpp"
#include "protocol/client_message/plugins_time_usage.hpp"
#include "util/json/parser.hpp"
#include "protocol/server_message/time_usage.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::usage {
namespace {

using G = UsageGranularity;

// Small hand-built inputs go through the steps of the usage query, then through its request
// handlers. row() makes rows that differ only in start, input and cost, so the fold tests can tell
// merged rows from separate ones. The attribution tests fill the lookup maps first, then let
// attribute_usage_rows write source, label, project and factory role into the rows in place. The
// last test drives the coroutines on a local io_context with no database, so its answers are
// errors.
TEST(UsageRange, ChecksComeInTheirOrder) {
  struct Case {
    std::int64_t from, to;
    G g;
    bool limit_steps;
    std::optional<std::string> refused;
  };
  // The bounds are inclusive: 34'560'000 seconds is exactly 400 days and passes, one day more does
  // not, and 2000 steps pass where 2001 do not. The last range is also off the whole minute, as
  // the lowest 64-bit value plus 60 is no multiple of 60, so its message shows that the span is
  // checked before the alignment.
  const Case cases[] = {
      {60, 60, G::Minute, true, "the range ends before it starts"},
      {0, 34'560'000, G::Day, true, std::nullopt},
      {0, 34'560'000 + 86'400, G::Day, true, "usage covers at most 400 days at once"},
      {30, 120, G::Minute, true, "the range must start and end on a whole step"},
      {0, 2000 * 60, G::Minute, true, std::nullopt},
      {0, 2001 * 60, G::Minute, true, "pick a coarser step: at most 2000 steps at once"},
      {0, 2001 * 60, G::Minute, false, std::nullopt},  // a peer's collection has no step limit
      {std::numeric_limits<std::int64_t>::min() + 60, 0, G::Minute, false, "usage covers at most 400 days at once"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_usage_range(c.from, c.to, c.g, c.limit_steps), c.refused) << c.from << " " << c.to;
  EXPECT_EQ(usage_read_grain(G::Day), G::Hour);
  EXPECT_EQ(usage_read_grain(G::FiveMinutes), G::FiveMinutes);
}

// One turn whose largest prompt equals its input, so summing and taking the maximum give different
// numbers in a fold. Fields not set here stay equal between rows and keep them in one identity.
UsageRow row(std::int64_t start, std::uint64_t input, std::optional<std::uint64_t> cost = std::nullopt) {
  UsageRow r;
  r.start = start;
  r.model = "m";
  r.input_tokens = input;
  r.turns = 1;
  r.max_prompt_tokens = input;
  r.cost_micros = cost;
  return r;
}

TEST(UsageFold, AlignedRowsStayAsTheyAreAndOneMisalignedRowFoldsAll) {
  auto aligned = fold_usage_rows({row(7200, 1), row(3600, 2)}, 3600);
  ASSERT_EQ(aligned.size(), 2u);
  EXPECT_EQ(aligned[0].start, 7200);  // the incoming order, unsorted
  // 7260 and 7300 round down to 7200 and join the row already there: input 1 + 3 + 9 = 13, cost 5
  // + 7 = 12, three turns. The row without a cost adds nothing and does not wipe out the sum.
  auto folded = fold_usage_rows({row(7260, 1, 5), row(3600, 2), row(7200, 3, 7), row(7300, 9)}, 3600);
  ASSERT_EQ(folded.size(), 2u);
  EXPECT_EQ(folded[0].start, 3600);
  EXPECT_EQ(folded[1].start, 7200);
  EXPECT_EQ(folded[1].input_tokens, 13u);
  EXPECT_EQ(folded[1].turns, 3u);
  EXPECT_EQ(folded[1].max_prompt_tokens, 9u);  // the largest, not the sum
  EXPECT_EQ(folded[1].cost_micros, 12u);
  // This row already starts on the minute; the one at 30 forces the fold and lands on the same
  // start, 0, so only the label keeps them apart.
  auto labelled = row(0, 1);
  labelled.label = "team";
  EXPECT_EQ(fold_usage_rows({row(30, 1), labelled}, 60).size(), 2u);  // a label is part of the identity
  // Rounding goes down, not towards zero: -1 belongs to the minute that starts at -60.
  EXPECT_EQ(fold_usage_rows({row(-1, 1)}, 60)[0].start, -60);
  // With no cost on either row the result has no cost, which differs from a cost of zero.
  EXPECT_EQ(fold_usage_rows({row(30, 1), row(40, 1)}, 60)[0].cost_micros, std::nullopt);
}

TEST(UsageFold, ActivityMergesRowsOfOneHourAcrossFoldersAndSessions) {
  auto a = row(60, 1, 5), b = row(120, 2);
  b.cwd = "/other";
  b.session_key = "other";
  auto activity = usage_activity_by_hour({a, b, row(-1, 4)});
  ASSERT_EQ(activity.size(), 2u);
  EXPECT_EQ(activity[0].hour, -3600);
  EXPECT_EQ(activity[1].hour, 0);
  EXPECT_EQ(activity[1].input_tokens, 3u);
  EXPECT_EQ(activity[1].cost_micros, 5u);
}

TEST(UsageFold, FoldersHoldThePathsBelowThem) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  };
  // Letter case is ignored for drive paths, a trailing separator on the folder does not matter,
  // and a folder holds itself. The match must end at a path separator, so /home/ab is not below
  // /home/a. The two slash kinds do not match each other, and the root folder holds nothing.
  const Case cases[] = {
      {"C:\\Repo\\src", "c:\\repo\\", true}, {"/home/ab", "/home/a", false}, {"/home/a", "/home/a/", true},
      {"/x", "/", false},                    {"C:/repo/src", "C:\\repo", false}, {"/home/a/b", "/home/a", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_is_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

TEST(UsageAttribution, SessionKeysNameAgentsTasksAndTeamsAndFoldersNameProjects) {
  UsageAttribution att;
  AttributedAgent agent;
  agent.id = *Uuid::parse("11111111-1111-4111-8111-111111111111");
  agent.title = "helper";
  // The agents map is keyed by session key: here the agent's own id, below a conversation key that
  // differs from its id.
  att.agents[agent.id.to_string()] = agent;
  AttributedAgent factory_agent = agent;
  factory_agent.id = *Uuid::parse("22222222-2222-4222-8222-222222222222");
  // The link names an item that att.factory_items has no entry for, so the role falls back to
  // employee and no card is set.
  factory_agent.factory = AgentFactoryLink{.item_id = *Uuid::parse("33333333-3333-4333-8333-333333333333")};
  att.agents["conversation-f"] = factory_agent;
  att.task_runs["both"] = "nightly";
  att.teams["both"] = "red";
  att.teams["team-only"] = "blue";
  const Uuid node = *Uuid::parse("44444444-4444-4444-8444-444444444444");
  std::vector<UsageRow> rows(5);
  const char* keys[] = {"11111111-1111-4111-8111-111111111111", "conversation-f", "both", "team-only", "plain"};
  for (int i = 0; i < 5; ++i) {
    rows[i].session_key = keys[i];
    rows[i].node_id = node;
    rows[i].cwd = "/work/app/src";
  }
  // The three folders nest and all contain the rows' cwd. elsewhere fits best by length, so a
  // lookup that ignored the node would pick it over inner.
  Project outer, inner, elsewhere;
  outer.id = Uuid::v4();
  outer.working_dir = "/work";
  inner.id = Uuid::v4();
  inner.working_dir = "/work/app";
  elsewhere.id = Uuid::v4();
  elsewhere.working_dir = "/work/app/src";
  elsewhere.node_id = Uuid::v4();  // bound to another node: never matches
  attribute_usage_rows(rows, att, {outer, inner, elsewhere});
  EXPECT_EQ(rows[0].source, UsageSource::Agent);
  EXPECT_EQ(rows[0].agent_id, agent.id);
  EXPECT_EQ(rows[0].label, "helper");
  EXPECT_EQ(rows[1].source, UsageSource::Factory);
  EXPECT_EQ(rows[1].factory_role, UsageFactoryRole::Employee);  // its item is not on the board
  EXPECT_EQ(rows[1].factory_card_id, std::nullopt);
  EXPECT_EQ(rows[2].source, UsageSource::Task);  // a task run wins over a team session
  EXPECT_EQ(rows[2].label, "nightly");
  EXPECT_EQ(rows[3].source, UsageSource::Team);
  EXPECT_EQ(rows[4].source, UsageSource::Terminal);
  for (const auto& r : rows) EXPECT_EQ(r.project_id, inner.id);  // the longest folder of this node's projects
}

// The factory's stored runs give the attribution their cards and the accounts that author them:
// an agent linked as that account is the author, one linked as another account the reviewer.
struct FactoryRuns : db::testing::StoreTest {};

TEST_F(FactoryRuns, StoredRunsNameTheirCardAndAuthorForTheAttribution) {
  const Uuid run = *Uuid::parse("d1d1d1d1-0000-4000-8000-000000000001");
  const Uuid card = *Uuid::parse("e1e1e1e1-0000-4000-8000-000000000001");
  const Uuid author = *Uuid::parse("f1f1f1f1-0000-4000-8000-000000000001");
  // extra is spliced in before the closing brace, so it must bring its own leading comma. Doubled
  // braces are literal ones in fmt.
  auto record = [&](std::string_view id, std::string_view extra) {
    return *json::parse(fmt::format(
        R"({{"id":"{}","project_id":"a1a1a1a1-0000-4000-8000-000000000001","card_id":"{}","repo":"o/r",)"
        R"("source":{{"kind":"red_ci"}},"title":"t","state":"queued","check_attempts":0,"ci_fix_attempts":0,)"
        R"("review_rounds":0,"cost_micros":0,"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"{}}})",
        id, card.to_string(), extra));
  };
  ASSERT_TRUE(db::save_factory_item(*db, record(run.to_string(), fmt::format(R"(,"account_id":"{}")", author.to_string())), "{}"));
  auto items = load_factory_work_items(*db);
  ASSERT_TRUE(items) << items.error().to_string();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].card_id, card);
  EXPECT_EQ((*items)[0].author_account, author);

  UsageAttribution att;
  for (const auto& item : *items) att.factory_items[item.id] = FactoryItemOwner{item.card_id, item.author_account};
  // Both agents link to the same run; only the account differs, so the role can come from nothing
  // else.
  for (auto [key, account] : {std::pair{"coder", author}, std::pair{"reviewer", Uuid::v4()}}) {
    AttributedAgent agent;
    agent.id = Uuid::v4();
    agent.factory = AgentFactoryLink{.account_id = account, .item_id = run};
    att.agents[key] = agent;
  }
  std::vector<UsageRow> rows(2);
  rows[0].session_key = "coder";
  rows[1].session_key = "reviewer";
  attribute_usage_rows(rows, att, {});
  for (const auto& row : rows) {
    EXPECT_EQ(row.source, UsageSource::Factory);
    EXPECT_EQ(row.factory_card_id, card);
  }
  EXPECT_EQ(rows[0].factory_role, UsageFactoryRole::Author);
  EXPECT_EQ(rows[1].factory_role, UsageFactoryRole::Reviewer);
}

TEST(UsageRequests, AStandaloneNodeWithoutAStoreAnswersUsageErrors) {
  boost::asio::io_context io;
  const UsageServices none;
  // Spawning only queues the coroutine; run() drives it until no work is left, so get() finds its
  // result ready. A finished run() leaves the context stopped, and without restart() the next
  // request would not start.
  auto ask = [&](ClientMessage request) {
    auto done = boost::asio::co_spawn(io, handle_usage_request(none, std::move(request)), boost::asio::use_future);
    io.run();
    io.restart();
    return done.get();
  };
  auto stats = ask(ClientMessage::make(client_message::GetUsageStats{.from = 0, .to = 3600, .granularity = G::Hour, .request_id = "r"}));
  const auto* error = stats.get<server_message::UsageError>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "no database on this node");
  EXPECT_EQ(error->request_id, "r");
  // 30 is not on a whole hour. There is still no database, so getting the range message shows that
  // the range is checked first.
  auto refused = ask(ClientMessage::make(client_message::CollectUsage{.from = 30, .to = 3600, .granularity = G::Hour}));
  ASSERT_TRUE(refused.get<server_message::UsageError>());
  EXPECT_EQ(refused.get<server_message::UsageError>()->message, "the range must start and end on a whole step");
  EXPECT_EQ(refused.get<server_message::UsageError>()->request_id, std::nullopt);
  // A stats request with a valid range is turned away too: forwarded requests have their own
  // entry, which takes collection only.
  auto peer = boost::asio::co_spawn(io, handle_forwarded_usage_request(none, ClientMessage::make(client_message::GetUsageStats{
                                                                           .from = 0, .to = 3600, .granularity = G::Hour})),
                                    boost::asio::use_future);
  io.run();
  EXPECT_EQ(peer.get().get<server_message::UsageError>()->message, "only usage collection is served for peers");
}

}  // namespace
}  // namespace wendro::daemon::usage
