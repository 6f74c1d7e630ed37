// The factory's request answers: the reply rule for kinds with and without a request id, the
// holdout scenarios' list and its refusals, and the kinds a later part of the factory builds.

#include "daemon/factory/handlers/holdout_journal_requests.hpp"
#include "daemon/factory/handlers/requests.hpp"
#include "daemon/factory/journal/entries.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include "daemon/db/factory/factory_board.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"

namespace wendro::factory {
namespace {

using testing::EngineFixture;
namespace cm = client_message;
namespace sm = server_message;

// Three request kinds take the three ways an error is sent back: a general action result, a plain
// factory error, or the error field of the request's own reply type.
TEST(FactoryReplyRule, RequestIdsChooseTheReplyAndErrorsShowTheirWholeChain) {
  cm::MoveFactoryCard move;
  move.card_id = Uuid::v4();
  move.request_id = "r7";
  // Context added later is put in front, so the reply reads "outer: inner" and loses neither part.
  Result<std::string> failed_move = std::unexpected(Error("inner").context("outer"));
  auto reply = factory_result_reply(ClientMessage::make(move), failed_move);
  const auto* result = reply.get<sm::FactoryActionResult>();
  // Stops the test if the reply is of another kind, since the lines below read through the
  // pointer.
  ASSERT_TRUE(result);
  EXPECT_EQ(result->request_id, "r7");
  EXPECT_EQ(result->card_id, move.card_id);
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(result->message, "outer: inner");

  // This kind has no request id to echo, so its error names the card instead.
  cm::GetFactoryCardJournal journal;
  journal.card_id = move.card_id;
  auto error = factory_result_reply(ClientMessage::make(journal), fail("no factory card x"));
  const auto* failed = error.get<sm::FactoryError>();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->card_id, move.card_id);
  EXPECT_EQ(failed->message, "no factory card x");

  // A request id alone does not lead to an action result: a kind with its own reply type fails in
  // that type, with an empty list.
  cm::ListFactoryFiles files;
  files.request_id = "f";
  files.scope.v = FactoryFilesScope::FolderTeam{};
  auto listed = factory_result_reply(ClientMessage::make(files), fail("no mirror"));
  const auto* f = listed.get<sm::FactoryFiles>();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->error, "no mirror");
  EXPECT_TRUE(f->files.empty());
}

class Defaults : public EngineFixture {};

// Only the record of the fixed id that is not removed holds the default rules; no record is
// no error.
TEST_F(Defaults, TheRulesTextOfTheFixedRecord) {
  // The result has two layers: the outer one tells whether the read worked, the inner one whether
  // there are any rules. An empty store is a success with nothing inside.
  auto none = factory_defaults_rules(*engine_);
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_EQ(*none, std::nullopt);
  // The assertion leaves just this lambda when a save fails; the test goes on and is marked
  // failed.
  auto store = [&](Uuid id, bool removed, std::string text) {
    FactoryDefaults d{id, std::move(text), removed, Timestamp::now(), Timestamp::now()};
    ASSERT_TRUE(db::save_factory_defaults(*db_, rec::to_value(d)));
  };
  // Neither of these two records may count: the first is live under a random id, the second has
  // the fixed id but is removed.
  store(Uuid::v4(), false, "other = 1");
  store(factory_defaults_id(), true, "removed = 1");
  // A failed read would turn into "x" here, so it cannot pass for the expected absence of rules.
  EXPECT_EQ(factory_defaults_rules(*engine_).value_or("x"), std::nullopt);
  // Saving under the fixed id again takes the place of the removed record.
  store(factory_defaults_id(), false, "check = \"make\"");
  EXPECT_EQ(factory_defaults_rules(*engine_).value_or(std::nullopt), "check = \"make\"");
}

