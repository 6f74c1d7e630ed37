// The journal's requests through the factory's request handler: comments, the owner's check
// verdicts and checklist edits with their limits and refusals, and the run requests' refusals
// before a run is touched.

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/engine/snapshots.hpp"
#include "daemon/factory/handlers/file_requests.hpp"
#include "daemon/factory/handlers/journal_run_requests.hpp"
#include "daemon/factory/handlers/requests.hpp"
#include "daemon/factory/journal/checklists.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "tests/daemon/factory/board/journal_fixture.hpp"

namespace wendro::factory {
namespace {

using testing::JournalFixture;
namespace cm = client_message;
namespace sm = server_message;

// Sends requests through the real handler and turns the replies into short strings. Each request
// gets a new services object, so the state that one request leaves for the next lives in the
// engine and its store.
class JournalRequests : public JournalFixture {
 protected:
  // Without an engine the fixture's own is used. A reply of another type becomes "other: " and its
  // tag, so an unexpected reply shows up in the failed comparison.
  std::string ask(ClientMessage request, std::shared_ptr<FactoryEngine> engine = nullptr) {
    auto services = std::make_shared<FactoryRequestServices>();
    services->engine = engine ? engine : engine_;
    services->project_checks = checks();
    boost::asio::io_context io;
    // Spawning only queues the handler; io.run() drives it to its end on this thread. Calling
    // get() before that would wait for ever, and after it get() also rethrows what the handler
    // threw.
    auto done = boost::asio::co_spawn(io, handle_factory_request(services, std::move(request)), boost::asio::use_future);
    io.run();
    auto reply = done.get();
    if (const auto* r = reply.get<sm::FactoryActionResult>()) return (r->ok ? "ok: " : "refused: ") + r->message;
    return "other: " + std::string(reply.tag());
  }
  // A reply of another type fails the test but still returns an empty value, so callers can go on
  // reading its fields.
  sm::FactoryFileText read(FactoryFileRef file) {
    auto services = std::make_shared<FactoryRequestServices>();
    services->engine = engine_;
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, handle_factory_request(services, ClientMessage::make(cm::ReadFactoryFile{file, "r"})),
                                      boost::asio::use_future);
    io.run();
    auto reply = done.get();
    const auto* text = reply.get<sm::FactoryFileText>();
    EXPECT_TRUE(text);
    return text ? *text : sm::FactoryFileText{};
  }
  std::string comment(const Uuid& card, std::string text) {
    return ask(ClientMessage::make(cm::AddFactoryCardComment{card, std::move(text), {FactoryHolder::Owner{}}, std::nullopt, "c"}));
  }
  std::string checklist(const Uuid& card, FactoryChecklistOp op, std::shared_ptr<FactoryEngine> engine = nullptr) {
    return ask(ClientMessage::make(cm::EditFactoryChecklist{card, std::move(op), {FactoryHolder::Owner{}}, std::nullopt, "l"}),
               std::move(engine));
  }
};

// Covers what gets into the journal and what is refused, then switches the flags off one by one.
TEST_F(JournalRequests, CommentsAndCheckVerdictsAreJournalled) {
  std::vector<FactoryCardEntry> announced;
  engine_->bind_entry_sink([&](const FactoryCardEntry& e) { announced.push_back(e); });
  auto project = saved(folder_project("comments"));
  auto c = card(project, "commented", FactoryColumn::Ready);
  EXPECT_EQ(comment(c.id, "   "), "refused: write a comment");
  // The limit is inclusive: 4001 characters are refused and 4000 are accepted.
  EXPECT_EQ(comment(c.id, std::string(4001, 'x')), "refused: a comment is at most 4000 characters");
  EXPECT_EQ(comment(c.id, std::string(4000, 'x')), "ok: Comment added");
  // Only the start is compared, since the card id in the rest of the message is random.
  EXPECT_EQ(comment(Uuid::v4(), "hello").find("refused: no factory card "), 0u);
  auto comments = entries_of(c.id, FactoryEntryKind::Comment);
  // Four comments were sent and one was accepted, so the refused ones left no entry.
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].column, FactoryColumn::Ready);
  ASSERT_FALSE(announced.empty());
  EXPECT_EQ(announced.back(), comments[0]) << "each stored entry is announced to the clients";

  c.acceptance = {{Uuid::v4(), "it builds", std::nullopt}};
  // The check must be in the store before a verdict can name it; setting it on the local copy is
  // not enough.
  ASSERT_TRUE(update_card(*engine_, c, true, true, std::nullopt));
  auto verdict = [&](Uuid check, bool passed, std::string note) {
    return ask(ClientMessage::make(cm::SetFactoryCheckResult{c.id, check, passed, std::move(note), std::nullopt, "v"}));
  };
  EXPECT_EQ(verdict(c.acceptance[0].id, false, " flaky "), "ok: Check result recorded");
  EXPECT_EQ(verdict(c.acceptance[0].id, true, ""), "ok: Check result recorded");
  const Uuid unknown = Uuid::v4();
  EXPECT_EQ(verdict(unknown, true, ""), "refused: the card has no acceptance check " + unknown.to_string());
  auto verified = entries_of(c.id, FactoryEntryKind::Verified);
  // A second verdict on the same check adds an entry and does not replace the first, so the
  // journal keeps both in the order given.
  ASSERT_EQ(verified.size(), 2u);
  // The note is trimmed and put after the verdict; the empty note of the second verdict adds
  // nothing to its text.
  EXPECT_EQ(verified[0].text, "it builds: fails (owner). flaky");
  EXPECT_EQ(verified[0].passed, false);
  EXPECT_EQ(verified[1].text, "it builds: passes (owner)");

  // The engine asks flags_ through the lambda bound in SetUp, so a new set takes effect on the
  // next request. Here the journal stays on and only goals go off.
  flags_ = {"factory.card_journal"};
  EXPECT_EQ(verdict(c.acceptance[0].id, true, ""), "refused: goals are off (the factory.goals flag)");
  flags_.clear();
  EXPECT_EQ(comment(c.id, "hello"), "refused: card history is off (the factory.card_journal flag)");
  EXPECT_EQ(checklist(c.id, {FactoryChecklistOp::Add{"x"}}), "refused: checklists are off (the factory.card_journal flag)");
}

