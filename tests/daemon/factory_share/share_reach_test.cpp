// What a partner may reach on the home through its share, the guest's copy of a shared board,
// and which requests on a shared project cross to its home.

#include <gtest/gtest.h>

#include "daemon/factory/engine/shared_board.hpp"
#include "daemon/factory_share/forward.hpp"
#include "daemon/factory_share/scope.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"

namespace wendro::factory_share {
namespace {

namespace cm = client_message;
using factory::testing::EngineFixture;

// Text that cannot be read fails the test but still returns a default message, so a loop over
// cases runs on and reports its other rows.
ClientMessage read(const std::string& text) {
  auto m = read_client_message(text);
  EXPECT_TRUE(m) << m.error().to_string() << " " << text;
  return m.value_or(ClientMessage{});
}

// Plays the home's side. The engine holds one project inside the share and one outside it, and
// each request is judged against `share_` alone, without a connection.
class PartnerReach : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Saved with the partner's user because being listed in `project_ids` is not enough: moving a
    // card to `ready` is also refused when the project runs as another user.
    shared_ = saved_as(folder_project("Shared"), "wendro-factory-partner");
    own_ = saved(folder_project("Own"));
    share_.share_id = Uuid::v4();
    share_.partner = "Partner";
    share_.factory_users = {"wendro-factory-partner"};
    share_.project_ids = {shared_.id};
  }

  // No value means that the request is allowed.
  std::optional<std::string> refusal(const ClientMessage& m) { return share_request_refusal(*engine_, share_, m); }

  // Saved with the partner's account known on this node.
  FactoryProject saved_as(FactoryProject p, std::string user) {
    p.runner.run_as_user = std::move(user);
    auto c = checks();
    // The partner's account need not exist on the machine that runs the test, so the check for it
    // is replaced by one that accepts every name.
    c.account_exists = [](std::string_view) { return true; };
    auto r = factory::save_project_request(*engine_, std::move(p), c);
    EXPECT_TRUE(r) << r.error().to_string();
    return r.value_or(FactoryProject{});
  }

  // Sends the whole project record. A copy of `shared_` with one field changed therefore tests the
  // rule for that one field.
  std::string save_of(FactoryProject p) { return R"({"type":"save_factory_project","request_id":"r","project":)" + rec::to_json(p) + "}"; }

  FactoryProject shared_, own_;
  daemon::FactoryShareIdentity share_;
};

TEST_F(PartnerReach, APartnerReachesOnlyWhatItsShareCovers) {
  const auto shared_card = card(shared_, "a"), own_card = card(own_, "b");
  const std::string outside = "is refused: it reaches outside the factory share";
  // This copy and the next two each differ from the stored `shared_` in a single field, so each
  // refusal can only come from that change: the user it runs as, its delivery, or its removal.
  FactoryProject moved_off = shared_;
  moved_off.runner.run_as_user = "wendro-factory";
  FactoryProject new_delivery = shared_;
  new_delivery.delivery.v = FactoryDelivery::LocalBranch{"other"};
  FactoryProject removed = shared_;
  removed.removed = true;
  struct Case {
    std::string request;
    std::string refusal;  // empty: allowed
  };
  // The id in the request decides, not only its type. Moving card `a` of `shared_` is allowed,
  // while the same move of card `b` of `own_` is refused. Likewise the share may revoke its own id
  // but not a random one.
  const std::vector<Case> cases{
      {R"({"type":"get_factory_board"})", ""},
      {R"({"type":"move_factory_card","request_id":"r","card_id":")" + shared_card.id.to_string() + R"(","column":"ready","rank":"a"})", ""},
      {R"({"type":"move_factory_card","request_id":"r","card_id":")" + own_card.id.to_string() + R"(","column":"ready","rank":"a"})",
       "MoveFactoryCard " + outside},
      {R"({"type":"dry_run_factory_project","request_id":"r","project_id":")" + own_.id.to_string() + R"("})",
       "DryRunFactoryProject " + outside},
      {R"({"type":"inspect_factory_project","request_id":"r","source":{"kind":"folder","node_id":")" + Uuid::v4().to_string() +
           R"(","path":"/etc"}})",
       "InspectFactoryProject " + outside},
      {R"({"type":"read_factory_file","request_id":"r","file":{"type":"factory_settings"}})", "ReadFactoryFile " + outside},
      {R"({"type":"revoke_factory_share","request_id":"r","share_id":")" + Uuid::v4().to_string() + R"("})",
       "RevokeFactoryShare is refused: a factory share stops only itself"},
      {R"({"type":"revoke_factory_share","request_id":"r","share_id":")" + share_.share_id.to_string() + R"("})", ""},
      {save_of(moved_off), "SaveFactoryProject is refused: a shared project runs as one of the share's partner users"},
      {save_of(new_delivery),
       "SaveFactoryProject is refused: the project's source, delivery, ops account and own-account consent stay with its owner"},
      {save_of(removed), "SaveFactoryProject is refused: only the owner removes a shared project"},
      {R"({"type":"patch_factory_project","request_id":"r","project_id":")" + shared_.id.to_string() +
           R"(","patch":{"ops_user":"root"}})",
       "PatchFactoryProject is refused: the project's delivery, ops account and own-account consent stay with its owner"},
  };
  // An allowed request turns into an empty string, so one comparison covers both outcomes and
  // checks the full wording of a refusal.
  for (const auto& c : cases) EXPECT_EQ(refusal(read(c.request)).value_or(""), c.refusal) << c.request;
}

