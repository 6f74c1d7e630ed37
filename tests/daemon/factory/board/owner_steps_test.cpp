// Owner-step scripts: the approval's checks in their order, the result texts of a run, and an
// approved script run for real as the project's ops user, which settles its card.

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>

#include "daemon/factory/runs/clones.hpp"
#include "daemon/factory/runs/owner_steps.hpp"
#include "tests/daemon/factory/board/journal_fixture.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::factory {
namespace {

using testing::JournalFixture;

// An owner-step script passes through three stages here: check_step_run decides whether it may
// run, run_owner_step runs it as the ops user, and step_result_summary turns the outcome into the
// card's note and history entry. The first two tests feed the checks and the summary by hand; the
// OwnerStepRun tests run real processes under a real account. This digest isn't computed from the
// scripts it is stored with: approval compares the digest on the card with the one the owner read,
// so the same value on both sides is enough.
constexpr std::string_view kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Starts from a step that passes each check and breaks it in one way per case. Where a case breaks
// two things, the expected refusal shows which check comes first: a step that is done says so even
// if the digest is stale too.
TEST(OwnerStepChecks, TheFirstFailingCheckAnswers) {
  FactoryCard step;
  step.id = Uuid::v4();
  step.project_id = Uuid::v4();
  step.labels = {"owner-step"};
  step.step_script = FactoryStepScript{"systemctl restart web", std::string(kSha)};
  FactoryProject project;
  project.id = step.project_id;
  project.runner.ops_user = "deploy";
  struct Case {
    const char* name;
    void (*change)(StepRunInput&, FactoryCard&, FactoryProject&);
    std::string refusal;
  };
  const Case cases[] = {
      {"flag off", [](StepRunInput& i, FactoryCard&, FactoryProject&) { i.approving_on = false; },
       "approving owner-step scripts is off (the factory.step_run flag)"},
      {"no owner-step label", [](StepRunInput&, FactoryCard& c, FactoryProject&) { c.labels = {"owner"}; },
       "only an owner step (a card labelled owner-step) runs an approved script"},
      {"done before a stale hash", [](StepRunInput& i, FactoryCard& c, FactoryProject&) { c.column = FactoryColumn::Done, i.sha256_read = "old"; },
       "this step is already done"},
      {"no script", [](StepRunInput&, FactoryCard& c, FactoryProject&) { c.step_script.reset(); },
       "the agent wrote no script for this step; do it by hand and mark it done"},
      {"a stale hash", [](StepRunInput& i, FactoryCard&, FactoryProject&) { i.sha256_read = "ffff"; },
       "the step's script changed since you read it (now sha256 0123456789ab); read it again before approving"},
      {"no ops user", [](StepRunInput&, FactoryCard&, FactoryProject& p) { p.runner.ops_user = "  "; },
       "the project has no ops user to run owner-step scripts as; set one in its settings (wendro factory project edit --ops-user <user>)"},
      {"root", [](StepRunInput& i, FactoryCard&, FactoryProject&) { i.is_superuser = [](std::string_view) { return true; }; },
       "owner-step scripts never run as root ('deploy'); pick a regular account"},
      {"an unknown account", [](StepRunInput& i, FactoryCard&, FactoryProject&) { i.account_exists = [](std::string_view) { return false; }; },
       "the ops user 'deploy' does not exist on the project's runner node"},
      {"already running", [](StepRunInput& i, FactoryCard&, FactoryProject&) { i.running = true; },
       "this step's approved script is already running"},
  };
  for (const auto& test : cases) {
    FactoryCard c = step;
    FactoryProject p = project;
    // The input points at the copies c and p, so a change made to them afterwards is still seen by
    // the check. The two functions stand for the node's accounts: the first says the user isn't
    // root, the second that the account exists.
    StepRunInput in{true, c.id, &c, &p, kSha, false, [](std::string_view) { return false; }, [](std::string_view) { return true; }};
    test.change(in, c, p);
    auto checked = check_step_run(in);
    ASSERT_FALSE(checked) << test.name;
    EXPECT_EQ(checked.error().to_string(), test.refusal) << test.name;
  }
  // Hex digits mean the same in either case, so a digest pasted in capitals must still match.
  std::string upper(kSha);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  StepRunInput in{true, step.id, &step, &project, upper, false, [](std::string_view) { return false; }, [](std::string_view) { return true; }};
  auto ok = check_step_run(in);
  ASSERT_TRUE(ok) << "an upper-case hash matches";
  EXPECT_EQ(ok->ops_user, "deploy");
}

TEST(OwnerStepResults, StatusLinesNotesAndTheCutOutput) {
  // A finished process with the given standard output, nothing on standard error, and its exit
  // code, or no code when a signal ended it.
  auto ran = [](std::string out, std::optional<int> code) {
    return Result<platform::CapturedOutput>(platform::CapturedOutput{std::move(out), "", code});
  };
  // With no output the status line is all there is, so it serves as the note as well.
  auto quiet = step_result_summary(ran("", 0));
  EXPECT_EQ(quiet.entry_text, "Exit 0");
  EXPECT_EQ(quiet.note, "Exit 0");
  EXPECT_EQ(quiet.outcome, "ok");
  EXPECT_TRUE(quiet.succeeded);
  auto failed = step_result_summary(ran("first\nlast line\n\n\n", 2));
  // The note takes the last line that isn't blank; the three line breaks at the end are skipped.
  EXPECT_EQ(failed.note, "last line");
  EXPECT_EQ(failed.outcome, "failed");
  auto long_output = step_result_summary(ran(std::string(10000, 'o'), 1));
  // The limit of 4000 includes the status line and the line about left-out output, so fewer than
  // 4000 of the 10000 characters of output remain. The end is kept, since that is where a failure
  // usually shows.
  EXPECT_EQ(long_output.entry_text.size(), 4000u);
  EXPECT_TRUE(long_output.entry_text.starts_with("Exit 1\n[... earlier output left out]\n"));
  EXPECT_EQ(step_result_summary(ran(std::string(150, 'n'), 0)).note, std::string(100, 'n') + "...");
  EXPECT_EQ(step_result_summary(ran("", std::nullopt)).entry_text, "Ended by a signal");
  // A timeout arrives as an error text in seconds; 1800 s is shown as 30 min and gets an outcome
  // of its own.
  auto timed_out = step_result_summary(std::unexpected(Error("timed out after 1800 s")));
  EXPECT_EQ(timed_out.entry_text, "Timed out after 30 min");
  EXPECT_EQ(timed_out.outcome, "timeout");
  // Any other error means that no exit status exists, so the summary says the script did not run
  // and gives the whole error with its context.
  EXPECT_EQ(step_result_summary(std::unexpected(Error("no such user").context("failed to start"))).entry_text,
            "Did not run: failed to start: no such user");
}

class OwnerStepRun : public JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    flags_.insert("factory.step_run");
    // Without root a process can't switch to another account, so the ops user is the account the
    // tests already run as.
    if (::geteuid() != 0) {
      account_ = platform::current_account().value().name;
      node_accounts_.insert(account_);
      return;
    }
    account_ = "wendro-steptest";
    node_accounts_.insert(account_);
    const std::string home = (dir_.path() / "ops-home").string();
    // The account is created only if the id lookup fails, so a second run of the tests on the same
    // machine reuses it. If it can't be created, the tests are skipped instead of failing.
    if (std::system(("id -u " + account_ + " >/dev/null 2>&1").c_str()) != 0 &&
        std::system(("useradd -M -N -s /bin/sh -d " + home + " " + account_).c_str()) != 0)
      GTEST_SKIP() << "useradd could not create " << account_;
  }
  // An owner-step card of a project run as the ops user.
  FactoryCard step_card(const std::string& script) {
    auto project = folder_project("steps");
    project.runner.ops_user = account_;
    project = saved(project);
    auto c = card(project, "Your step: restart", FactoryColumn::Blocked);
    c.labels = {"owner-step"};
    // The script is real and will be run; the digest is the fixed one, so the approvals below must
    // name kSha.
    c.step_script = FactoryStepScript{script, std::string(kSha)};
    EXPECT_TRUE(update_card(*engine_, c, true, true, std::nullopt));
    return stored(c.id);
  }
  // Runs the approved step to its end before returning, so that the card can be read straight
  // after. The step is moved in, as one approval is good for one run.
  void run(ApprovedStep step) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, run_owner_step(engine_, std::move(step), std::nullopt), boost::asio::use_future);
    io.run();
    done.get();
  }
  std::string account_;
};

