// A folder project's team over a real store, without agents: which turns are due, what a
// failed turn keeps, the company's limits on turns in flight and money, the owner's orders,
// the board messages' bounds, and the texts an employee and the owner read.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/db/factory/company.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "daemon/factory/company/turns/backlog.hpp"
#include "daemon/factory/company/turns/brief.hpp"
#include "daemon/factory/company/folder_team.hpp"
#include "daemon/factory/company/turns/notices.hpp"
#include "daemon/factory/company/owner_actions.hpp"
#include "daemon/factory/company/roster_text.hpp"
#include "daemon/factory/company/snapshot.hpp"
#include "daemon/factory/company/turns/settle.hpp"
#include "daemon/factory/company/turns/spend.hpp"
#include "daemon/factory/company/team.hpp"
#include "daemon/factory/briefs/follow_ups.hpp"
#include "daemon/factory/company/worker_notes.hpp"
#include "daemon/factory/journal/card_history.hpp"
#include "daemon/factory/company/turns/turn_failure.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"

namespace wendro::factory {
namespace {

// Checks how employee turns become due, start, settle and fail, and what the owner and the
// employees are shown. The plain tests pass hand-built runtimes, rosters and messages to single
// functions at a fixed time. The fixture tests store a team roster and edit the saved state, then
// run a settle pass or an owner's action and read the state back. In those tests the steps share
// the store and the engine's company hub. No agent is launched, so a test that needs a pending
// turn or a waiting reply writes those fields itself.
const Timestamp kNow = Timestamp(1'800'000'000, 0);
// Offsets count whole seconds from the fixed time, and a negative one lies in the past: at(-60) is
// one minute earlier.
Timestamp at(std::int64_t seconds_from_now) { return Timestamp(kNow.seconds() + seconds_from_now, 0); }

// The id is moved into the name, so the role path has to be built from e.id, as the parameter is
// no longer usable by then. The default budget of 1,000,000 micros is one dollar. No wake schedule
// is set, so such an employee is not due by time unless its runtime holds a sleep.
RosterEmployee employee(std::string id, std::int64_t budget = 1'000'000) {
  RosterEmployee e;
  e.id = id;
  e.name = std::move(id);
  e.role = "roles/" + e.id + ".md";
  e.daily_budget_micros = budget;
  e.max_turns_per_day = 6;
  return e;
}

// A case that sets two fields at once proves which of them wins. A pending turn or an unsettled
// reply holds back everything, even the owner's wake. The wake gets through a retry wait, yields
// to a correction and comes before messages.
TEST(DueTurnReason, FollowsTheOrderOfReasonsAndTheLoopGuard) {
  LoadedCompany company;
  const Uuid far = Uuid::v4(), near = Uuid::v4();
  // The last number is the message's hop count, and the two messages lie on either side of the
  // loop guard. An inbox holding only the one with six hops is no reason for a turn, while one
  // with five hops is. That keeps employees from waking each other without end.
  company.messages.push_back({Uuid{}, {far, "a", "lead", "far", std::nullopt, kNow}, 6});
  company.messages.push_back({Uuid{}, {near, "a", "lead", "near", std::nullopt, kNow}, 5});
  RosterEmployee waking = employee("lead");
  // The schedule repeats after 900 seconds. A last turn at -900 is therefore due exactly now, one
  // at -60 is not, and an employee with no turn yet is due at once.
  waking.wake_schedule = WakeSchedule{900, ""};
  using R = CompanyTurnReason;
  // The scheduled flag selects the employee with the wake schedule instead of one without, and an
  // empty want means that no turn is due.
  struct Case {
    const char* name;
    std::function<void(Runtime&)> set;
    bool scheduled = false;
    std::optional<R> want;
  };
  const std::vector<Case> cases = {
      {"nothing waits", [](Runtime&) {}, false, std::nullopt},
      {"a pending turn", [](Runtime& r) { r.turn_pending = true, r.wake_now = true; }, false, std::nullopt},
      {"a reply to settle", [](Runtime& r) { r.reply_ready = true, r.correction = "x"; }, false, std::nullopt},
      {"waiting to retry", [&](Runtime& r) { r.retry_at = at(10), r.inbox = {near}; }, false, std::nullopt},
      {"the owner's wake during a retry wait", [](Runtime& r) { r.retry_at = at(10), r.wake_now = true; }, false, R::WakeNow},
      {"a correction first", [](Runtime& r) { r.correction = "x", r.wake_now = true; }, false, R::Correction},
      {"the owner's wake before messages", [](Runtime& r) { r.wake_now = true, r.answers = {Uuid::v4()}; }, false, R::WakeNow},
      {"an answer", [](Runtime& r) { r.answers = {Uuid::v4()}; }, false, R::Messages},
      {"a notice", [](Runtime& r) { r.notices = {"n"}; }, false, R::Messages},
      {"only messages six hops away", [&](Runtime& r) { r.inbox = {far}; }, false, std::nullopt},
      {"one message five hops away", [&](Runtime& r) { r.inbox = {far, near}; }, false, R::Messages},
      {"a message no longer stored", [](Runtime& r) { r.inbox = {Uuid::v4()}; }, false, R::Messages},
      {"its own sleep has passed", [](Runtime& r) { r.sleep_until = at(-1); }, false, R::Scheduled},
      {"its own sleep is ahead", [](Runtime& r) { r.sleep_until = at(60); }, true, std::nullopt},
      {"a schedule with no turn yet", [](Runtime&) {}, true, R::Scheduled},
      {"a schedule not due", [](Runtime& r) { r.last_turn_at = at(-60); }, true, std::nullopt},
      {"a schedule due", [](Runtime& r) { r.last_turn_at = at(-900); }, true, R::Scheduled},
  };
  for (const Case& c : cases) {
    // Each case gets a new runtime, so a field set by one cannot decide the next.
    Runtime r;
    c.set(r);
    EXPECT_EQ(due_turn_reason(c.scheduled ? waking : employee("lead"), r, company, kNow), c.want) << c.name;
  }
}

TEST(FailedTurn, GivesWhatItCarriedBackAndWaitsLongerEachTimeUpToHalfAnHour) {
  // The pause starts at 30 seconds and doubles with each earlier failure: four give 30 * 16 = 480
  // and five give 960. Six would give 1920 and are held at 1800. The count of 40 checks that a
  // long run of failures stays at the cap, where plain doubling would overflow 32 bits.
  for (const auto& [earlier, pause] : std::vector<std::pair<std::uint32_t, std::int64_t>>{{0, 30}, {1, 60}, {4, 480}, {5, 960}, {6, 1800}, {40, 1800}})
    EXPECT_EQ(retry_pause_seconds(earlier), pause) << earlier;
  Runtime r;
  const Uuid old = Uuid::v4(), carried = Uuid::v4();
  r.inbox = {old};
  // The turn_ fields hold what the turn took with it. The plain fields hold what arrived or stayed
  // behind meanwhile, so a failure has to merge the two.
  r.turn_inbox = {carried};
  r.notices = {"kept"};
  r.turn_notices = {"kept", "back"};
  r.turns_today = 3;
  r.turn_counted = true;
  r.failures = 4;
  record_failed_turn(r, "boom", kNow);
  // The carried message goes in front of the one that came later, so the next turn still reads
  // them in order of arrival.
  EXPECT_EQ(r.inbox, (std::vector<Uuid>{carried, old}));
  // The notice found in both lists appears once after the merge.
  EXPECT_EQ(r.notices, (std::vector<std::string>{"kept", "back"}));
  EXPECT_TRUE(r.turn_inbox.empty());
  // The turn had been counted, so failing takes it off the day's number, from 3 to 2, and it does
  // not use up the employee's turn limit.
  EXPECT_EQ(r.turns_today, 2u);
  EXPECT_FALSE(r.turn_counted);
  EXPECT_EQ(r.failures, 5u);
  // The pause follows from the four failures before this one, 30 * 16 = 480 seconds, although the
  // stored count is already five.
  EXPECT_EQ(r.retry_at, at(480));
  EXPECT_EQ(r.last_error, "boom");
}

TEST(TurnFailureText, ReadsOnlyTheCurrentTurnAndPrefersItsErrorOutput) {
  // This line marks where a turn begins. A failure that stands before the last such line belongs
  // to an earlier turn and is not reported.
  const std::string user = R"({"type":"wendro_user"})";
  const std::string ok = R"({"type":"result","is_error":false,"result":"fine"})";
  const std::string failure = R"({"type":"system","wendro_failure":{"kind":"crashed","detail":"it crashed"}})";
  // A failure whose recovery is a retry neither counts as one nor hides the real failure before
  // it, so the text stays that of the crash.
  const std::string retry = R"({"type":"system","wendro_failure":{"kind":"network","detail":"flaky","recovery":"retry"}})";
  const std::string echo = R"({"type":"system","wendro_failure":{"kind":"crashed","detail":"again","echo":true}})";
  // The surrounding spaces and the line break are trimmed from the error output. Output that is
  // blank after trimming counts as none, and the failure's own detail is used.
  const std::string stderr_line = R"({"type":"stderr","data":"  out of memory \n"})";
  const std::string blank = R"({"type":"stderr","data":"   "})";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"no lines", {}, std::nullopt},
      {"not json", {"garbage"}, std::nullopt},
      {"a clean end after a failure", {user, failure, ok}, std::nullopt},
      {"a failure", {user, failure}, "it crashed"},
      {"a planned retry is no failure", {user, failure, retry}, "it crashed"},
      {"an echo is ignored", {user, echo}, std::nullopt},
      {"the error output wins", {user, stderr_line, failure}, "out of memory"},
      {"blank error output is ignored", {user, blank, failure}, "it crashed"},
      {"an earlier turn's failure", {failure, user, R"({"type":"assistant"})"}, std::nullopt},
      {"an error result", {user, R"({"type":"result","is_error":true,"result":"usage limit"})"}, "usage limit"},
  };
  for (const Case& c : cases) EXPECT_EQ(turn_failure_text(AgentProvider::Claude, c.lines), c.want) << c.name;
}

TEST(BoardMessages, KeepTheNewestFiveHundredAndLeaveNoInboxPointingAtADroppedOne) {
  LoadedCompany company;
  const Uuid id = Uuid::v4();
  const std::vector<RosterEmployee> roster = {employee("lead"), employee("dev")};
  // The oldest message goes to dev alone, so that dropping it later must also change an inbox and
  // not just the message list.
  const Uuid first = post_company_message(company, id, "owner", "dev", "first", std::nullopt, 0, roster, at(0)).id;
  post_company_message(company, id, "lead", "*", "all", std::nullopt, 1, roster, at(1));
  EXPECT_EQ(company.state.employees["dev"].inbox.size(), 2u);
  EXPECT_TRUE(company.state.employees["lead"].inbox.empty()) << "a broadcast skips its sender";
  // Two messages are already posted, so 499 more make 501, one over the bound. Exactly the first
  // is dropped.
  for (int i = 0; i < 499; ++i) post_company_message(company, id, "owner", "lead", "m", std::nullopt, 0, roster, at(2 + i));
  EXPECT_EQ(company.messages.size(), kMaxCompanyMessages);
  EXPECT_EQ(std::ranges::find(company.state.employees["dev"].inbox, first), company.state.employees["dev"].inbox.end());
  // The broadcast is the second oldest and still stored, so its inbox entry has to survive the
  // removal of the first.
  EXPECT_EQ(company.state.employees["dev"].inbox.size(), 1u);
  EXPECT_EQ(company.new_messages.size(), 501u) << "every new message is stored; the store keeps the newest";
}

TEST(TaskNotices, AnnounceAnEndOrAWaitForTheOwnerOnceAndRecordTheRestSilently) {
  CompanyState state;
  // Indexing alone creates the runtime that the notices are added to.
  state.employees["dev"];
  const Uuid card = Uuid::v4();
  // The proposal ties its author to the card, and the run carries the same card id. Through that
  // link a change in the run's state reaches dev.
  state.proposals.push_back({Uuid::v4(), "dev", "p", "Add it", "", CompanyProposalState::Started, kNow, card});
  FactoryItem run;
  run.id = Uuid::v4();
  run.card_id = card;
  RunsByCard runs;
  // Replaces the card's run with one in the given state. The result tells whether the recorded
  // state changed, which is separate from whether a notice was written.
  const auto see = [&](FactoryState s) {
    run.state = s;
    runs[card] = run;
    return task_state_notices(state, "dev", runs);
  };
  EXPECT_TRUE(see(FactoryState::Coding));
  EXPECT_TRUE(state.employees["dev"].notices.empty()) << "the first state seen is recorded silently";
  EXPECT_TRUE(see(FactoryState::CiWait));
  EXPECT_TRUE(state.employees["dev"].notices.empty());
  // Merged is an end, so this change adds a notice where the one from Coding to CiWait added none.
  EXPECT_TRUE(see(FactoryState::Merged));
  EXPECT_FALSE(see(FactoryState::Merged)) << "the same state twice is no change";
  EXPECT_EQ(state.employees["dev"].notices, (std::vector<std::string>{"Your task `Add it` is now merged."}));
}

TEST(Briefs, ShowOnlyTheCorrectionForAnUnreadableBlockAndNameWhatIsNew) {
  EmployeeBrief b;
  b.employee = employee("lead", 1'500'000);
  // The roster holds only the employee itself, so the colleagues' list further down must begin
  // with the owner.
  b.roster = {b.employee};
  b.project_name = "shop";
  b.reason = CompanyTurnReason::Scheduled;
  b.messages_to_you = {{Uuid::v4(), "dev", "*", " all hands ", std::nullopt, kNow}};
  // With an error set, the brief holds just the heading and the request for a corrected block. The
  // waiting message is left out, and it appears once the error is reset.
  b.block_error = "invalid JSON";
  const std::string corrected = turn_brief(b);
  EXPECT_EQ(corrected, "[Wendro company - Scheduled wake. Spent today: $0.00 of $1.50]\n\n"
                       "invalid JSON. Reply again with only a corrected `wendro-company` block.\n\n");
  b.block_error.reset();
  const std::string text = turn_brief(b);
  EXPECT_NE(text.find("From `dev` (to everyone): all hands\n\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Nothing new is addressed to you."), std::string::npos) << "a message is new";
  b.messages_to_you.clear();
  EXPECT_NE(turn_brief(b).find("Nothing new is addressed to you."), std::string::npos);
  const std::string intro = employee_brief(b);
  EXPECT_TRUE(intro.starts_with("You are lead (id `lead`), an employee of the team of the shop project"));
  EXPECT_NE(intro.find("## Colleagues\n\n- `owner` the owner"), std::string::npos) << "alone with the owner";
  EXPECT_NE(intro.find("Your budget is $1.50 a day and 6 turns"), std::string::npos);
}

TEST(Texts, ClipNotificationsAtTwoHundredCharacters) {
  EXPECT_EQ(clip_text_200(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(clip_text_200(std::string(201, 'a')), std::string(200, 'a') + "...");
  std::string wide;
  // The character takes two bytes, so 201 of them are 402 bytes. The cut falls after 200
  // characters, at byte 400, and does not split one in half.
  for (int i = 0; i < 201; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(clip_text_200(wide), wide.substr(0, 400) + "...") << "characters, not bytes";
}

// The cases give the order in which a state is chosen. A turn pending or being started shows as
// working even in a paused company, then comes the pause, then the day's limits, which the owner's
// wake lifts.
TEST(EmployeeSnapshot, WorkingWinsOverPausedAndTheOwnersWakeOverTheDaysLimits) {
  const RosterEmployee e = employee("dev");  // $1 and 6 turns a day
  const LoadedCompany company;
  using St = CompanyEmployeeState;
  struct Case {
    const char* name;
    std::function<void(Runtime&)> set;
    bool paused = false;
    EmployeeSpend spend{};
    // Stands for a turn that is just being started and is not yet marked as pending in the stored
    // runtime.
    bool running = false;
    St want{};
  };
  // Each value reaches just one limit. The first spends the whole dollar in two turns, the second
  // uses all six turns for 10 micros.
  const EmployeeSpend broke{1'000'000, 2}, tired{10, 6};
  const auto nothing = [](Runtime&) {};
  const auto woken = [](Runtime& r) { r.wake_now = true; };
  const std::vector<Case> cases = {
      {"idle", nothing, false, {}, false, St::Sleeping},
      {"a notice waits", [](Runtime& r) { r.notices = {"n"}; }, false, {}, false, St::Queued},
      {"a turn being started", nothing, false, {}, true, St::Working},
      {"a pending turn in a paused company", [](Runtime& r) { r.turn_pending = true; }, true, {}, false, St::Working},
      {"paused", woken, true, {}, false, St::Paused},
      {"out of money", [](Runtime& r) { r.notices = {"n"}; }, false, broke, false, St::OverBudget},
      {"out of money, woken", woken, false, broke, false, St::Queued},
      {"out of money, woken but waiting on a reply", [](Runtime& r) { r.wake_now = true, r.reply_ready = true; }, false, broke, false,
       St::Sleeping},
      {"out of turns", nothing, false, tired, false, St::OverBudget},
      {"out of turns, woken", woken, false, tired, false, St::Queued},
  };
  for (const Case& c : cases) {
    Runtime r;
    c.set(r);
    EXPECT_EQ(employee_snapshot(e, r, company, c.paused, c.spend, c.running, kNow).state, c.want) << c.name;
  }

  // The next wake: a retry still ahead, else its own sleep, else its schedule.
  RosterEmployee waking = employee("lead");
  waking.wake_schedule = WakeSchedule{900, ""};
  Runtime r;
  // The three times are removed one after another, so each check shows the next source taking
  // over: the retry at 30, the sleep at 300, then the schedule at -60 + 900 = 840.
  r.last_turn_at = at(-60);
  r.sleep_until = at(300);
  r.retry_at = at(30);
  EXPECT_EQ(employee_snapshot(waking, r, company, false, {}, false, kNow).next_wake_at, at(30));
  // A retry time already past is passed over, though the field is still set.
  r.retry_at = at(-1);
  EXPECT_EQ(employee_snapshot(waking, r, company, false, {}, false, kNow).next_wake_at, at(300));
  r.sleep_until.reset();
  EXPECT_EQ(employee_snapshot(waking, r, company, false, {}, false, kNow).next_wake_at, at(840));
}

// A folder project and the folder team stored for it.
class CompanyPass : public testing::EngineFixture {
 protected:
  // The base set-up has to run first, since it provides the engine used here. Notifications are
  // collected as title and body joined by a bar, so a test can compare both at once.
  void SetUp() override {
    EngineFixture::SetUp();
    project_ = saved(folder_project("shop"));
    company_hub(*engine_).bind_notifications([this](NotificationRecord r) { notices_.push_back(r.title + " | " + r.body); });
  }
  // Saves the roster under the one id that folder projects share. A failed ASSERT returns only
  // from this helper, and the test goes on without a team.
  void team(const std::string& roster) {
    LocalTeam t{folder_team_id(), roster, {}, false, kNow, kNow};
    ASSERT_TRUE(db::save_local_team(*db_, rec::to_value(t)));
  }
  // The extra text lands inside the same employee table, so it must be made of that table's own
  // keys, such as a budget or a list of repos.
  static std::string member(const std::string& id, const std::string& extra = "") {
    return "[[employee]]\nid = \"" + id + "\"\nrole = \"roles/x.md\"\nmax_turns_per_day = 6\n" + extra + "\n";
  }
  CompanyScope scope() const { return CompanyScope{CompanyScope::Project{project_.id}}; }
  CompanyConfig config() {
    auto c = company_for_scope(*engine_, scope(), false);
    EXPECT_TRUE(c && c->roster);
    return c.value_or(CompanyConfig{});
  }
  // The error text is read only when the check fails, since the streamed message is evaluated only
  // then. An empty company is returned in that case, so that the test can go on.
  LoadedCompany state() {
    auto s = company_state(*engine_, project_.id);
    EXPECT_TRUE(s) << s.error().to_string();
    return s ? std::move(*s) : LoadedCompany{};
  }
  // Loads the whole state, lets the caller edit it and stores it back. Anything saved between the
  // load and the store would be overwritten, so the function passed in must not write to the store
  // itself.
  void change(const std::function<void(CompanyState&)>& f) {
    LoadedCompany s = state();
    f(s.state);
    ASSERT_TRUE(upsert_company_state(*engine_, project_.id, s));
  }
  // Runs one settle pass and returns the ids of the employees whose turns it would start, in the
  // order given. The default time is the real clock and not the fixed one, so times written for
  // this pass have to be close to the present.
  std::vector<std::string> started(Timestamp now = Timestamp::now()) {
    auto starts = settle_company_turns(*engine_, config(), now);
    EXPECT_TRUE(starts) << starts.error().to_string();
    std::vector<std::string> out;
    for (const TurnStart& t : starts.value_or(std::vector<TurnStart>{})) {
      out.push_back(t.employee.id);
      // No agent takes up these turns, so their marks are removed from the hub. Left in place,
      // they would still count as in flight on the next pass.
      company_hub(*engine_).clear_turn(turn_key(project_.id, t.employee.id));
    }
    return out;
  }
  // Turns success and refusal into one string, so a test compares the exact words in either case.
  std::string act(const CompanyAction& a) {
    auto r = handle_company_owner_action(*engine_, scope(), a);
    return r ? *r : "refused: " + r.error().to_string();
  }
  FactoryProject project_;
  std::vector<std::string> notices_;
};

TEST_F(CompanyPass, AtMostTwoTurnsAreInFlightAndAPendingTurnCounts) {
  team(member("a") + member("b") + member("c"));
  // A waiting notice makes all three due, so only the limit on turns in flight can hold one back.
  change([](CompanyState& s) {
    for (const char* id : {"a", "b", "c"}) s.employees[id].notices = {"go"};
  });
  EXPECT_EQ(started(), (std::vector<std::string>{"a", "b"}));
  // The sent time and the agent id make this a turn still under way. Without an agent the pass
  // would settle it and free its place.
  change([](CompanyState& s) { s.employees["a"].turn_pending = true, s.employees["a"].turn_sent_at = Timestamp::now(), s.employees["a"].agent_id = Uuid::v4(); });
  // The first pass left b's notice stored, so b is due again and takes the second place, while c
  // waits once more.
  EXPECT_EQ(started(), (std::vector<std::string>{"b"})) << "one pending, one more starts, in roster order";
}

TEST_F(CompanyPass, APendingTurnWithoutAnAgentSettlesWithNothingApplied) {
  team(member("a"));
  const Uuid carried = Uuid::v4();
  change([&](CompanyState& s) {
    Runtime& r = s.employees["a"];
    r.turn_pending = true;
    r.turn_inbox = {carried};
    r.turn_counted = true;
    // Two earlier failures are set so that the reset to zero shows: a turn settled this way does
    // not count as another failure.
    r.failures = 2;
  });
  EXPECT_TRUE(started().empty());
  const Runtime r = state().state.employees["a"];
  EXPECT_FALSE(r.turn_pending);
  EXPECT_FALSE(r.reply_ready);
  EXPECT_TRUE(r.turn_inbox.empty());
  EXPECT_EQ(r.failures, 0u);
}

TEST_F(CompanyPass, AnEmployeeOverItsTurnLimitWaitsWithOneNoticeADayButTheOwnersWakeStartsIt) {
  // Nothing is spent here, so the half dollar is untouched and the limit reached is the six turns
  // a day that member() writes.
  team(member("a", "daily_budget_usd = 0.5"));
  const CalendarDate today = local_date(Timestamp::now());
  change([&](CompanyState& s) {
    Runtime& r = s.employees["a"];
    // The count of turns belongs to a calendar day, so the local date is stored with it for the
    // six to count as today's.
    r.turns_day = today;
    r.turns_today = 6;
    r.notices = {"go"};
  });
  EXPECT_TRUE(started().empty());
  // The second pass finds the employee still over its limit and must not notify again, which is
  // why the list below holds one entry.
  EXPECT_TRUE(started().empty());
  EXPECT_EQ(notices_, (std::vector<std::string>{"a is out of budget for today | Spent $0.00 in 6 turns; it sleeps until midnight."}));
  EXPECT_EQ(act(CompanyAction{CompanyAction::WakeNow{"a"}}), "Waking");
  EXPECT_EQ(started(), (std::vector<std::string>{"a"}));
}

TEST_F(CompanyPass, APausedTeamStartsNothingAndStillSettles) {
  team(member("a"));
  EXPECT_EQ(act(CompanyAction{CompanyAction::Pause{}}), "Paused");
  // The reply has to be settled before another turn can be due. The paused pass does that and
  // keeps the notice, so the employee starts right after the resume.
  change([](CompanyState& s) { s.employees["a"].notices = {"go"}, s.employees["a"].reply_ready = true; });
  EXPECT_TRUE(started().empty());
  EXPECT_FALSE(state().state.employees["a"].reply_ready);
  EXPECT_EQ(act(CompanyAction{CompanyAction::Resume{}}), "Resumed");
  EXPECT_EQ(started(), (std::vector<std::string>{"a"}));
}

TEST_F(CompanyPass, TheOwnersOrdersAreCheckedBeforeAnythingIsStored) {
  EXPECT_EQ(act(CompanyAction{CompanyAction::Pause{}}), "refused: the company has no roster yet");
  // Reloading is accepted without a roster, whereas pausing needs one.
  EXPECT_EQ(act(CompanyAction{CompanyAction::Reload{}}), "Reloaded");
  team(member("lead"));
  EXPECT_EQ(act(CompanyAction{CompanyAction::InitRepo{}}), "refused: the folder projects' team already exists; edit it in Settings");
  // Ids are compared with their case, so Lead does not find lead.
  EXPECT_EQ(act(CompanyAction{CompanyAction::WakeNow{"Lead"}}), "refused: no employee 'Lead'");
  EXPECT_EQ(act(CompanyAction{CompanyAction::Answer{Uuid::v4(), "yes"}}), "refused: no such question");
  const Uuid ask = Uuid::v4();
  change([&](CompanyState& s) { s.asks.push_back({ask, "lead", "ship?", {"yes", "no"}, std::nullopt, std::nullopt, kNow, std::nullopt, std::nullopt}); });
  // One character over the bound is refused, and the question stays open for the valid answer that
  // follows.
  EXPECT_EQ(act(CompanyAction{CompanyAction::Answer{ask, std::string(8001, 'y')}}), "refused: an answer must be 1-8000 characters");
  EXPECT_EQ(act(CompanyAction{CompanyAction::Answer{ask, " yes "}}), "Answered");
  EXPECT_EQ(act(CompanyAction{CompanyAction::Answer{ask, "no"}}), "refused: the question is already answered");
  const LoadedCompany s = state();
  EXPECT_EQ(s.state.asks[0].answer, "yes");
  // The answer is stored without its outer spaces, and the question's id is queued for the
  // employee who asked. A queued answer is a reason for its next turn.
  EXPECT_EQ(s.state.employees.at("lead").answers, (std::vector<Uuid>{ask}));
  EXPECT_EQ(act(CompanyAction{CompanyAction::RejectProposal{Uuid::v4()}}), "refused: no open proposal with that id");
  EXPECT_EQ(act(CompanyAction{CompanyAction::SaveRules{}}), "refused: a folder project team has no organization rules; use the factory settings");
}

TEST_F(CompanyPass, ARejectedProposalDeletesItsBacklogCardAndTellsItsAuthor) {
  team(member("lead"));
  const FactoryCard proposed = card(project_, "Add it");
  const Uuid id = Uuid::v4();
  // The proposal carries the id of its Backlog card, which is how the rejection finds the card to
  // delete.
  change([&](CompanyState& s) { s.proposals.push_back({id, "lead", "shop", "Add it", "", CompanyProposalState::Open, kNow, proposed.id}); });
  EXPECT_EQ(act(CompanyAction{CompanyAction::RejectProposal{id}}), "Rejected");
  EXPECT_FALSE(factory_card(*engine_, proposed.id)) << "the card is deleted";
  const LoadedCompany s = state();
  EXPECT_EQ(s.state.proposals[0].state, CompanyProposalState::Rejected);
  EXPECT_EQ(s.state.employees.at("lead").notices, (std::vector<std::string>{"The owner rejected your task `Add it`."}));
}

TEST_F(CompanyPass, ASavedRosterKeepsTheMembersOfOtherProjectsOnly) {
  // The three members differ in their repos: lead names none, shopper names another project, and
  // here names this one in capitals. Saving a roster for this project replaces the first and the
  // last and keeps shopper, so the match on the project's name ignores case.
  team(member("lead") + member("shopper", "repos = [\"Other\"]") + member("here", "repos = [\"SHOP\"]"));
  CompanyEmployeeEdit dev;
  dev.id = "dev";
  dev.name = "dev";
  dev.role = "roles/dev.md";
  dev.role_text = "# dev\n";
  dev.daily_budget_micros = 1'000'000;
  dev.max_turns_per_day = 6;
  EXPECT_EQ(act(CompanyAction{CompanyAction::SaveRoster{CompanyRosterEdit{24, {dev}}}}), "refused: write the role prompt of 'shopper'")
      << "a kept member's role prompt must exist";
  auto stored_team = folder_team(*engine_);
  ASSERT_TRUE(stored_team && *stored_team);
  LocalTeam t = **stored_team;
  // The stored team had no role texts, so shopper could not be kept. With its prompt in place the
  // same edit is accepted.
  t.roles["roles/x.md"] = "# x\n";
  ASSERT_TRUE(db::save_local_team(*db_, rec::to_value(t)));
  EXPECT_EQ(act(CompanyAction{CompanyAction::SaveRoster{CompanyRosterEdit{24, {dev}}}}), "Saved for every folder project");
  auto after = folder_team(*engine_);
  ASSERT_TRUE(after && *after);
  EXPECT_TRUE((*after)->roster.starts_with(std::string(roster_header(false)) + "\n")) << (*after)->roster;
  // The header's exact length is fixed here, so a change to its wording has to change this number
  // too.
  EXPECT_EQ(roster_header(false).size(), 796u);
  // The saved text is parsed again, so the check also proves that what was written is a valid
  // roster. The edited members come first and the kept ones after them.
  auto roster = validate_company_roster((*after)->roster, std::nullopt);
  ASSERT_TRUE(roster);
  std::vector<std::string> ids;
  for (const auto& e : roster->employees) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"dev", "shopper"}));
  EXPECT_EQ((*after)->roles.count("roles/dev.md"), 1u);
}

TEST_F(CompanyPass, TheOwnersNotesForAWorkerRideOnceInFrontOfItsNextTurnAndComeBackWhenItIsNotDelivered) {
  FactoryItem run;
  run.id = Uuid::v4();
  run.project_id = project_.id;
  EXPECT_EQ(with_owner_messages({}, "Fix it."), "Fix it.");
  // The note is stored with its spaces. They are trimmed only when it is written into the worker's
  // text, and the raw form is what comes back when delivery fails.
  change([&](CompanyState& s) { s.item_notes[run.id] = {" use the cache "}; });
  const std::vector<std::string> taken = take_owner_notes(*engine_, run);
  EXPECT_EQ(with_owner_messages(taken, "Fix it."),
            "Messages from the owner while you worked (take them into account):\n- use the cache\n\nFix it.");
  EXPECT_TRUE(take_owner_notes(*engine_, run).empty()) << "taken once";
  // A newer note arrives while the first is out for delivery. Giving the first back must put it in
  // front and must not overwrite the newer one.
  change([&](CompanyState& s) { s.item_notes[run.id] = {"later"}; });
  give_back_owner_notes(*engine_, run, taken);
  EXPECT_EQ(state().state.item_notes.at(run.id), (std::vector<std::string>{" use the cache ", "later"}));
  // Delivered notes are in the run's card history, the owner's.
  engine_->bind_flags([](std::string_view) { return true; });
  // Until now the run had no card. The notes are written to a card's history, so one is needed
  // before they can be journaled.
  run.card_id = card(project_, "Fix").id;
  journal_owner_notes(*engine_, run, taken);
  auto journal = load_card_journal(*engine_, run.card_id);
  ASSERT_TRUE(journal) << journal.error().to_string();
  const auto noted = std::ranges::find_if(*journal, [](const FactoryCardEntry& e) { return e.text == "For the run's worker: use the cache"; });
  ASSERT_NE(noted, journal->end());
  EXPECT_TRUE(std::holds_alternative<FactoryEntryAuthor::Owner>(noted->author.v));
  EXPECT_EQ(noted->run_id, run.id);
}

TEST_F(CompanyPass, ABacklogDutyWorksOnlyTheFreeCardsItsLabelsKeepAndPromotesAfterTheirDependencies) {
  RosterEmployee groomer = employee("groomer");
  // The duty keeps cards labelled ui and leaves out those labelled later. A card with both is left
  // out, and so is one with no label.
  groomer.backlog = CompanyBacklogDuty{CompanyBacklogMode::Promote, 3, {"ui"}, {"later"}};
  const auto labelled = [&](std::string title, std::vector<std::string> labels) {
    FactoryCard c = card(project_, std::move(title));
    c.labels = std::move(labels);
    auto r = store_card(*engine_, c);
    EXPECT_TRUE(r) << r.error().to_string();
    return r.value_or(c);
  };
  // The label has spaces and capitals and still matches ui, so labels are compared trimmed and
  // without case.
  const FactoryCard base = labelled("Base", {" UI "});
  FactoryCard top = labelled("Top", {"ui"});
  top.depends_on = {base.id};
  ASSERT_TRUE(store_card(*engine_, top));
  labelled("Skipped", {"ui", "later"});
  labelled("Unlabelled", {});
  auto all = load_cards(*engine_);
  ASSERT_TRUE(all);
  std::vector<std::string> titles;
  for (const FactoryCard& c : backlog_duty_cards(*all, project_.id, groomer)) titles.push_back(c.title);
  // The titles are sorted because this check is about which cards are chosen and not about their
  // order.
  std::ranges::sort(titles);
  EXPECT_EQ(titles, (std::vector<std::string>{"Base", "Top"}));
  EXPECT_TRUE(backlog_duty_cards(*all, project_.id, employee("idle")).empty()) << "no duty, no cards";

  // The first eight characters of a card's id are enough to name it, and the refusal repeats that
  // short form.
  const std::string ref = top.id.to_string().substr(0, 8);
  EXPECT_EQ(promote_backlog_card(*engine_, project_.id, groomer, ref).error().to_string(),
            "card " + ref + " waits on Backlog cards, promote them first: Base");
  ASSERT_TRUE(refine_backlog_card(*engine_, project_.id, groomer, ref, std::nullopt, std::string("Do it."), {"Groomed", "UI"}));
  // The second call repeats the first with another spelling of the label. The body must not gain a
  // second signature, and the label must not be added again: the first spelling, Groomed, stays.
  ASSERT_TRUE(refine_backlog_card(*engine_, project_.id, groomer, ref, std::nullopt, std::string("Do it."), {"groomed"}));
  const FactoryCard refined = stored(top.id);
  EXPECT_EQ(refined.body, "Do it.\n\n(Brief refined by the company employee `groomer`.)") << "signed once";
  EXPECT_EQ(refined.labels, (std::vector<std::string>{"ui", "Groomed"}));
  // Promoting Base moves it out of the Backlog, so Top no longer waits on it and the next call
  // succeeds.
  EXPECT_EQ(promote_backlog_card(*engine_, project_.id, groomer, base.id.to_string().substr(0, 8)).value_or(""), "Base");
  EXPECT_EQ(promote_backlog_card(*engine_, project_.id, groomer, ref).value_or(""), "Top");
  EXPECT_EQ(stored(top.id).column, FactoryColumn::Ready);
  EXPECT_FALSE(promote_backlog_card(*engine_, project_.id, groomer, ref)) << "no longer a Backlog card";
}

TEST(BacklogEntries, CutLongBriefsByCharactersAndListOnlyOpenDependencies) {
  FactoryCard open, done, card;
  open.id = Uuid::v4();
  open.title = " Open one ";
  done.id = Uuid::v4();
  done.column = FactoryColumn::Done;
  card.id = Uuid::v4();
  // Of the three dependencies only the open one is listed. The second is in Done, and the third is
  // an id that no card in the list has.
  card.depends_on = {open.id, done.id, Uuid::v4()};
  std::string body;
  // The 1300 characters take two bytes each. The cut keeps 1200 of them, which is 2400 bytes, and
  // a body of exactly 1200 is left whole further down.
  for (int i = 0; i < 1300; ++i) body += "\xc3\xa9";
  card.body = body;
  const auto entries = backlog_entries({card}, {open, done, card});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].body, body.substr(0, 2400) + "...");
  EXPECT_EQ(entries[0].waits_on, (std::vector<std::string>{open.id.to_string().substr(0, 8) + " Open one"}));
  card.body = std::string(1200, 'b');
  EXPECT_EQ(backlog_entries({card}, {})[0].body, std::string(1200, 'b'));
}

