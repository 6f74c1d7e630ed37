// What a share connection carries: the home cuts every frame to the share, the guest reads only
// the replies a share may carry.

#include <gtest/gtest.h>

#include "daemon/factory_share/frames.hpp"
#include "daemon/server/ws/client/share_frames.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::factory_share {
namespace {

using daemon::server::ShareScope;

// Expected in place of a barred frame that carries a `request_id`, so that the waiting request
// gets an answer; a barred frame without one is expected to vanish.
const std::string kRefusal = R"({"type":"error","message":"the owner's node cannot send that answer to a share"})";

FactoryProject project(Uuid id, std::string name) {
  FactoryProject p;
  p.id = id;
  p.name = std::move(name);
  p.source.v = FactoryProjectSource::Folder{Uuid::v4(), "/srv/x", std::nullopt};
  return p;
}

// The card's `board_id` is the id of its project, so the project alone decides on which side of
// the cut the card falls.
FactoryCard card_of(const FactoryProject& p) {
  FactoryCard c;
  c.id = Uuid::v4();
  c.project_id = p.id;
  c.board_id = p.id;
  c.title = "t";
  return c;
}

// Holds one project for each way the cut can go: `shared_` is named by the share, `own_` is not,
// and `relayed_` is named by it but must still stay behind because it has a `shared_from`. Each
// has one card, so a leak shows up in the project list and in the card list alike.
class HomeFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    shared_ = project(Uuid::v4(), "Shared");
    own_ = project(Uuid::v4(), "Own");
    // A project of the home that is itself shared in from elsewhere, named by the share.
    relayed_ = project(Uuid::v4(), "Relayed");
    relayed_.shared_from = FactorySharedFrom{Uuid::v4(), "Third", Uuid::v4(), {}};
    FactoryBoard board;
    board.projects = {shared_, own_, relayed_};
    shared_card_ = card_of(shared_);
    own_card_ = card_of(own_);
    board.cards = {shared_card_, own_card_, card_of(relayed_)};
    FactorySnapshot node;
    node.node_id = Uuid::v4();
    // The node's single item belongs to `own_`, so nothing in this node part concerns the share
    // and the whole part should go.
    FactoryItem item;
    item.project_id = own_.id;
    item.card_id = own_card_.id;
    node.items = {item};
    board.nodes = {node};
    board.defaults = FactoryDefaults{};
    board.run_as_users = {"wendro-factory", "owner"};
    // The `extra` key stands for a field the cut does not know. It must not reach the share, which
    // is why the board test counts exactly two keys.
    board_frame_ = R"({"type":"factory_board","board":)" + rec::to_json(board) + R"(,"extra":1})";
    // Takes the accounts, then the projects, then the partner users. `relayed_` is listed on
    // purpose: without it, its absence from the result would prove nothing.
    scope_ = std::make_unique<ShareScope>(std::vector<Uuid>{account_}, std::vector<Uuid>{shared_.id, relayed_.id},
                                          std::vector<std::string>{"wendro-factory-partner"});
  }

  // Every call in a test goes through the same `scope_`, so a board sent earlier affects how later
  // frames are judged. A frame that yields no text is shown as `<dropped>`, which keeps it
  // distinct from a refusal.
  std::string sent(const std::string& frame) { return daemon::server::share_frame_text(frame, *scope_).value_or("<dropped>"); }

  FactoryProject shared_, own_, relayed_;
  FactoryCard shared_card_, own_card_;
  Uuid account_ = Uuid::v4();
  std::string board_frame_;
  std::unique_ptr<ShareScope> scope_;
};

TEST_F(HomeFrames, TheBoardIsCutToTheSharedProjectsAndNamesThePartnerUsers) {
  auto doc = json::parse(sent(board_frame_));
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->as_object().size(), 2u) << "exactly the type and the board";
  auto board = rec::read<FactoryBoard>(*doc->find("board"));
  ASSERT_TRUE(board) << board.error().to_string();
  ASSERT_EQ(board->projects.size(), 1u);
  EXPECT_EQ(board->projects[0].id, shared_.id) << "never the home's own or one shared in from elsewhere";
  ASSERT_EQ(board->cards.size(), 1u);
  EXPECT_EQ(board->cards[0].id, shared_card_.id);
  EXPECT_TRUE(board->nodes.empty()) << "the node part names only an unshared project";
  EXPECT_FALSE(board->defaults);
  // The home's own list, `wendro-factory` and `owner`, is replaced by the users given to the
  // scope.
  EXPECT_EQ(board->run_as_users, std::vector<std::string>{"wendro-factory-partner"});
}