class Holdouts : public EngineFixture {
 protected:
  // Builds a scenario with a fresh id without saving it, so a test can alter it first.
  FactoryHoldout holdout(const FactoryProject& p, std::string name, std::string script = "test -f README.md") {
    return FactoryHoldout{Uuid::v4(), p.id, std::move(name), std::move(script), Timestamp{}};
  }
  // Saving, listing and deleting all answer with the project's scenarios, so one helper unpacks
  // them. An error fails the test at once; a reply of another kind gives an empty list, which the
  // callers' size checks catch.
  static std::vector<FactoryHoldout> listed(const Result<ServerMessage>& reply) {
    EXPECT_TRUE(reply) << reply.error().to_string();
    const auto* list = reply ? reply->get<sm::FactoryHoldouts>() : nullptr;
    return list ? list->holdouts : std::vector<FactoryHoldout>{};
  }
};

// The expected sizes build on each other: one scenario after the table, two once smoke is saved,
// still two after the foreign id and the unknown id, and one after smoke is deleted.
TEST_F(Holdouts, ScenariosAreCheckedSavedAndDeleted) {
  auto project = saved(folder_project("holdouts"));
  auto other = saved(folder_project("other"));
  struct Case {
    std::string name;
    std::string script;
    std::optional<std::string> refusal;
  };
  // The rows sit on the limits: a name of 121 characters is refused and one of 120 accepted, here
  // with a script of 65536 characters. Blanks alone count as empty for both name and script. Just
  // the last row is stored.
  for (const auto& test : {Case{"   ", "x", "a holdout scenario needs a name"},
                           Case{std::string(121, 'n'), "x", "a holdout scenario name is at most 120 characters"},
                           Case{"empty", "  ", "holdout scenario 'empty' has an empty script"},
                           Case{std::string(120, 'n'), std::string(65536, 's'), std::nullopt}}) {
    auto reply = save_holdout_request(*engine_, holdout(project, test.name, test.script));
    if (test.refusal) {
      ASSERT_FALSE(reply) << test.name;
      EXPECT_EQ(reply.error().to_string(), *test.refusal);
    } else {
      EXPECT_EQ(listed(reply).size(), 1u);
    }
  }
  auto mine = holdout(project, "  smoke ");
  EXPECT_EQ(listed(save_holdout_request(*engine_, mine)).size(), 2u);
  // An id of another project's scenario changes nothing there.
  auto theirs = holdout(other, "theirs");
  ASSERT_TRUE(save_holdout_request(*engine_, theirs));
  auto taken = theirs;
  // Same id, different project: the save answers without an error, yet this project gains nothing
  // and the other keeps its record.
  taken.project_id = project.id;
  EXPECT_EQ(listed(save_holdout_request(*engine_, taken)).size(), 2u);
  EXPECT_EQ(listed(list_holdouts_request(*engine_, other.id)).at(0).project_id, other.id);

  // Deleting an id that does not exist is no error and returns the list unchanged.
  cm::DeleteFactoryHoldout gone{project.id, Uuid::v4()};
  EXPECT_EQ(listed(delete_holdout_request(*engine_, gone)).size(), 2u);
  gone.id = mine.id;
  auto left = listed(delete_holdout_request(*engine_, gone));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].name, "smoke");
  // Only the start is compared, because the rest depends on the random id.
  EXPECT_TRUE(list_holdouts_request(*engine_, Uuid::v4()).error().to_string().starts_with("no factory project "));
}

class Handler : public EngineFixture {
 protected:
  // Sends one request through the real handler on a loop of its own. The services are new for each
  // call, but they share the fixture's engine, so what one request saves the next one sees.
  ServerMessage ask(ClientMessage request) {
    auto services = std::make_shared<FactoryRequestServices>();
    services->engine = engine_;
    services->project_checks = checks();
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, handle_factory_request(services, std::move(request)), boost::asio::use_future);
    io.run();
    return done.get();
  }
  // Flattens the reply to one line whose prefix tells an accepted action, a refused one, a plain
  // error and any other kind apart, so tests compare text alone.
  std::string result(ClientMessage request) {
    auto reply = ask(std::move(request));
    if (const auto* r = reply.get<sm::FactoryActionResult>()) return (r->ok ? "ok: " : "refused: ") + r->message;
    if (const auto* e = reply.get<sm::FactoryError>()) return "error: " + e->message;
    return "other: " + std::string(reply.tag());
  }
};