// The edits run against one card, and each step builds on the list the earlier ones left.
TEST_F(JournalRequests, ChecklistEditsKeepTheirLimits) {
  auto project = saved(folder_project("checklists"));
  auto c = card(project, "steps");
  EXPECT_EQ(checklist(c.id, {FactoryChecklistOp::Add{"  first step  "}}), "ok: Added: first step");
  // The item's id is made while the request is handled and is not in the answer, so it is read
  // back from the stored card.
  const Uuid first = stored(c.id).checklist.at(0).id;
  const Uuid unknown = Uuid::v4();
  struct Case {
    FactoryChecklistOp op;
    std::string answer;
  };
  // The order matters: the item is ticked, reopened, renamed and then removed, and each answer
  // quotes the text it had at that moment. The edit with both an unknown id and an empty text
  // shows that the text is checked before the item is looked up.
  const Case cases[] = {
      {{FactoryChecklistOp::Add{" "}}, "refused: a checklist item needs text"},
      {{FactoryChecklistOp::Add{std::string(301, 'x')}}, "refused: a checklist item is at most 300 characters"},
      {{FactoryChecklistOp::Edit{unknown, ""}}, "refused: a checklist item needs text"},
      {{FactoryChecklistOp::Set{unknown, true}}, "refused: no checklist item " + unknown.to_string() + " on this card"},
      {{FactoryChecklistOp::Set{first, true}}, "ok: Done: first step"},
      {{FactoryChecklistOp::Set{first, false}}, "ok: Open again: first step"},
      {{FactoryChecklistOp::Edit{first, "step one"}}, "ok: Changed: first step -> step one"},
      {{FactoryChecklistOp::Add{"second"}}, "ok: Added: second"},
      {{FactoryChecklistOp::Remove{first}}, "ok: Removed: step one"},
  };
  for (const auto& test : cases) EXPECT_EQ(checklist(c.id, test.op), test.answer);
  ASSERT_EQ(stored(c.id).checklist.size(), 1u);
  EXPECT_EQ(stored(c.id).checklist[0].text, "second");
  // Six are the first add and the five accepted cases: two ticks, one rename, one add and one
  // removal.
  EXPECT_EQ(entries_of(c.id, FactoryEntryKind::Checklist).size(), 6u) << "refusals journal nothing";

  // Starts at 1 because "second" is already on the list; 49 more adds fill it to 50.
  for (std::size_t i = 1; i < kMaxChecklistItems; ++i) ASSERT_EQ(checklist(c.id, {FactoryChecklistOp::Add{fmt::format("s{}", i)}}).substr(0, 3), "ok:");
  EXPECT_EQ(checklist(c.id, {FactoryChecklistOp::Add{"one too many"}}), "refused: a card holds at most 50 checklist items");

  // The router forwards it to the runner node; another node's engine over the same store, past
  // the router, refuses it again.
  auto elsewhere = make_engine(Uuid::v4());
  // SetUp bound the flags of the fixture's engine only. With all flags on here, the refusal below
  // has to come from the node and not from a flag.
  elsewhere->bind_flags([](std::string_view) { return true; });
  EXPECT_EQ(checklist(c.id, {FactoryChecklistOp::Add{"x"}}, elsewhere),
            "refused: the project's runner node is remote but this daemon is standalone");
  // Calls the inner handler directly, which shows that it has its own check with its own message.
  auto served = serve_journal_or_run_request(
      *elsewhere, ClientMessage::make(cm::EditFactoryChecklist{c.id, {FactoryChecklistOp::Add{"x"}}, {FactoryHolder::Owner{}}, std::nullopt, "l"}));
  // The outer value says that the handler took this request; the inner one carries the refusal.
  ASSERT_TRUE(served && !*served);
  EXPECT_EQ(served->error().to_string(), "checklist changes belong on the project's runner node");
}

