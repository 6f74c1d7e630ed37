// Company records: the snapshot with its employees, messages, questions and proposals, the
// memory notes, the owner's actions and the scope.

#include <fmt/format.h>

#include "tests/protocol/record_refusals.hpp"
#include "protocol/company/company.hpp"

namespace wendro::recordtest {
namespace {

// Written with the older key chat_id and without last_error, so that one text serves the alias
// check, the omitted key and, after an edit, the refusal. The outer braces are doubled for fmt.
const std::string kEmployee = fmt::format(
    R"({{"id":"dev","name":"Dev","role":"roles/dev.md","role_text":null,"model":null,"autonomy":"act","wake":null,)"
    R"("repos":[],"backlog":null,"state":"over_budget","chat_id":"{}","next_wake_at":null,"last_turn_at":null,)"
    R"("spend_today_micros":1500000,"daily_budget_micros":1000000,"turns_today":3,"max_turns_per_day":12,)"
    R"("pending_messages":0,"turn":null}})",
    kId);

TEST(CompanyEmployee, OlderAgentKeyAndOmittedLastError) {
  CompanyEmployee e = read_ok<CompanyEmployee>(kEmployee);
  EXPECT_EQ(e.state, CompanyEmployeeState::OverBudget);
  const std::string written = rec::to_json(e);
  // Reading accepts chat_id, but writing must use agent_id, so older text changes its key on the
  // first round trip.
  EXPECT_NE(written.find(fmt::format(R"("agent_id":"{}")", kId)), std::string::npos) << written;
  // An absent last_error leaves no key at all, whereas an absent backlog is still written as null,
  // as the next check shows.
  EXPECT_EQ(written.find("last_error"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("backlog":null)"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("spend_today_micros":1500000)"), std::string::npos) << written;
  e.last_error = "boom";
  // Once set, last_error is written as the last key. The leading comma and closing brace in the
  // expected text pin that place.
  EXPECT_TRUE(rec::to_json(e).ends_with(R"(,"last_error":"boom"})"));
  EXPECT_EQ(read_ok<CompanyEmployee>(rec::to_json(e)), e);

  std::string bad = kEmployee;
  // "over_budget" is 11 characters and occurs once in the text, as the value of state, so just
  // that value changes.
  bad.replace(bad.find("over_budget"), 11, "overbudget");
  EXPECT_EQ(refusal<CompanyEmployee>(bad),
            "unknown variant `overbudget`, expected one of `sleeping`, `queued`, `working`, `over_budget`, `paused`");
}

TEST(CompanySnapshot, EveryKeyWrittenAndTheArrayForm) {
  // Starts from the defaults and sets two fields, so the expected text also pins the default of
  // each other key: nulls, empty arrays, false and 0.
  CompanySnapshot s;
  s.repo = "o/company";
  s.factory_toml_error = "bad";
  EXPECT_EQ(rec::to_json(s),
            R"({"repo":"o/company","paused":false,"config_error":null,"roster_missing":false,"channel_hours":0,)"
            R"("factory_toml":null,"factory_toml_error":"bad","employees":[],"messages":[],"asks":[],)"
            R"("proposals":[],"running":0,"max_running":0})");
  // Inserting at index 1 puts the extra key right after the opening brace, with a trailing comma
  // that joins it to repo. The unknown key must be ignored and the rest must read back equal.
  EXPECT_EQ(read_ok<CompanySnapshot>(rec::to_json(s) .insert(1, R"("extra":1,)")), s);
  // The array holds 12 of the 13 values. The last, max_running, has no default in this form, so
  // the refusal gives its position, 12.
  EXPECT_EQ(refusal<CompanySnapshot>(R"(["r",false,null,false,24,null,null,[],[],[],[],0])"),
            "invalid length 12, expected struct CompanySnapshot with 13 elements");
}

TEST(CompanyRecords, MessagesNotesQuestionsProposals) {
  // The trailing "Question" differs from question just by its capital. Keys are matched by case,
  // so it is an unknown key and must neither count as a duplicate nor replace "?".
  const std::string ask = fmt::format(
      R"({{"id":"{}","employee_id":"dev","question":"?","options":[],"recommendation":null,"about_project":null,)"
      R"("created_at":"2024-01-02T03:04:05Z","answer":null,"answered_at":null,"Question":"ignored"}})",
      kId);
  CompanyAsk a = read_ok<CompanyAsk>(ask);
  EXPECT_EQ(a.question, "?");
  // Cuts the input before the extra key and closes the object again, which gives the text expected
  // from the writer.
  EXPECT_EQ(rec::to_json(a), ask.substr(0, ask.find(R"(,"Question")")) + "}");

  CompanyMessageRecord m;
  m.message.text = "hi";
  // 255 is the largest value a u8 holds; 256 is refused further down.
  m.hops = 255;
  // Fields left alone are written as the nil id, empty strings and the 1970 epoch.
  EXPECT_EQ(rec::to_json(m),
            R"({"company_id":"00000000-0000-0000-0000-000000000000","message":{"id":"00000000-0000-0000-0000-000000000000",)"
            R"("from":"","to":"","text":"hi","about_project":null,"created_at":"1970-01-01T00:00:00Z"},"hops":255})");
  // The message key is missing too, but hops is refused while the values are being read, before
  // missing keys are reported.
  EXPECT_EQ(refusal<CompanyMessageRecord>(R"({"company_id":"00000000-0000-0000-0000-000000000000","hops":256})"),
            "invalid value: integer `256`, expected u8");

  CompanyMemoryNote note;
  note.removed = true;
  EXPECT_EQ(read_ok<CompanyMemoryNote>(rec::to_json(note)), note);
  EXPECT_EQ(refusal<CompanyProposal>(fmt::format(R"({{"id":"{}","employee_id":"e","repo":"r","title":"t","body":"",)"
                                                 R"("state":"Open","created_at":"2024-01-02T03:04:05Z"}})",
                                                 kId)),
            "unknown variant `Open`, expected one of `open`, `started`, `rejected`");
}

TEST(CompanyAction, TagsAndPayloads) {
  // There are ten alternatives, so a numeric type must lie between 0 and 9 and 10 is refused.
  // Adding an alternative changes that bound as well as the list of names. save_rules without its
  // value is refused as an array.
  expect_cases<CompanyAction>({
      {R"({"type":"pause","employee_id":"x"})", ""},
      {R"({"employee_id":"x"})", "missing field `type`"},
      {R"({"type":"Pause"})",
       "unknown variant `Pause`, expected one of `pause`, `resume`, `wake_now`, `answer`, `approve_proposal`, "
       "`reject_proposal`, `reload`, `init_repo`, `save_roster`, `save_rules`"},
      {R"({"type":"answer"})", "missing field `ask_id`"},
      {R"(["save_rules"])", "invalid length 0, expected struct variant CompanyAction::SaveRules with 1 element"},
      {R"({"type":"save_rules","factory_toml":null})", ""},
      {R"({"type":10})", "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {R"({"type":"save_roster","roster":{"channel_hours":1}})", "missing field `employees`"},
  });
  // In object form the same missing factory_toml is accepted and written out as null.
  EXPECT_EQ(rec::to_json(read_ok<CompanyAction>(R"({"type":"save_rules"})")),
            R"({"type":"save_rules","factory_toml":null})");
  // The input gives account_id first, but the writer puts kind first, following its own field
  // order.
  EXPECT_EQ(rec::to_json(read_ok<CompanyScope>(fmt::format(R"({{"account_id":"{}","kind":"organization"}})", kId))),
            fmt::format(R"({{"kind":"organization","account_id":"{}"}})", kId));
  EXPECT_EQ(refusal<CompanyScope>(R"({"kind":"Organization"})"),
            "unknown variant `Organization`, expected `organization` or `project`");
  CompanyEmployeeEdit edit;
  // A default edit has the autonomy observe, while the other fields are empty, zero or null.
  EXPECT_EQ(rec::to_json(edit),
            R"({"id":"","name":"","role":"","role_text":null,"model":null,"wake":null,"autonomy":"observe",)"
            R"("daily_budget_micros":0,"max_turns_per_day":0,"repos":[],"backlog":null})");
  // The key state belongs to CompanyEmployee and is ignored here. The nullable keys role_text,
  // model, wake and backlog may be missing.
  EXPECT_EQ(read_ok<CompanyEmployeeEdit>(R"({"id":"a","name":"b","role":"c","autonomy":"act","daily_budget_micros":1,)"
                                         R"("max_turns_per_day":2,"repos":[],"state":"working"})")
                .autonomy,
            CompanyAutonomy::Act);
}

}  // namespace
}  // namespace wendro::recordtest
