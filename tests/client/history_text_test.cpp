// What `wendro history list` and `show` print, and the node a --node names.

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "client/commands/history/text.hpp"

namespace wendro::client {
namespace {

// Times are printed in the local zone: the texts below are written for UTC.
class HistoryText : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }
  std::optional<std::string> saved_;
};

const Uuid kHere = *Uuid::parse("aaaaaaaa-1111-1111-1111-111111111111");
const Uuid kPeer = *Uuid::parse("bbbbbbbb-2222-2222-2222-222222222222");
const Uuid kStranger = *Uuid::parse("cccccccc-3333-3333-3333-333333333333");

ClusterInfo cluster() {
  ClusterInfo c;
  c.node_id = kHere;
  c.display_name = "Quenpa";
  NodeInfo peer;
  peer.id = kPeer;  // no name: its short id
  c.peers.push_back(peer);
  return c;
}

ChangeEntry entry(bool restorable) {
  ChangeEntry e;
  e.id = kStranger;
  e.node_id = kStranger;  // not in the cluster: the short id
  e.at = 1'790'000'000'000;
  e.kind = ChangeKind::AgentWorkspace;
  e.action = ChangeAction::Deleted;
  e.target_id = "ws-1";
  e.actor = "ops";
  e.summary = "removed";
  e.restorable = restorable;
  return e;
}

TEST_F(HistoryText, ListAndSilentNodes) {
  const auto names = node_display_names(cluster());
  EXPECT_EQ(names.at(kPeer), "bbbbbbbb");
  EXPECT_EQ(render_change_list({entry(false)}, {kPeer, kStranger}, names),
            "2026-09-21 14:13  chat_workspace deleted    cccccccc     ws-1                 removed (not restorable)  "
            "cccccccc-3333-3333-3333-333333333333\n"
            "note: node bbbbbbbb did not answer; its changes are missing\n"
            "note: node cccccccc-3333-3333-3333-333333333333 did not answer; its changes are missing\n");
  EXPECT_EQ(render_change_list({}, {}, names), "No changes recorded.\n");
}

TEST_F(HistoryText, EntryDiff) {
  ChangeEntryDetail d{entry(true), std::string("a\nb\nc"), std::string("a\nx\nc")};
  EXPECT_EQ(render_change_entry(d),
            "chat_workspace deleted ws-1 by ops at 2026-09-21T14:13:20+00:00\nremoved\n"
            "Restorable: wendro history restore <id>\n\n"
            "--- before\n+++ after\n@@ -1,3 +1,3 @@\n a\n-b\n+x\n c\n");
  // No before: the empty text is one empty line.
  d.before.reset();
  d.after = "a";
  EXPECT_TRUE(render_change_entry(d).ends_with("@@ -1,1 +1,1 @@\n-\n+a\n"));
  d.before = d.after;
  EXPECT_TRUE(render_change_entry(d).ends_with("\n\n(no difference)\n"));
}

TEST_F(HistoryText, ChangesSevenApartShareAHunk) {
  auto numbered = [](std::size_t n, std::initializer_list<std::size_t> changed) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
      out += (std::find(changed.begin(), changed.end(), i) != changed.end() ? "X" : std::to_string(i)) + "\n";
    return out;
  };
  // A changed line is a delete and an insert: lines 2 and 9 changed give changes at
  // operations 2,3 and 10,11 (7 apart); lines 2 and 10 give 2,3 and 11,12 (8 apart).
  auto hunks = [&](std::string after) {
    auto text = render_change_entry(ChangeEntryDetail{entry(true), numbered(20, {}), after});
    std::size_t count = 0;
    for (auto pos = text.find("\n@@"); pos != std::string::npos; pos = text.find("\n@@", pos + 1)) ++count;
    return count;
  };
  EXPECT_EQ(hunks(numbered(20, {2, 9})), 1u);
  EXPECT_EQ(hunks(numbered(20, {2, 10})), 2u);
  // Too many lines for the table: both sides listed in full.
  std::string long_text(5001, '\n');
  auto text = render_change_entry(ChangeEntryDetail{entry(true), long_text, std::string("x")});
  EXPECT_NE(text.find("(too long to diff; showing both)\n"), std::string::npos);
}

TEST(HistoryKind, Filter) {
  EXPECT_EQ(parse_change_kind_filter(std::string(" team ")).value(), ChangeKind::Team);
  EXPECT_EQ(parse_change_kind_filter(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(parse_change_kind_filter(std::string("Task")).error().to_string(),
            "unknown kind Task: use config, node, project, task, chat_workspace, team or ssh_connection");
}

TEST(NodeRef, ByIdNameOrPrefix) {
  auto c = cluster();
  EXPECT_EQ(resolve_node_ref(c, kStranger.to_string()).value(), kStranger);  // an id is taken as is
  EXPECT_EQ(resolve_node_ref(c, " quenpa ").value(), kHere);
  EXPECT_EQ(resolve_node_ref(c, "bbbb").value(), kPeer);
  EXPECT_EQ(resolve_node_ref(c, "zz").error().to_string(), "no node named zz in this cluster");
  NodeInfo twin;
  twin.id = *Uuid::parse("bbbbbbbb-9999-1111-1111-111111111111");
  c.peers.push_back(twin);
  EXPECT_EQ(resolve_node_ref(c, "bbbb").error().to_string(), "bbbb matches more than one node; use the node id");
}

}  // namespace
}  // namespace wendro::client