TEST_F(PartnerReach, WorkStartsOnlyWhileTheProjectRunsAsAPartnerUser) {
  FactoryProject p = saved_as(folder_project("Owner's"), "wendro-factory");
  // Listing the project in the share rules out the "outside the factory share" refusal, leaving
  // the user it runs as for the only reason. The same move passes in the test above, where the
  // project runs as the partner's user.
  share_.project_ids.push_back(p.id);
  const auto c = card(p, "c");
  auto why = refusal(read(R"({"type":"move_factory_card","request_id":"r","card_id":")" + c.id.to_string() + R"(","column":"ready","rank":"a"})"));
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("does not run as one of the share's partner users"), std::string::npos) << *why;
}

// Plays the guest's side. Board views are built by hand and merged straight into the engine, then
// the stored copies are read back, so no home or link is needed.
class GuestCopy : public EngineFixture {
 protected:
  FactorySharedFrom origin() { return FactorySharedFrom{share_id_, "Home", engine_->claim_id(), {"wendro-factory-partner"}}; }

  FactoryBoard view_with(const FactoryProject& p, std::vector<FactoryCard> cards) {
    FactoryBoard v;
    v.projects = {p};
    v.cards = std::move(cards);
    return v;
  }

  // Every card gets the fixed stamp 1000, which gives the merge tests a known value to compare
  // older and newer versions with.
  FactoryCard home_card(const FactoryProject& p, std::string title) {
    FactoryCard c;
    c.id = Uuid::v4();
    c.project_id = p.id;
    c.board_id = p.id;
    c.title = std::move(title);
    c.updated_at = Timestamp(1000, 0);
    return c;
  }

  Uuid share_id_ = Uuid::v4();
};

// The steps build on each other: each merge is judged against what the previous one stored, so
// their order matters. The returned number counts the records written.
TEST_F(GuestCopy, ABoardViewIsStoredOnceAndFollowedUntilTheShareEnds) {
  FactoryProject home = folder_project("Home's");
  home.updated_at = Timestamp(1000, 0);
  const auto a = home_card(home, "a"), b = home_card(home, "b");
  // One project and two cards make 3.
  ASSERT_EQ(factory::merge_shared_board(*engine_, origin(), view_with(home, {a, b})).value(), 3u);
  auto stored = factory::load_project(*engine_, home.id).value().value();
  ASSERT_TRUE(stored.shared_from);
  EXPECT_EQ(stored.shared_from->home_label, "Home");
  EXPECT_EQ(factory::merge_shared_board(*engine_, origin(), view_with(home, {a, b})).value(), 0u) << "the same view writes nothing";

  // A card the view no longer lists is marked removed with a newer stamp.
  ASSERT_EQ(factory::merge_shared_board(*engine_, origin(), view_with(home, {a})).value(), 1u);
  // The card can still be loaded after it left the view: it is kept as a record marked removed,
  // not deleted.
  auto gone = factory::load_card(*engine_, b.id).value().value();
  EXPECT_TRUE(gone.removed);
  EXPECT_GT(gone.updated_at, b.updated_at);

  // An older incoming version with other content still wins, stamped after the stored one.
  FactoryCard older = a;
  // The incoming stamp is 10 and the stored one 1000, so comparing stamps alone would discard the
  // new title. The merge must take the content and stamp it later than 1000.
  older.title = "renamed";
  older.updated_at = Timestamp(10, 0);
  // The count is 1 for the renamed card. Card `b` is missing from this view too, but it is already
  // marked removed and is not written again.
  ASSERT_EQ(factory::merge_shared_board(*engine_, origin(), view_with(home, {older})).value(), 1u);
  auto renamed = factory::load_card(*engine_, a.id).value().value();
  EXPECT_EQ(renamed.title, "renamed");
  EXPECT_GT(renamed.updated_at, a.updated_at);

  // Ending the share marks the project and its remaining card as removed; both records stay
  // loadable.
  ASSERT_TRUE(factory::drop_shared_projects(*engine_, share_id_));
  EXPECT_TRUE(factory::load_project(*engine_, home.id).value().value().removed);
  EXPECT_TRUE(factory::load_card(*engine_, a.id).value().value().removed);
}