TEST_F(OwnerStepRun, AnApprovedScriptRunsOnceAndSettlesItsCard) {
  auto ok = step_card("echo restarted; echo done");
  // Approving doesn't run the script. It marks the step as running and hands back what is needed
  // to run it, which is why a second approval is refused even before the script starts.
  auto approved = approve_step_script(*engine_, ok.id, kSha, std::nullopt);
  ASSERT_TRUE(approved) << approved.error().to_string();
  EXPECT_EQ(stored(ok.id).note, "running your approved script as " + account_);
  EXPECT_EQ(approve_step_script(*engine_, ok.id, kSha, std::nullopt).error().to_string(),
            "this step's approved script is already running");
  ASSERT_EQ(entries_of(ok.id, FactoryEntryKind::StepApproved).size(), 1u);
  // The entry names the first 12 digits of the digest, enough to tell which script was approved.
  EXPECT_EQ(entries_of(ok.id, FactoryEntryKind::StepApproved)[0].text,
            "Approved the script (sha256 0123456789ab) to run as " + account_ + ".");
  run(std::move(*approved));
  // Exit code 0 settles the card without the owner marking it done.
  EXPECT_EQ(stored(ok.id).column, FactoryColumn::Done);
  ASSERT_EQ(entries_of(ok.id, FactoryEntryKind::StepResult).size(), 1u);
  // The script's final line break is dropped from the entry.
  EXPECT_EQ(entries_of(ok.id, FactoryEntryKind::StepResult)[0].text, "Exit 0\nrestarted\ndone");
  EXPECT_FALSE(engine_->step_running(ok.id)) << "the mark is let go";

  // Writes to standard error only and exits with 3. The text must still reach the owner, and the
  // card stays blocked so that the step can be dealt with.
  auto bad = step_card("echo broken >&2; exit 3");
  auto again = approve_step_script(*engine_, bad.id, kSha, std::nullopt);
  ASSERT_TRUE(again);
  run(std::move(*again));
  EXPECT_EQ(stored(bad.id).column, FactoryColumn::Blocked);
  EXPECT_EQ(stored(bad.id).note, "your approved script failed: Exit 3\nbroken\n");

  // The approval is recorded in the card's history, so it is refused when the history is off, even
  // with the flag for running steps still on.
  flags_.erase("factory.card_journal");
  EXPECT_EQ(approve_step_script(*engine_, bad.id, kSha, std::nullopt).error().to_string(),
            "approving owner-step scripts needs the card history on too (the factory.card_journal flag)");
}

