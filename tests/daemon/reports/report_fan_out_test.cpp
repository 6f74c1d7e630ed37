// Report requests of a client connection in a cluster, against this node's real store and
// scripted peers: carried to the node a request names, and the feed, its tags and "mark read"
// answered for the whole cluster with what the answering peers said.

#include <gtest/gtest.h>

#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/reports/fan_out.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/reports.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::reports {
namespace {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

// Peers answer from a script: the reply list's JSON, or a failure.
class ScriptedPeers : public server::PeerForwarder {
 public:
  Uuid self = Uuid::v4();
  std::vector<Uuid> order;
  std::map<Uuid, Result<std::string>> answers;
  std::vector<std::pair<Uuid, std::string>> asked;
  std::vector<std::chrono::seconds> timeouts;

  asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& node, std::string request_json,
                                                       std::chrono::seconds timeout) override {
    asked.emplace_back(node, request_json);
    timeouts.push_back(timeout);
    auto found = answers.find(node);
    co_return found == answers.end() ? Result<std::string>(fail("no link")) : found->second;
  }
  std::optional<Uuid> local_node() const override { return self; }
  std::vector<Uuid> linked_peers() const override { return order; }

  Uuid add(Result<std::string> answer) {
    Uuid id = Uuid::v4();
    order.push_back(id);
    answers.emplace(id, std::move(answer));
    return id;
  }
};

std::string replies_json(const std::vector<ServerMessage>& replies) {
  std::string out = "[";
  for (const auto& r : replies) out += (out.size() > 1 ? "," : "") + to_json(r);
  return out + "]";
}

Report report_at(std::string title, std::int64_t seconds) {
  Report r;
  r.id = Uuid::v4();
  r.title = std::move(title);
  r.created_at = Timestamp(seconds, 0);
  return r;
}

class ReportFanOut : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::testing::open_fresh_store(dir_.file("data.sqlite3"));
    ASSERT_TRUE(db);
    store_ = std::make_shared<ReportStore>(*db, dir_.file("reports"), pool_, StagedUploads{});
    store_->set_local_node_id(peers_->self);
  }
  Replies serve(ClientMessage request, ReportCaller caller = {}) {
    asio::io_context io;
    Replies out;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> { out = co_await serve_report_request(store_, peers_, std::move(request), caller); },
        asio::detached);
    io.run();
    return out;
  }
  Report post(std::string title, std::vector<std::string> tags = {}) {
    auto r = serve(ClientMessage::make(cm::PostReport{.title = std::move(title), .body = "b", .tags = std::move(tags)}));
    EXPECT_EQ(r.size(), 1u);
    return r.empty() || !r[0].get<sm::ReportPosted>() ? Report{} : r[0].get<sm::ReportPosted>()->report;
  }

  db::testing::TempDir dir_;
  asio::thread_pool pool_{2};
  std::shared_ptr<ReportStore> store_;
  std::shared_ptr<ScriptedPeers> peers_ = std::make_shared<ScriptedPeers>();
};

TEST_F(ReportFanOut, RequestsNamingANodeAreServedWhereTheReportLives) {
  const Report here = post("here");
  const Uuid remote = peers_->add(replies_json({ServerMessage::make(sm::ReportDeleted{Uuid::v4()})}));

  auto bad = serve(ClientMessage::make(cm::DeleteReport{.report_id = here.id, .node_id = "web-1"}));
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].get<sm::Error>()->message, "invalid node_id: expected a UUID");

  // This node's own id, or none: served here.
  auto own = serve(ClientMessage::make(cm::SetReportState{.report_id = here.id, .pinned = true, .node_id = peers_->self.to_string()}));
  EXPECT_TRUE(own.empty()) << to_json(own[0]);  // the change itself is the answer
  EXPECT_TRUE(peers_->asked.empty());
  auto listed = serve(ClientMessage::make(cm::ListReports{.limit = 10}));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].get<sm::ReportList>()->reports.at(0).pinned);
  peers_->asked.clear();

  // Another node's: carried there, and its replies come back unchanged.
  auto carried = serve(ClientMessage::make(cm::DeleteReport{.report_id = here.id, .node_id = remote.to_string()}));
  ASSERT_EQ(carried.size(), 1u);
  EXPECT_TRUE(carried[0].get<sm::ReportDeleted>());
  ASSERT_EQ(peers_->asked.size(), 1u);
  EXPECT_EQ(peers_->asked[0].first, remote);
  EXPECT_NE(peers_->asked[0].second.find("\"delete_report\""), std::string::npos);
  peers_->answers[remote] = replies_json({ServerMessage::make(sm::ReportList{})});
  EXPECT_EQ(serve(ClientMessage::make(cm::ListReports{.limit = 10}))[0].get<sm::ReportList>()->reports.size(), 1u)
      << "the report was not deleted here";
}