// The incoming view carries the id of a project that the guest made itself. A count of 0 shows
// that not only the project but also the card that came with it is left out.
TEST_F(GuestCopy, AProjectOfTheGuestsOwnIsNeverOverwritten) {
  const FactoryProject own = saved(folder_project("Mine"));
  FactoryProject same_id = own;
  same_id.name = "From the home";
  EXPECT_EQ(factory::merge_shared_board(*engine_, origin(), view_with(same_id, {home_card(same_id, "x")})).value(), 0u);
  EXPECT_EQ(factory::load_project(*engine_, own.id).value().value().name, "Mine");
}

TEST_F(GuestCopy, TakingOverMakesTheProjectsLocalPausedAndManual) {
  FactoryProject home = folder_project("Taken");
  home.runner.run_as_user = "wendro-factory-partner";
  FactoryCard held = home_card(home, "held");
  // Claimed by a random id, so the last check can show that taking over releases the card.
  held.claimed_by = Uuid::v4();
  ASSERT_TRUE(factory::merge_shared_board(*engine_, origin(), view_with(home, {held})));
  // The result is 1 although the card changes as well: it counts projects, not records.
  ASSERT_EQ(factory::take_over_share_projects(*engine_, share_id_).value(), 1u);
  auto p = factory::load_project(*engine_, home.id).value().value();
  EXPECT_FALSE(p.shared_from);
  EXPECT_TRUE(p.paused);
  EXPECT_EQ(p.autonomy, FactoryAutonomy::Manual);
  // The runner moves to this node and the user set by the home is cleared, so the project no
  // longer depends on an account named by the other side.
  EXPECT_EQ(p.runner.node_id, engine_->claim_id());
  EXPECT_FALSE(p.runner.run_as_user);
  EXPECT_FALSE(factory::load_card(*engine_, held.id).value().value().claimed_by);
}

// Two separate questions are asked. `share_route_for_request` looks up the project in the engine
// and says where a request belongs; `share_crossing_refusal` sees only the message and says
// whether that kind of request may cross at all.
TEST_F(GuestCopy, RequestsOnASharedProjectCrossOrAreRefused) {
  FactoryProject home = folder_project("Across");
  const auto c = home_card(home, "c");
  ASSERT_TRUE(factory::merge_shared_board(*engine_, origin(), view_with(home, {c})));
  const FactoryProject own = saved(folder_project("Mine"));

  auto route = share_route_for_request(*engine_, read(R"({"type":"move_factory_card","request_id":"r","card_id":")" +
                                                      c.id.to_string() + R"(","column":"ready","rank":"a"})"));
  // The first test is for an error, the second for a route. An own project gives a success without
  // a route, and a mix of both sides gives an error.
  ASSERT_TRUE(route && *route);
  EXPECT_EQ((*route)->share_id, share_id_);
  EXPECT_FALSE(share_route_for_request(*engine_, read(R"({"type":"dry_run_factory_project","request_id":"r","project_id":")" +
                                                      own.id.to_string() + R"("})"))
                   .value())
      << "an own project is served here";
  // The card belongs to the home and the target project to the guest, so neither side could serve
  // the whole move.
  auto mixed = share_route_for_request(*engine_, read(R"({"type":"move_factory_card_to_project","request_id":"r","card_id":")" +
                                                      c.id.to_string() + R"(","project_id":")" + own.id.to_string() + R"("})"));
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().to_string(), "'Across' is shared with you by Home; it cannot mix with your own projects");

  struct Case {
    std::string request;
    std::optional<std::string> refusal;
  };
  // Even a request on a shared project or card can be barred by its kind: running a step and
  // saving an attachment are both refused here. Reading a file depends on which file it is, as the
  // project's overlay may cross while the factory settings may not.
  const std::vector<Case> cases{
      {R"({"type":"run_factory_step","request_id":"r","card_id":")" + c.id.to_string() + R"(","script_sha256":"x"})",
       "its settings stay with them"},
      {R"({"type":"read_factory_file","request_id":"r","file":{"type":"project_overlay","project_id":")" + home.id.to_string() +
           R"(","file":"rules"}})",
       std::nullopt},
      {R"({"type":"read_factory_file","request_id":"r","file":{"type":"factory_settings"}})", "its settings stay with them"},
      {R"({"type":"list_factory_files","request_id":"r","scope":{"type":"folder_team"}})", "its settings stay with them"},
      {R"({"type":"save_factory_attachment","request_id":"r","project_id":")" + home.id.to_string() + R"(","upload_id":")" +
           Uuid::v4().to_string() + R"(","filename":"a.png"})",
       "images cannot be added to a shared card yet; link the image instead"},
  };
  for (const auto& k : cases) {
    const auto got = share_crossing_refusal(read(k.request));
    // The refusal is copied into an optional string so that "may cross" and a particular wording
    // can be compared in one step.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, k.refusal) << k.request;
  }
}

}  // namespace
}  // namespace wendro::factory_share