// A finished run's clone is removed as its account, named relative to its parent: a name with
// a quote, a space and a leading dash is one word.
TEST_F(OwnerStepRun, AClonesRemovalRunsAsItsAccount) {
  // mkdtemp writes the chosen name into this array, so it can't be a constant string.
  char tmpl[] = "/tmp/wendro-clones-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path parent = tmpl;
  // Each odd character would break a carelessly built command: the dash reads as an option, the
  // quote opens a string and the space splits the name.
  const auto clone = parent / "-it's a clone";
  std::filesystem::create_directories(clone / "src");
  std::ofstream(clone / "src" / "a.txt") << "x";
  // As root the removal runs under the other account. The parent must belong to it too, because
  // deleting an entry needs write permission on the folder that holds it.
  if (::geteuid() == 0) {
    ASSERT_EQ(std::system(("chown -R " + account_ + " " + parent.string()).c_str()), 0);
  }
  auto remove = [&](std::filesystem::path path) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, remove_clone(account_, std::move(path)), boost::asio::use_future);
    io.run();
    return done.get();
  };
  auto removed = remove(clone);
  EXPECT_TRUE(removed) << removed.error().to_string();
  EXPECT_FALSE(std::filesystem::exists(clone));
  EXPECT_TRUE(std::filesystem::exists(parent));
  // Removing twice is fine, so a clean-up that was interrupted can simply be repeated.
  EXPECT_TRUE(remove(clone)) << "a clone that is gone is removed already";
  // The parent isn't the clone's to remove, so the test deletes it itself.
  std::filesystem::remove_all(parent);
}

}  // namespace
}  // namespace wendro::factory