TEST_F(Handler, EveryKindIsAnsweredWithItsOwnTextNeverNotServed) {
  auto project = saved(folder_project("handled"));
  cm::SaveFactoryDefaults defaults;
  defaults.request_id = "d";
  // The number is the wrong type: check takes a string, as in the accepted text below.
  defaults.factory_toml = "check = 1\n";
  EXPECT_TRUE(result(ClientMessage::make(defaults)).starts_with("refused: invalid the factory settings")) << result(ClientMessage::make(defaults));
  defaults.factory_toml = "check = \"make test\"\n";
  EXPECT_EQ(result(ClientMessage::make(defaults)), "ok: Saved");

  // A folder project of another node: its node serves it, and a standalone daemon says so.
  auto elsewhere = folder_project("elsewhere");
  // A random node id makes the folder belong to a node other than this one.
  std::get<FactoryProjectSource::Folder>(elsewhere.source.v).node_id = Uuid::v4();
  EXPECT_EQ(result(ClientMessage::make(cm::SaveFactoryProject{elsewhere, "p"})),
            "refused: the project's runner node is remote but this daemon is standalone");

  // A patch with no setting filled in is refused rather than saved as a change of nothing; the
  // same patch passes once paused is set.
  cm::PatchFactoryProject patch;
  patch.project_id = project.id;
  patch.request_id = "x";
  EXPECT_EQ(result(ClientMessage::make(patch)), "refused: the change names no setting");
  patch.patch.paused = true;
  EXPECT_EQ(result(ClientMessage::make(patch)), "ok: Saved");
  // Read back through the engine, to show that the answer "Saved" reached the stored project.
  EXPECT_TRUE(factory_project(*engine_, project.id)->paused);

  // Walks the kinds by their number, both ends included, so a kind declared between these two is
  // covered without a change here, and one declared outside them is not.
  for (std::size_t i = static_cast<std::size_t>(ClientMessageKind::GetFactoryBoard);
       i <= static_cast<std::size_t>(ClientMessageKind::CompanyOwnerAction); ++i) {
    const auto kind = static_cast<ClientMessageKind>(i);
    // These requests carry no details, so many kinds may well refuse them. Any answer will do
    // except one saying that the kind is not served.
    const std::string text = result(ClientMessage::of(kind));
    EXPECT_EQ(text.find("not served"), std::string::npos) << ClientMessage::of(kind).tag() << ": " << text;
  }
}

TEST_F(Handler, EveryStoredRecordGoesToTheChangeSink) {
  std::vector<std::size_t> kinds;  // the variant's index of each change, in order
  // Bound before anything is saved, since the project's own two changes are part of the expected
  // list.
  engine_->bind_change_sink([&kinds](FactoryChange change) { kinds.push_back(change.index()); });
  engine_->bind_flags([](std::string_view) { return true; });
  const auto project = saved(folder_project("published"));  // the project, then its main board
  const auto c = card(project, "a card");
  ASSERT_TRUE(add_card_comment(*engine_, c.id, "a comment", {FactoryEntryAuthor::Owner{}}, std::nullopt));
  cm::SaveFactoryDefaults defaults;
  defaults.request_id = "d";
  defaults.factory_toml = "check = \"true\"\n";
  EXPECT_EQ(result(ClientMessage::make(defaults)), "ok: Saved");
  // The names follow the order of the alternatives in the change variant, because the sink records
  // their index. Reordering the variant means reordering these.
  enum : std::size_t { Project, Board, Card, Entry, Defaults };
  // Six changes from four steps: the project brings two, the card two, the comment one entry with
  // no further card change, and the defaults one.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{Project, Board, Card, Entry, Entry, Defaults}))
      << "the new card's journal entry, then the comment";
}

}  // namespace
}  // namespace wendro::factory