// A save names the revision its editor read, and is refused when the stored text has moved on. An
// empty revision stands for a file that did not exist when it was opened.
TEST_F(JournalRequests, TheFilesTabSavesTheSettingsAndOverlaysAgainstTheRevisionRead) {
  auto project = saved(folder_project("files"));
  const FactoryFileRef settings{FactoryFileRef::FactorySettings{}};
  const FactoryFileRef rules{FactoryFileRef::ProjectOverlay{project.id, FactoryOverlayFile::Rules}};
  const FactoryFileRef risk{FactoryFileRef::ProjectOverlay{project.id, FactoryOverlayFile::Risk}};
  auto save = [&](FactoryFileRef file, std::optional<std::string> text, std::optional<std::string> revision) {
    return ask(ClientMessage::make(cm::SaveFactoryFile{file, std::move(text), std::move(revision), "s"}));
  };
  EXPECT_FALSE(read(settings).text);
  EXPECT_FALSE(read(settings).revision);
  // Nothing is stored yet, so a revision of any kind cannot match.
  EXPECT_EQ(save(settings, "check = \"make test\"\n", "stale"),
            "refused: the factory settings changed since you opened it; reload it and edit again");
  EXPECT_EQ(save(settings, "check = \"make test\"\n", std::nullopt), "ok: Saved");
  const auto now = read(settings);
  EXPECT_EQ(now.text, "check = \"make test\"\n");
  // The revision is computed from the text alone, so the same text gives the same revision.
  EXPECT_EQ(now.revision, text_revision(now.text));
  EXPECT_EQ(now.revision->size(), 64u);
  EXPECT_EQ(save(settings, "check = \"make test\"\n", now.revision), "ok: No changes");
  EXPECT_EQ((*load_defaults(*engine_))->id, factory_defaults_id());
  // The empty revision was right for the first save, but now there is a text, so it counts as out
  // of date and "make other" is not written.
  EXPECT_EQ(save(settings, "check = \"make other\"\n", std::nullopt),
            "refused: the factory settings changed since you opened it; reload it and edit again");

  EXPECT_EQ(read(rules).text, std::string(testing::kChecked));
  EXPECT_EQ(save(rules, "check = \"make lint\"\n", read(rules).revision), "ok: Saved");
  // The rules overlay is the project's own factory_toml, so a save in the Files tab changes the
  // project itself.
  EXPECT_EQ(factory_project(*engine_, project.id)->factory_toml, "check = \"make lint\"\n");
  EXPECT_EQ(save(risk, "x", "0"), "refused: the project's risk rules changed since you opened it; reload it and edit again");
  // The refused save must not have created the file.
  EXPECT_FALSE(read(risk).text);

  const auto hidden = read(FactoryFileRef{FactoryFileRef::ProjectRepo{project.id, ".wendro/chat-files/a.md"}});
  // A file that cannot be shown still gets a normal file reply, with the reason in its error
  // field.
  EXPECT_EQ(hidden.error, "the Files tab does not show .wendro/chat-files/a.md");
  const auto mirrored = read(FactoryFileRef{FactoryFileRef::ProjectRepo{project.id, "AGENTS.md"}});
  // The fixture's folder is no repository, read through the mirror by the project's account
  // (never by the superuser): the reply says why it could not be read.
  const std::string why = ::geteuid() == 0 ? "the project's folder is read as its run-as account; set one that is a regular account of this node"
                                           : "could not read branch 'main' of ";
  // Compares the start only, as the rest of the message depends on the machine.
  EXPECT_EQ(mirrored.error.value_or("").rfind(why, 0), 0u) << mirrored.error.value_or("");
}