// A session credential's listing asks every node for its account's reports only; its changes
// stay on this node, which alone can tell whose the request is.
TEST_F(ReportFanOut, ASessionCredentialIsHeldToItsAccountOnEveryNode) {
  const ReportCaller alice{"alice"};
  // A peer too old to filter: every account's reports, every account's unread count.
  Report alices = report_at("alice's", 100), bobs = report_at("bob's", 101);
  alices.account = "alice";
  bobs.account = "bob";
  const Uuid remote = peers_->add(replies_json({ServerMessage::make(sm::ReportList{{alices, bobs}, 9})}));
  auto listed = serve(ClientMessage::make(cm::ListReports{.filter = {.account = "bob"}, .limit = 10}), alice);
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_TRUE(listed[0].get<sm::ReportList>());
  EXPECT_EQ(listed[0].get<sm::ReportList>()->unread_count, 1u) << "alice's one unread report, not bob's";
  ASSERT_EQ(peers_->asked.size(), 1u);
  EXPECT_NE(peers_->asked[0].second.find(R"("account":"alice")"), std::string::npos) << peers_->asked[0].second;
  peers_->asked.clear();

  const Uuid report = Uuid::v4();
  for (auto request : {ClientMessage::make(cm::UpdateReport{.report_id = report, .node_id = remote.to_string()}),
                       ClientMessage::make(cm::AddReportAttachment{.report_id = report, .node_id = remote.to_string()})}) {
    auto refused = serve(request, alice);
    ASSERT_EQ(refused.size(), 1u);
    ASSERT_TRUE(refused[0].get<sm::Error>());
    EXPECT_EQ(refused[0].get<sm::Error>()->message,
              std::string(request.name()) + " is refused: a session credential changes only the reports of its own node");
  }
  EXPECT_TRUE(peers_->asked.empty());
  // Naming this node is served here (the report is not here).
  auto here = serve(ClientMessage::make(cm::UpdateReport{.report_id = report, .node_id = peers_->self.to_string()}), alice);
  EXPECT_EQ(here[0].get<sm::Error>()->message, "report " + report.to_string() + " not found");
}

TEST_F(ReportFanOut, TheFeedIsTheClustersNewestFirst) {
  const Report mine = post("mine");
  const std::int64_t t = mine.created_at.seconds();
  sm::ReportList theirs{.reports = {report_at("same time", t), report_at("newer", t + 60), report_at("older", t - 60)},
                        .unread_count = 3};
  peers_->add(replies_json({ServerMessage::make(theirs)}));
  peers_->add(fail("timed out after 8 s"));        // left out, logged
  peers_->add(std::string("not a reply list"));     // left out, logged
  peers_->add(replies_json({ServerMessage::make(sm::Error{.message = "no database"})}));  // adds nothing

  auto titles = [this](std::uint32_t limit) {
    auto r = serve(ClientMessage::make(cm::ListReports{.limit = limit}));
    std::string out;
    if (r.size() != 1 || !r[0].get<sm::ReportList>()) return std::string("(not one list)");
    for (const auto& rep : r[0].get<sm::ReportList>()->reports) out += rep.title + ",";
    return out + std::to_string(r[0].get<sm::ReportList>()->unread_count);
  };
  // Equal times keep this node's report first; unread counts add up.
  EXPECT_EQ(titles(50), "newer,mine,same time,older,4");
  EXPECT_EQ(titles(0), "newer,4");
  for (auto timeout : peers_->timeouts) EXPECT_EQ(timeout, std::chrono::seconds(8));
}

TEST_F(ReportFanOut, TagsOnceInByteOrderAndMarkReadByEveryNode) {
  post("a", {"nightly", "zeta"});
  peers_->add(replies_json({ServerMessage::make(sm::ReportTags{{"nightly", "Alpha", "beta"}})}));
  auto tags = serve(ClientMessage::of(ClientMessageKind::ListReportTags));
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].get<sm::ReportTags>()->tags, (std::vector<std::string>{"Alpha", "beta", "nightly", "zeta"}));

  peers_->order.clear();
  peers_->add(replies_json({ServerMessage::make(sm::Error{.message = "peer refused"})}));
  auto marked = serve(ClientMessage::make(cm::MarkReportsRead{}));
  ASSERT_EQ(marked.size(), 1u);  // this node's part is the change it announced; the peer's refusal is passed on
  ASSERT_TRUE(marked.back().get<sm::Error>());
  EXPECT_EQ(marked.back().get<sm::Error>()->message, "peer refused");
}

TEST(ReportMerge, LimitAboveOneNodesCapKeepsEveryNodesReports) {
  sm::ReportList local;
  for (int i = 0; i < 200; ++i) local.reports.push_back(report_at("l", 1000 + i));
  sm::ReportList peer;
  for (int i = 0; i < 200; ++i) peer.reports.push_back(report_at("p", 2000 + i));
  std::vector<PeerReplies> peers{{Uuid::v4(), {ServerMessage::make(peer)}}};
  auto merged = merge_report_lists(local, peers, 500);
  ASSERT_EQ(merged.reports.size(), 400u);
  EXPECT_EQ(merged.reports.front().created_at, Timestamp(2199, 0));
  EXPECT_EQ(merged.reports.back().created_at, Timestamp(1000, 0));
}

// A peer that filtered the listing counts its account's unread reports; one too old to filter
// sends every account's, and its count is taken from what it sent of the caller's account.
TEST(ReportMerge, APeerThatDidNotFilterCountsOnlyTheCallersUnreadReports) {
  const auto report_of = [](std::optional<std::string> account, bool read) {
    Report r = report_at("p", 100);
    r.account = std::move(account);
    r.read = read;
    return r;
  };
  sm::ReportList filtered{{report_of("alice", false)}, 7};
  sm::ReportList unfiltered{{report_of("alice", false), report_of("alice", true), report_of("bob", false),
                             report_of(std::nullopt, false)}, 40};
  std::vector<PeerReplies> peers{{Uuid::v4(), {ServerMessage::make(filtered)}},
                                 {Uuid::v4(), {ServerMessage::make(unfiltered)}}};
  count_only_the_callers_unread(peers, "alice", "root");
  EXPECT_EQ(peers[0].replies[0].get<sm::ReportList>()->unread_count, 7u) << "a filtering peer's count stands";
  EXPECT_EQ(peers[1].replies[0].get<sm::ReportList>()->unread_count, 1u) << "alice's one unread report";
}

}  // namespace
}  // namespace wendro::daemon::reports