// The board goes through first for its effect on the scope, not for its text. The scope is built
// without any card ids, so the answers that name only a card can be told apart only once a board
// has shown which cards belong to the shared project.
TEST_F(HomeFrames, AnswersScopedToAProjectCardAccountOrFileFollowTheLastBoard) {
  (void)sent(board_frame_);
  const std::string shared = shared_.id.to_string(), own = own_.id.to_string();
  const std::string overlay = R"({"type":"project_overlay","project_id":")" + shared + R"(","file":"rules"})";
  struct Case {
    std::string frame;
    std::string expected;  // "=" : passes unchanged
  };
  // Rows come in near pairs that differ in one thing. The repo rules differ only in the project
  // id, and the added entry only in the card id. `factory_share_joined` is barred both times, but
  // it is dropped without a `request_id` and refused with one.
  const std::vector<Case> cases{
      {R"({"type":"factory_repo_rules","request_id":"r","project_id":")" + shared + R"(","factory_toml":null,"error":null})", "="},
      {R"({"type":"factory_repo_rules","request_id":"r","project_id":")" + own + R"(","factory_toml":null,"error":null})", kRefusal},
      {R"({"type":"factory_card_journal","card_id":")" + own_card_.id.to_string() + R"(","entries":[]})", "<dropped>"},
      {R"({"type":"factory_card_entry_added","entry":{"card_id":")" + own_card_.id.to_string() + R"("}})", "<dropped>"},
      {R"({"type":"factory_card_entry_added","entry":{"card_id":")" + shared_card_.id.to_string() + R"("}})", "="},
      {R"({"type":"factory_repos","request_id":"r","account_id":")" + account_.to_string() + R"(","repos":[]})", "="},
      {R"({"type":"factory_files","request_id":"r","scope":{"type":"folder_team"},"files":[]})", kRefusal},
      {R"({"type":"factory_file_text","request_id":"r","file":)" + overlay + "}", "="},
      {R"({"type":"factory_file_text","request_id":"r","file":{"type":"factory_settings"}})", kRefusal},
      {R"({"type":"factory_share_joined","ok":true})", "<dropped>"},
      {R"({"type":"factory_share_joined","request_id":"r","ok":true})", kRefusal},
      {R"({"type":"session_list","sessions":[]})", "<dropped>"},
      {"not json", "<dropped>"},
  };
  // A passing frame is compared as text with its input, so even a change of key order or spacing
  // would fail.
  for (const auto& c : cases) EXPECT_EQ(sent(c.frame), c.expected == "=" ? c.frame : c.expected) << c.frame;

  // A company's files: only the entries the share may see stay, in their order.
  const std::string company = R"({"type":"company_repo","account_id":")" + account_.to_string() + R"(","path":"a"})";
  // Four entries go in: the factory settings, a file of the share's account, the shared project's
  // overlay and a local team file. The second and third should come out, in that order.
  const std::string files = R"({"type":"factory_files","request_id":"r","scope":{"type":"company","account_id":")" +
                            account_.to_string() + R"("},"files":[{"type":"factory_settings"},)" + company + "," + overlay +
                            R"(,{"type":"local_team","path":"x"}],"repo":null})";
  auto doc = json::parse(sent(files));
  ASSERT_TRUE(doc);
  // Both sides are parsed and written compactly again, so only the content and the order of the
  // entries count here, not the spacing.
  EXPECT_EQ(json::to_compact(*doc->find("files")), "[" + json::to_compact(*json::parse(company)) + "," +
                                                       json::to_compact(*json::parse(overlay)) + "]");
}

// An empty result means that the guest ignores the text. That covers a known type that a share
// does not carry, JSON that is not an object, and a broken reply that names no request.
TEST(GuestFrames, OnlyTheRepliesAShareCarriesAreRead) {
  EXPECT_TRUE(parse_share_reply(R"({"type":"keepalive_ack"})"));
  EXPECT_FALSE(parse_share_reply(R"({"type":"session_list","sessions":[]})"));
  EXPECT_FALSE(parse_share_reply("[1]"));
  EXPECT_FALSE(parse_share_reply(R"({"type":"factory_repos","repos":7})")) << "no request waits for it";
  // The same broken `repos` value as above, now with a `request_id`. It comes back as an error
  // message naming the reply type, so the request that waits for it can end.
  auto failed = parse_share_reply(R"({"type":"factory_repos","request_id":"r","repos":7})");
  ASSERT_TRUE(failed);
  const auto* error = failed->get<server_message::Error>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "could not read the sharing node's factory_repos reply");
}

}  // namespace
}  // namespace wendro::factory_share