TEST_F(CompanyPass, TheSnapshotShowsTheNewestMessagesEveryOpenQuestionAndTheNewestProposals) {
  team(member("lead") + member("dev"));
  (void)config();  // the pass's roster, cached
  // Everything three days old: the channel's hours do not cut what the snapshot lists.
  const Timestamp old = at(-3 * 86'400);
  // Each index is one second later than the one before, so a higher number in a label also means a
  // newer entry.
  const auto aged = [&](int i) { return Timestamp(old.seconds() + i, 0); };
  const auto label = [](char c, int i) { return std::string(1, c) + std::to_string(i); };
  struct Case {
    const char* name;
    int messages;
    int asks;
    // Holds the indexes of the questions left without an answer; the others in the case are
    // answered.
    std::set<int> open_asks;
    int proposals;
    std::set<int> open_proposals;
    std::vector<std::string> want_messages;  // first and last shown, and how many
    std::size_t message_count;
    std::vector<std::string> want_asks;
    std::vector<std::string> want_proposals;  // first and last shown
    std::size_t proposal_count;
  };
  // 45 questions, 5 open: the open ones in stored order, then the 30 newest answered ones.
  std::vector<std::string> asks = {"a0", "a10", "a20", "a30", "a40"};
  // Counts down from 44 past the multiples of ten, which are open, until 30 answered ones follow
  // the five. The last one added is a12, so a11 and the older answered ones are cut.
  for (int i = 44; asks.size() < 35; --i)
    if (i % 10 != 0) asks.push_back(label('a', i));
  const std::vector<Case> cases = {
      {"under every limit", 3, 3, {1}, 3, {0}, {"m0", "m2"}, 3, {"a1", "a2", "a0"}, {"p2", "p0"}, 3},
      {"over every limit", 250, 45, {0, 10, 20, 30, 40}, 53, {0, 30, 52}, {"m50", "m249"}, 200, asks, {"p52", "p20"}, 33},
  };
  int from = 0;  // each case's messages come after those of the cases before it
  for (const Case& c : cases) {
    // Questions and proposals are replaced for each case, but messages add up in the store. The
    // step of 1000 exceeds any case's number of messages, so the newest are always the current
    // case's own: the second case shows m50 to m249 out of its 250.
    from += 1000;
    LoadedCompany s = state();
    s.state.asks.clear();
    s.state.proposals.clear();
    for (int i = 0; i < c.messages; ++i)
      s.new_messages.push_back({project_.id, {Uuid::v4(), "lead", "dev", label('m', i), std::nullopt, aged(from + i)}, 0});
    for (int i = 0; i < c.asks; ++i) {
      CompanyAsk a{Uuid::v4(), "lead", label('a', i), {}, std::nullopt, std::nullopt, aged(i)};
      // The answer comes one second after its question, so the newest answered are also those with
      // the highest index.
      if (!c.open_asks.contains(i)) a.answer = "yes", a.answered_at = aged(i + 1);
      s.state.asks.push_back(std::move(a));
    }
    for (int i = 0; i < c.proposals; ++i)
      s.state.proposals.push_back({Uuid::v4(), "lead", "shop", label('p', i), "",
                                   c.open_proposals.contains(i) ? CompanyProposalState::Open : CompanyProposalState::Rejected, aged(i)});
    ASSERT_TRUE(upsert_company_state(*engine_, project_.id, s));
    const auto entry = company_entry(*engine_, scope(), kNow);
    ASSERT_TRUE(entry) << c.name;
    const CompanySnapshot& shown = entry->company;
    ASSERT_EQ(shown.messages.size(), c.message_count) << c.name;
    EXPECT_EQ(shown.messages.front().text, c.want_messages.front()) << c.name;
    EXPECT_EQ(shown.messages.back().text, c.want_messages.back()) << c.name;
    std::vector<std::string> got_asks;
    for (const CompanyAsk& a : shown.asks) got_asks.push_back(a.question);
    EXPECT_EQ(got_asks, c.want_asks) << c.name;
    ASSERT_EQ(shown.proposals.size(), c.proposal_count) << c.name;
    EXPECT_EQ(shown.proposals.front().title, c.want_proposals.front()) << c.name;
    EXPECT_EQ(shown.proposals.back().title, c.want_proposals.back()) << c.name;
    EXPECT_EQ(shown.channel_hours, 24u);
    EXPECT_EQ(shown.max_running, 2u);
    // Nothing shown is taken from what is stored.
    EXPECT_EQ(state().state.asks.size(), static_cast<std::size_t>(c.asks)) << c.name;
  }
}

TEST_F(CompanyPass, TheSnapshotJoinsTheRostersErrorAndTheHoldOnTurns) {
  // The id has spaces and capitals, so the roster is refused. The lookup itself still succeeds and
  // carries the error in place of a roster.
  team("[[employee]]\nid = \"Not An Id\"\nrole = \"roles/x.md\"\n");
  auto c = company_for_scope(*engine_, scope(), false);
  ASSERT_TRUE(c && c->config_error && !c->roster);
  const std::string roster_error = *c->config_error;
  CompanyHub& hub = company_hub(*engine_);
  // Builds the entry anew on each call, so it shows the hold as it is at that moment.
  const auto shown_error = [&] { return company_entry(*engine_, scope(), kNow).value().company.config_error; };
  EXPECT_EQ(shown_error(), roster_error);
  hub.set_company_hold(project_.id, "create the OS user 'wendro-factory' on this node");
  EXPECT_EQ(shown_error(), roster_error + "; employee turns are on hold: create the OS user 'wendro-factory' on this node");
  const auto entry = company_entry(*engine_, scope(), kNow);
  EXPECT_TRUE(entry->company.employees.empty());
  EXPECT_EQ(entry->company.channel_hours, 24u) << "no roster ever loaded";
  // Lifting the hold takes away only its own part of the text, and the roster's error is left as
  // it was.
  hub.set_company_hold(project_.id, std::nullopt);
  EXPECT_EQ(shown_error(), roster_error);
}

TEST_F(CompanyPass, AnAgentsTeamMessageIsItsEmployeesOrAnAgentsNeverTheOwners) {
  team(member("lead") + member("dev"));
  const Uuid dev_agent = Uuid::v4();
  // This stored id is what ties the agent to its employee. An agent whose id no employee holds is
  // recorded under the plain name agent.
  change([&](CompanyState& s) { s.employees["dev"].agent_id = dev_agent; });
  const auto send = [&](std::string to, CompanySender sender) {
    boost::asio::io_context io;
    client_message::SendCompanyMessage m{scope(), std::nullopt, std::move(to), "ship it", "r"};
    auto done = boost::asio::co_spawn(io, send_company_message(engine_, std::move(m), sender), boost::asio::use_future);
    // The loop returns once the coroutine has finished and no work is left, so the future is ready
    // when it is read on the same thread.
    io.run();
    auto r = done.get();
    return r ? *r : "refused: " + r.error().to_string();
  };
  EXPECT_EQ(send("lead", {}), "Sent");
  EXPECT_EQ(send("lead", {false, dev_agent}), "Sent");
  EXPECT_EQ(send("lead", {false, Uuid::v4()}), "Sent");
  EXPECT_EQ(send("dev", {false, dev_agent}), "refused: a message to yourself");
  EXPECT_EQ(send("item:" + Uuid::v4().to_string(), {false, dev_agent}), "refused: only the owner writes to a run's worker");
  const LoadedCompany s = state();
  // Five messages were sent and three are stored, so the two refused ones left nothing behind.
  ASSERT_EQ(s.messages.size(), 3u);
  EXPECT_EQ(s.messages[0].message.from, "owner");
  EXPECT_EQ(s.messages[0].hops, 0u);
  EXPECT_EQ(s.messages[1].message.from, "dev");
  // An employee's message starts at one hop and the owner's at zero, which is the count that the
  // loop guard checks.
  EXPECT_EQ(s.messages[1].hops, 1u);
  EXPECT_EQ(s.messages[2].message.from, "agent");
}

}  // namespace
}  // namespace wendro::factory
