// Every factory and company record with every field set: read from its written form, written
// again, gives the same text (and reads back to an equal record).

#include <fmt/format.h>

#include "tests/protocol/record_refusals.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/factory/share.hpp"

namespace wendro::recordtest {
namespace {

// Texts in the writer's form; {0} is a UUID, {1} a time.
constexpr const char* kCard =
    R"({{"id":"{0}","project_id":"{0}","board_id":"{0}","title":"t","body":"b","column":"in_progress","rank":"a1",)"
    R"("labels":["proposed"],"recipe":"fast","source":{{"kind":"issue","number":42}},"parent_id":"{0}",)"
    R"("depends_on":["{0}"],"author":{{"kind":"employee","id":"pm"}},"run_id":"{0}","runs":4294967295,)"
    R"("claimed_by":"{0}","hold":{{"holder":{{"kind":"session","session_id":"{0}"}},"id":"{0}","since":"{1}",)"
    R"("issue_claim":18446744073709551615,"person":{{"device":"d","account":"a","user":"u","team_shared":true}}}},)"
    R"("note":"n","proposal":{{"repo":"o/new","description":"d","cards":[{{"title":"c","body":"","depends_on":[0]}}],)"
    R"("move_cards":["{0}"]}},"checklist":[{{"id":"{0}","text":"x","done":true,"by":{{"kind":"github","login":"me"}},)"
    R"("updated_at":"{1}"}}],"acceptance":[{{"id":"{0}","text":"works","verify":"make e2e"}}],"tier":"t3",)"
    R"("summary":"s","created_by":{{"team_shared":false}},"run_as_user":"wendro-factory-a",)"
    R"("agent":{{"provider":"opencode","model":"m"}},"stages":{{"lint":"on","review":"off"}},)"
    R"("step_script":{{"script":"echo","sha256":"ab"}},"changed_by":{{"user":"u","team_shared":false}},)"
    R"("removed":true,"created_at":"{1}","updated_at":"{1}"}})";

constexpr const char* kItem =
    R"({{"id":"{0}","project_id":"{0}","card_id":"{0}","account_id":"{0}","repo":"o/r","source":{{"kind":"red_ci"}},)"
    R"("title":"t","state":"review_wait","branch":"wendro/x","pull_number":7,"pull_url":"https://x/7","agent_id":"{0}",)"
    R"("check_attempts":1,"ci_fix_attempts":2,"max_check_attempts":3,"max_ci_fix_attempts":4,"review_rounds":5,)"
    R"("cost_micros":-6,"context":{{"tokens":1,"peak_tokens":2,"limit":3,"soft_limit":4,"refreshes":5,)"
    R"("samples":[{{"at":-1,"tokens":9}}],"warning":{{"kind":"large_output","tool":"Read","tokens":70000}},)"
    R"("context_stops":6,"runaway_stops":7}},"detail":"d","started_by":{{"account":"a","team_shared":false}},)"
    R"("created_at":"{1}","updated_at":"{1}","merged_at":"{1}","approved_at":"{1}",)"
    R"("risk":{{"tier":"t2","reasons":["schema"]}},"review":{{"model":"sonnet","findings":[{{"severity":"p1",)"
    R"("file":"a.c","text":"leak"}}],"walkthrough":"w","questions":["q"]}},"plan":"p",)"
    R"("holdouts":{{"passed":1,"total":2,"failed":["s2"],"at":"{1}"}},"audit":"finding",)"
    R"("deploy":{{"ok":true,"tail":"done","at":"{1}"}},"recipe":"r","agent":{{"provider":"codex"}},)"
    R"("stop_limit":{{"type":"context","tokens":1,"limit":2}},"decision":{{"question":"?",)"
    R"("options":[{{"label":"a","description":null}}]}},"push_hold":{{"kind":"workflows","files":["ci.yml"],)"
    R"("head":"abc","patch":"diff"}},"evidence":[{{"path":"p","name":"n","caption":"c","kind":"video","bytes":3,)"
    R"("head":"abc","captured_at":"{1}"}}],"evidence_note":"e","reworked":false,"stages":[{{"id":"lint",)"
    R"("name":"Lint","kind":"command","status":"failed","decided_by":"rules","reason":"r","recommended":true,)"
    R"("findings":[{{"severity":"p3","file":null,"text":"style"}}]}}],"stage":"lint"}})";

constexpr const char* kProject =
    R"({{"id":"{0}","name":"p","source":{{"kind":"forge","account_id":"{0}","repo":"o/r"}},)"
    R"("runner":{{"node_id":"{0}","run_as_user":"u","ops_user":"ops"}},)"
    R"("delivery":{{"kind":"push_branch","remote":"origin","target":"main"}},"autonomy":"full_auto","wip_limit":1,)"
    R"("weight":2,"paused":true,"factory_toml":"check = \"x\"","risk_toml":"","auto_approve_plan_tier":"t2",)"
    R"("auto_merge_tier":"t1","own_user_ack":true,"wendro_project_id":"{0}","session_node_id":"{0}",)"
    R"("dry_run":{{"ok":false,"tail":"t","at":"{1}"}},"lite":true,"shared_from":{{"share_id":"{0}",)"
    R"("home_label":"h","gateway_node_id":"{0}","run_as_users":["a"]}},"removed":true,"created_at":"{1}",)"
    R"("updated_at":"{1}"}})";

constexpr const char* kCompany =
    R"({{"scope":{{"kind":"project","project_id":"{0}"}},"company":{{"repo":"o/c","paused":true,)"
    R"("config_error":"e","roster_missing":true,"channel_hours":24,"factory_toml":"t","factory_toml_error":"x",)"
    R"("employees":[{{"id":"dev","name":"Dev","role":"r","role_text":"rt","model":"m","autonomy":"propose",)"
    R"("wake":"1h","repos":["o/r"],"backlog":{{"mode":"refine","max_cards":3,"labels":["a"],"skip_labels":["b"]}},)"
    R"("state":"working","agent_id":"{0}","next_wake_at":"{1}","last_turn_at":"{1}","spend_today_micros":1,)"
    R"("daily_budget_micros":2,"turns_today":3,"max_turns_per_day":4,"pending_messages":5,)"
    R"("turn":{{"reason":"wake_now","from":["pm"],"about_project":"{0}","started_at":"{1}"}},"last_error":"le"}}],)"
    R"("messages":[{{"id":"{0}","from":"pm","to":"dev","text":"hi","about_project":"{0}","created_at":"{1}"}}],)"
    R"("asks":[{{"id":"{0}","employee_id":"dev","question":"?","options":["a"],"recommendation":"a",)"
    R"("about_project":"{0}","created_at":"{1}","answer":"a","answered_at":"{1}"}}],)"
    R"("proposals":[{{"id":"{0}","employee_id":"dev","repo":"o/r","title":"t","body":"b","state":"started",)"
    R"("created_at":"{1}","item_id":"{0}"}}],"running":1,"max_running":2}}}})";

constexpr const char* kShare =
    R"({{"share":{{"id":"{0}","role":"guest","name":"n","home":{{"label":"h","node_id":"{0}","identity":"k",)"
    R"("addresses":["10.0.0.1:9178"],"tunnel_endpoint_id":"t","relay_url":"https://relay"}},"guest":{{"label":"g",)"
    R"("node_id":"{0}","identity":"k2","addresses":[],"tunnel_endpoint_id":null,"relay_url":null}},)"
    R"("account_ids":["{0}"],"project_ids":["{0}"],"partner_users":["bob"],"created_at":"{1}",)"
    R"("invite_expires_at":"{1}","accepted_at":"{1}","revoked_at":"{1}","connected":true,"last_error":"e",)"
    R"("updated_at":"{1}"}},"code_hash":null,"credential_hash":"ff","credential":"secret","join_failures":4}})";

template <class T>
void expect_round_trip(const char* form) {
  const std::string text = fmt::format(fmt::runtime(form), kId, "2024-01-02T03:04:05.123456Z");
  T value = read_ok<T>(text);
  EXPECT_EQ(rec::to_json(value), text);
  EXPECT_EQ(read_ok<T>(rec::to_json(value)), value);
}

TEST(FactoryRoundTrip, EveryFieldSet) {
  expect_round_trip<FactoryCard>(kCard);
  expect_round_trip<FactoryItem>(kItem);
  expect_round_trip<FactoryProject>(kProject);
  expect_round_trip<FactoryCompany>(kCompany);
  expect_round_trip<StoredShare>(kShare);

  const std::string when = "2024-01-02T03:04:05.123456Z";
  const std::string board = fmt::format(
      R"({{"projects":[{}],"boards":[{{"id":"{}","project_id":"{}","name":"Main","link":{{"account_id":"{}",)"
      R"("repo":"o/r","auto_import":true,"label":"wendro"}},"removed":false,"created_at":"{}","updated_at":"{}"}}],)"
      R"("cards":[{}],"nodes":[{{"node_id":"{}","items":[{}],"stats":[{{"project_id":"{}","stats":{{"merged":1,)"
      R"("abandoned":2,"waiting_on_owner":3,"merged_cost_micros":4,"merged_ci_fix_attempts":5,"reworked":6,)"
      R"("rework_checked":7,"merged_by_tier":[1,0,0,0],"audit_pending":8,"audit_clean":9,"audit_findings":10,)"
      R"("open_pulls":11,"peak_context_sum":12,"peak_context_runs":13,"context_refreshes":14,"context_stops":15,)"
      R"("runaway_stops":16,"done_goals":17,"done_goal_cost_micros":18}},"today_cost_micros":19,)"
      R"("daily_limit_micros":20}}],"running":1,"max_running":8,"companies":[{}],"pipelines":[{{"project_id":"{}",)"
      R"("stages":[{{"id":"lint","name":"Lint","kind":"command","mode":"auto","auto_rule":"src/**"}}]}}]}}],)"
      R"("defaults":{{"id":"{}","factory_toml":"check = \"x\"","removed":false,"created_at":"{}","updated_at":"{}"}},)"
      R"("run_as_users":["wendro-factory"]}})",
      fmt::format(fmt::runtime(kProject), kId, when), kId, kId, kId, when, when,
      fmt::format(fmt::runtime(kCard), kId, when), kId, fmt::format(fmt::runtime(kItem), kId, when), kId,
      fmt::format(fmt::runtime(kCompany), kId, when), kId, kId, when, when);
  FactoryBoard b = read_ok<FactoryBoard>(board);
  EXPECT_EQ(rec::to_json(b), board);

  const std::string entry = fmt::format(
      R"({{"id":"{0}","card_id":"{0}","project_id":"{0}","kind":"verified","author":{{"kind":"run","item_id":"{0}"}},)"
      R"("text":"ok","column":"done","run_id":"{0}","check_id":"{0}","passed":false,"person":{{"team_shared":true}},)"
      R"("at":"{1}"}})",
      kId, when);
  EXPECT_EQ(rec::to_json(read_ok<FactoryCardEntry>(entry)), entry);
}

TEST(FactoryRoundTrip, SecretsAreNotPrinted) {
  StoredShare s = read_ok<StoredShare>(fmt::format(fmt::runtime(kShare), kId, "2024-01-02T03:04:05Z"));
  s.code_hash = "c0de";
  const std::string shown = rec::debug(s);
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("c0de"), std::string::npos) << shown;
  EXPECT_NE(shown.find("credential: Some(<redacted>)"), std::string::npos) << shown;
  EXPECT_NE(shown.find(R"(credential_hash: Some("ff"))"), std::string::npos) << shown;
}

}  // namespace
}  // namespace wendro::recordtest
