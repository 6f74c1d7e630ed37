// Factory projects, patches, defaults, boards, journal entries, snapshots and statistics:
// required keys, what is read as false or empty, the written form and the array form.

#include <fmt/format.h>

#include "protocol/factory/board.hpp"
#include "protocol/factory/project.hpp"
#include "support.hpp"

namespace wendro::recordtest {
namespace {

const std::string kQuotedId = fmt::format("\"{}\"", kId);
const std::string kWhen = "\"2024-01-02T03:04:05Z\"";

const Members kProject = {
    {"id", kQuotedId},
    {"name", "\"p\""},
    {"source", fmt::format(R"({{"kind":"folder","node_id":"{}","path":"/src"}})", kId)},
    {"runner", fmt::format(R"({{"node_id":"{}"}})", kId)},
    {"delivery", R"({"kind":"pull_request"})"},
    {"autonomy", "\"auto\""},
    {"wip_limit", "2"},
    {"weight", "1"},
    {"paused", "false"},
    {"auto_approve_plan_tier", "\"t1\""},
    {"auto_merge_tier", "\"t0\""},
    {"created_at", kWhen},
    {"updated_at", kWhen},
};

TEST(FactoryProject, ReadAndWritten) {
  FactoryProject p = read_ok<FactoryProject>(object_with(kProject, ""));
  EXPECT_FALSE(p.own_user_ack || p.lite || p.removed);
  const std::string written = rec::to_json(p);
  EXPECT_EQ(written,
            fmt::format(R"({{"id":"{0}","name":"p","source":{{"kind":"folder","node_id":"{0}","path":"/src",)"
                        R"("subdir":null}},"runner":{{"node_id":"{0}","run_as_user":null}},)"
                        R"("delivery":{{"kind":"pull_request"}},"autonomy":"auto","wip_limit":2,"weight":1,)"
                        R"("paused":false,"factory_toml":null,"risk_toml":null,"auto_approve_plan_tier":"t1",)"
                        R"("auto_merge_tier":"t0","own_user_ack":false,"wendro_project_id":null,)"
                        R"("session_node_id":null,"dry_run":null,"lite":false,"shared_from":null,"removed":false,)"
                        R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"}})",
                        kId));
  EXPECT_EQ(read_ok<FactoryProject>(written), p);

  Members without_two = kProject;
  std::erase_if(without_two, [](const auto& m) { return m.first == "name" || m.first == "weight"; });
  EXPECT_EQ(refusal<FactoryProject>(object_with(without_two, "")), "missing field `name`");
  expect_cases<FactoryProject>({
      {object_without(kProject, "weight").c_str(), "missing field `weight`"},
      {object_with(kProject, R"("wip_limit":4294967296)").c_str(), "invalid value: integer `4294967296`, expected u32"},
      {object_with(kProject, R"("wip_limit":-1)").c_str(), "invalid value: integer `-1`, expected u32"},
      {object_with(kProject, R"("autonomy":"full-auto")").c_str(),
       "unknown variant `full-auto`, expected one of `manual`, `auto`, `full_auto`"},
      {object_with(kProject, R"("delivery":{"kind":"local_branch"})").c_str(), "missing field `target`"},
      {object_with(kProject, R"("delivery":{"kind":"pull_request","target":"main"})").c_str(), ""},
      {object_with(kProject, R"("source":{"kind":"svn"})").c_str(),
       "unknown variant `svn`, expected `forge` or `folder`"},
  });
}

TEST(FactoryProjectPatch, ThreeStatesOfTheLink) {
  auto cleared = read_ok<FactoryProjectPatch>(R"({"wendro_project_id":null,"name":null})");
  EXPECT_EQ(cleared.wendro_project_id, rec::Patch<Uuid>::clear());
  EXPECT_FALSE(cleared.name);
  EXPECT_EQ(rec::to_json(cleared), R"({"wendro_project_id":null})");
  EXPECT_EQ(rec::to_json(read_ok<FactoryProjectPatch>("{}")), "{}");
  auto set = read_ok<FactoryProjectPatch>(fmt::format(R"({{"wendro_project_id":"{}","paused":true}})", kId));
  EXPECT_TRUE(set.wendro_project_id.given() && set.paused == true);
  EXPECT_EQ(rec::to_json(set), fmt::format(R"({{"paused":true,"wendro_project_id":"{}"}})", kId));
}

TEST(FactoryRecords, SmallForms) {
  EXPECT_EQ(rec::to_json(read_ok<FactoryRunner>(fmt::format(R"(["{}"])", kId))),
            fmt::format(R"({{"node_id":"{}","run_as_user":null}})", kId));
  EXPECT_EQ(rec::to_json(read_ok<FactoryFilesScope>(R"({"type":"folder_team"})")), R"({"type":"folder_team"})");
  EXPECT_EQ(rec::to_json(read_ok<FactoryPrepare>(R"(["create_repo"])")), R"({"kind":"create_repo","description":null})");
  EXPECT_EQ(refusal<FactoryPrepare>(R"({"kind":"clone"})"), "missing field `url`");
  EXPECT_EQ(rec::to_json(read_ok<FactoryStageDef>(R"({"id":"lint","kind":"command","mode":"on"})")),
            R"({"id":"lint","kind":"command","mode":"on"})");
  auto detected = read_ok<FactoryDetected>(R"({"stacks":["node"],"has_repo_rules":true})");
  EXPECT_FALSE(detected.dirty || detected.setup);
  EXPECT_EQ(rec::to_json(read_ok<FactoryUserCli>(R"({"provider":"codex","installed":true})")),
            R"({"provider":"codex","installed":true})");
  EXPECT_EQ(rec::to_json(read_ok<FactorySharedFrom>(fmt::format(R"(["{0}","home","{0}"])", kId))),
            fmt::format(R"({{"share_id":"{0}","home_label":"home","gateway_node_id":"{0}"}})", kId));
  EXPECT_EQ(rec::to_json(read_ok<FactoryUser>(R"({"name":"wendro-factory","claude":null,"clis":[]})")),
            R"({"name":"wendro-factory","openrouter_key":false,"clis":[]})");
  EXPECT_EQ(rec::to_json(read_ok<FactoryUser>(R"({"name":"u","codex":{"label":"me"},"clis":[]})")),
            R"({"name":"u","codex":{"label":"me"},"openrouter_key":false,"clis":[]})");
  EXPECT_EQ(refusal<FactoryUser>(R"({"name":"u"})"), "missing field `clis`");
  EXPECT_EQ(refusal<FactoryDryRun>(R"(["ok","t","2024-01-02T03:04:05Z",1])"),
            "invalid type: string \"ok\", expected a boolean");
}

TEST(FactoryCardEntry, WrittenForm) {
  const std::string text = fmt::format(
      R"({{"id":"{0}","card_id":"{0}","project_id":"{0}","kind":"step_result","author":{{"kind":"chat","chat_id":"{0}"}},)"
      R"("at":"2024-01-02T03:04:05Z"}})",
      kId);
  FactoryCardEntry e = read_ok<FactoryCardEntry>(text);
  EXPECT_EQ(e.text, "");
  EXPECT_EQ(rec::to_json(e),
            fmt::format(R"({{"id":"{0}","card_id":"{0}","project_id":"{0}","kind":"step_result",)"
                        R"("author":{{"kind":"agent","agent_id":"{0}"}},"text":"","column":null,"run_id":null,)"
                        R"("at":"2024-01-02T03:04:05Z"}})",
                        kId));
  EXPECT_EQ(refusal<FactoryCardEntry>(text.substr(0, text.find(R"(,"at")")) + "}"), "missing field `at`");
}

TEST(FactoryBoard, BoardsSnapshotsAndStatistics) {
  auto board = read_ok<FactoryBoard>(R"({"projects":[],"boards":[],"cards":[],"nodes":[]})");
  EXPECT_EQ(rec::to_json(board), R"({"projects":[],"boards":[],"cards":[],"nodes":[],"defaults":null})");
  EXPECT_TRUE(read_ok<FactoryBoard>("[[],[],[],[],null]").run_as_users.empty());
  EXPECT_EQ(refusal<FactoryBoard>("[[],[],[],[]]"), "invalid length 4, expected struct FactoryBoard with 6 elements");

  const std::string project_board = fmt::format(
      R"({{"id":"{0}","project_id":"{0}","name":"Main","link":null,"created_at":"2024-01-02T03:04:05Z",)"
      R"("updated_at":"2024-01-02T03:04:05Z"}})",
      kId);
  EXPECT_FALSE(read_ok<FactoryProjectBoard>(project_board).removed);
  EXPECT_EQ(refusal<FactoryProjectBoard>(fmt::format(R"(["{0}","{0}","Main",null])", kId)),
            "invalid length 5, expected struct FactoryProjectBoard with 7 elements");
  EXPECT_EQ(rec::to_json(read_ok<FactoryIssueLink>(fmt::format(R"(["{}","o/r"])", kId))),
            fmt::format(R"({{"account_id":"{}","repo":"o/r","auto_import":false,"label":null}})", kId));

  EXPECT_EQ(refusal<FactorySnapshot>(fmt::format(R"({{"node_id":"{}","items":[],"stats":[],"running":0,)"
                                                 R"("max_running":8}})",
                                                 kId)),
            "missing field `companies`");
  auto stats = read_ok<FactoryStats>(
      R"({"merged":4,"abandoned":0,"waiting_on_owner":0,"merged_cost_micros":0,"merged_ci_fix_attempts":0,)"
      R"("reworked":0,"rework_checked":0,"merged_by_tier":[3,0,1,0]})");
  EXPECT_EQ(stats.merged_by_tier, (std::array<std::uint32_t, 4>{3, 0, 1, 0}));
  EXPECT_EQ(stats.done_goal_cost_micros + stats.open_pulls, 0);
  EXPECT_NE(rec::to_json(stats).find(R"("merged_by_tier":[3,0,1,0],)"), std::string::npos);
  EXPECT_EQ(refusal<FactoryStats>(R"({"merged":4,"abandoned":0,"waiting_on_owner":0,"merged_cost_micros":0,)"
                                  R"("merged_ci_fix_attempts":0,"reworked":0,"rework_checked":0,"merged_by_tier":[1,2,3]})"),
            "invalid length 3, expected an array of length 4");

  auto summary = read_ok<FactoryRunSummary>(
      R"({"title":"t","state":"merged","cost_micros":1,"check_attempts":0,"ci_fix_attempts":0,"review_rounds":0,)"
      R"("updated_at":"2024-01-02T03:04:05Z"})");
  EXPECT_EQ(rec::to_json(summary),
            R"({"title":"t","state":"merged","cost_micros":1,"check_attempts":0,"ci_fix_attempts":0,)"
            R"("review_rounds":0,"tier":null,"review_model":null,"blocking_findings":0,"detail":null,)"
            R"("updated_at":"2024-01-02T03:04:05Z"})");
  FactoryProjectOverview overview;
  overview.cards = {{"review", 1}, {"Done", 2}, {"backlog", 3}};
  EXPECT_NE(rec::to_json(overview).find(R"("cards":{"Done":2,"backlog":3,"review":1})"), std::string::npos);
}

}  // namespace
}  // namespace wendro::recordtest