// Walks through the move: the old row is read, the first save writes the fixed id, and later saves
// go to that row.
TEST_F(JournalRequests, SettingsSavedUnderTheNilIdStillReadUntilTheFirstSaveMovesThemToTheFixedId) {
  FactoryDefaults old;  // as the first releases stored them
  old.factory_toml = "check = \"make\"\n";
  old.created_at = old.updated_at = Timestamp(1'700'000'000, 0);
  // Written straight to the database, because a save through the engine would use the fixed id and
  // never produce the old row.
  ASSERT_TRUE(db::save_factory_defaults(*db_, rec::to_value(old)));
  auto shown = factory_view_snapshot(*engine_);
  ASSERT_TRUE(shown);
  ASSERT_TRUE(shown->defaults);
  EXPECT_EQ(shown->defaults->factory_toml, old.factory_toml) << "the old row is read while no row has the fixed id";

  EXPECT_EQ(ask(ClientMessage::make(cm::SaveFactoryDefaults{old.factory_toml, "d"})), "ok: Saved")
      << "the same text is saved once more, under the fixed id";
  auto now = load_defaults(*engine_);
  ASSERT_TRUE(now && *now);
  EXPECT_EQ((*now)->id, factory_defaults_id());
  EXPECT_EQ((*now)->factory_toml, old.factory_toml);
  EXPECT_EQ(ask(ClientMessage::make(cm::SaveFactoryDefaults{"check = \"make all\"\n", "d"})), "ok: Saved");
  EXPECT_EQ(factory_view_snapshot(*engine_)->defaults->factory_toml, "check = \"make all\"\n")
      << "the fixed id's row wins over the old one left beside it";
}

// The count is checked before the board is looked up, so the first two requests are refused for
// their numbers whatever board they name.
TEST_F(JournalRequests, AnIssueImportChecksItsLimitsAndTheBoardsLink) {
  auto project = saved(folder_project("imports"));
  auto import = [&](Uuid board, std::vector<std::uint64_t> numbers) {
    return ask(ClientMessage::make(cm::ImportFactoryIssues{board, std::move(numbers), "i"}));
  };
  EXPECT_EQ(import(project.id, {}), "refused: pick the issues to import");
  EXPECT_EQ(import(project.id, std::vector<std::uint64_t>(201, 1)), "refused: import at most 200 issues at once");
  // The limit is inclusive, and it applies to the list as sent: 201 copies of issue 1 are too
  // many, while 200 pass and get as far as the board's link.
  EXPECT_EQ(import(project.id, std::vector<std::uint64_t>(200, 1)), "refused: the board is not linked to a repository");
  const Uuid missing = Uuid::v4();
  EXPECT_EQ(import(missing, {1}), "refused: no board " + missing.to_string());
}

// Item texts are matched without regard to letter case or repeated spaces, so "run the tests"
// finds "Run the  Tests".
TEST(ChecklistLines, TicksAndTodosAreReadFromTheFinalMessage) {
  FactoryCheckItem open{Uuid::v4(), "Run the  Tests", false, {}, {}};
  FactoryCheckItem done{Uuid::v4(), "write docs", true, {}, {}};
  const auto ops = checklist_ops_from_message(
      {open, done}, "- Checked: run the tests\nchecked: run the tests\nChecked:\n* Todo: Write Docs\nTodo: a new step\nTodo: a new step");
  // Six lines give three edits. The second tick of the same item and the empty "Checked:" add
  // nothing, and "Write Docs" is already on the list.
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0], (FactoryChecklistOp{FactoryChecklistOp::Set{open.id, true}}));
  EXPECT_EQ(ops[1], (FactoryChecklistOp{FactoryChecklistOp::Add{"a new step"}}));
  EXPECT_EQ(ops[2], ops[1]) << "the checklist before the message decides, so the same to-do twice adds twice";
}

// None of these ids belongs to a run. Only the first request is refused for that; the blank answer
// and the overlong notes are refused for their text, before the missing run is noticed.
TEST_F(JournalRequests, RunRequestsRefuseBeforeTouchingARun) {
  auto project = saved(folder_project("runs"));
  const Uuid missing = Uuid::v4();
  EXPECT_EQ(ask(ClientMessage::make(cm::FactoryItemAction{project.id, missing, FactoryItemActionKind::Abandon, std::nullopt, "a"})),
            "refused: no factory item " + missing.to_string());
  EXPECT_EQ(ask(ClientMessage::make(cm::AnswerFactoryDecision{project.id, missing, " ", std::nullopt, "d"})),
            "refused: pick an option or write an answer");
  EXPECT_EQ(ask(ClientMessage::make(cm::ApproveFactoryPlan{project.id, missing, std::string(65537, 'n'), std::nullopt, "p"})),
            "refused: the plan notes are too long");
}

}  // namespace
}  // namespace wendro::factory
