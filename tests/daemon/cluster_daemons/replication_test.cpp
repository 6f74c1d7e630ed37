// Records that live in every node's store, between real daemons: a durable agent made on one
// node appears on the other with its transcript (live-only lines are shown there and never
// stored), follows its later renames, settings, report tags and read marks, and goes with its
// deletion; an agent document saved on one node is stored on the other; an SSH vault credential
// saved on one node reaches the other sealed, and both nodes open it with the one vault key the
// cluster settled on.

#include <signal.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <gtest/gtest.h>

#include "daemon/db/agents/config_tables.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/agents/workspace_files.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/agents/messages.hpp"
#include "daemon/db/ssh/ssh_credentials.hpp"
#include "daemon/db/ssh/ssh_rows.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "util/crypto/hash.hpp"
#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"

namespace wendro::daemon::process_test {
namespace {

const std::string kAgent = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_agent";

std::string str(const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); }

// Every message a client is sent, kept, so that a wait may look back.
struct Seen {
  std::unique_ptr<WsClient> client;
  std::vector<json::Value> messages;

  std::optional<json::Value> wait(const std::function<bool(const json::Value&)>& want, std::chrono::milliseconds limit = 60s) {
    std::size_t from = 0;
    for (auto end = std::chrono::steady_clock::now() + limit;;) {
      for (; from < messages.size(); ++from)
        if (want(messages[from])) return messages[from];
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (auto text = client->next_text(left))
        if (auto v = json::parse(*text)) messages.push_back(std::move(*v));
    }
  }
  std::optional<json::Value> of_agent(std::string_view type, const std::string& agent, std::string_view line_holds = {}) {
    return wait([&](const json::Value& v) {
      if (str(v.find("type")) != type) return false;
      const auto* a = v.find("agent");
      const std::string id = a ? str(a->find("id")) : str(v.find("agent_id"));
      if (id != agent) return false;
      if (line_holds.empty()) return true;
      if (const auto* line = v.find("line")) return str(line).find(line_holds) != std::string::npos;
      if (const auto* entries = v.find("entries"))
        for (const auto& e : entries->as_array())
          if (str(e.find("line")).find(line_holds) != std::string::npos) return true;
      return false;
    });
  }
};

class ClusterReplication : public ClusterDaemons {
 protected:
  fs::path store_of(int i) const { return nodes_[i]->dir / "data" / "data.sqlite3"; }

  // A configuration key placed before the [cluster] section of every node.
  void add_top_level(int i, const std::string& line) {
    auto text = slurp(nodes_[i]->config());
    text.insert(text.find("[cluster]"), line + "\n");
    std::ofstream(nodes_[i]->config()) << text;
  }

  void wait_linked(int n) {
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(test_support::eventually(
          [&] { return metric(i, "wendro_cluster_peers_connected") == std::to_string(n - 1); }, 60s, "linked peers"))
          << slurp(stderr_of(i + 1));
  }

  Seen seen_by(int i) {
    Seen s{.client = client_of(i)};
    return s;
  }
};

class AgentReplicationLive : public ClusterReplication {
 protected:
  void SetUp() override {
    ClusterReplication::SetUp();
    script_ = root_ / "agent-script";
    std::ofstream(script_) << R"(~stream out {"event":{"delta":{"text":"Hel","type":"text_delta"},"index":0,"type":"content_block_delta"},"type":"stream_event"})"
                           << "\n~stream sleep 200\n~stream reply\n";
    ::setenv("FAKE_AGENT_SCRIPT", script_.c_str(), 1);
    ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("FAKE_AGENT_SCRIPT");
    ::unsetenv("WENDRO_TEST_AGENTS_AS_DAEMON");
    ClusterReplication::TearDown();
  }
  // Whether node i lists the agent as awaiting input; none while the node does not answer.
  std::optional<bool> awaiting_on(int i, const std::string& agent) {
    WsClient c(nodes_[i]->client.port());
    if (!c.connected()) return std::nullopt;
    c.send_text(kAuth);
    if (!c.next_of_type("auth_result", 5s)) return std::nullopt;
    c.send_text(R"({"type":"list_agents"})");
    auto text = c.next_of_type("agent_list", 10s);
    if (!text) return std::nullopt;
    auto list = json::parse(*text);
    const json::Value* agents = list ? list->find("agents") : nullptr;
    if (!agents || !agents->is_array()) return std::nullopt;
    for (const auto& a : agents->as_array())
      if (str(a.find("id")) == agent) return a.find("awaiting_input") && a.find("awaiting_input")->as_bool();
    return std::nullopt;
  }
  fs::path script_;
};

TEST_F(AgentReplicationLive, AnAgentMadeOnOneNodeFollowsOnTheOtherWithItsStoredLinesAndChanges) {
  write_cluster(2);
  for (int i = 0; i < 2; ++i) {
    // Each node's workspaces in a folder of its own, so that the copies cannot share one.
    add_top_level(i, "agent_workspaces_dir = \"" + (nodes_[i]->dir / "workspaces").string() + "\"");
    std::ofstream(nodes_[i]->config(), std::ios::app) << "[agents.claude]\nbin = \"" << kAgent << "\"\n";
  }
  for (int i = 0; i < 2; ++i) start_node(i);
  wait_linked(2);
  auto one = seen_by(0), two = seen_by(1);

  // A file in the workspace before the agent is made: node 2's copy fetches it from node 1.
  fs::create_directories(root_ / "agent-on-1");
  std::ofstream(root_ / "agent-on-1" / "notes.txt") << "hello from one";
  one.client->send_text(R"({"type":"create_agent","title":"","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" +
                        (root_ / "agent-on-1").string() + R"(","attachments":[]})");
  auto created = one.wait([](const json::Value& v) {
    const auto t = str(v.find("type"));
    return t == "agent_created" || t == "error";
  });
  ASSERT_TRUE(created && str(created->find("type")) == "agent_created") << slurp(stderr_of(1));
  const std::string agent = str(created->find("agent")->find("id"));
  ASSERT_TRUE(two.of_agent("agent_created", agent)) << slurp(stderr_of(2));
  // Node 2 made the agent's folder in its own workspaces folder.
  EXPECT_TRUE(test_support::eventually([&] { return fs::exists(nodes_[1]->dir / "workspaces") && !fs::is_empty(nodes_[1]->dir / "workspaces"); },
                                       20s, "node 2's copy of the workspace"));
  EXPECT_TRUE(test_support::eventually([&] {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(nodes_[1]->dir / "workspaces", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename() == "notes.txt" && slurp(it->path()) == "hello from one") return true;
    return false;
  }, 30s, "the workspace file fetched into node 2's copy")) << slurp(stderr_of(2));

  one.client->send_text(R"({"type":"send_agent_message","agent_id":")" + agent +
                        R"(","text":"stream","linked_notes":[],"files":[]})");
  // Node 2's clients see the live line as it streams and the stored lines as they are stored.
  EXPECT_TRUE(two.of_agent("agent_delta", agent, "stream_event")) << slurp(stderr_of(2));
  ASSERT_TRUE(two.of_agent("agent_history", agent, R"("type":"result")")) << slurp(stderr_of(2));

  auto store = db::open_database(store_of(1));
  ASSERT_TRUE(store);
  std::vector<AgentTranscriptEntry> lines;
  ASSERT_TRUE(test_support::eventually([&] {
    auto read = db::load_agent_transcript(**store, agent);
    if (!read) return false;
    lines = std::move(*read);
    for (const auto& l : lines)
      if (l.line.find(R"("type":"result")") != std::string::npos) return true;
    return false;
  }, 20s, "the result line in node 2's store"));
  bool user_line = false;
  for (const auto& l : lines) {
    EXPECT_EQ(l.line.find("stream_event"), std::string::npos) << "a live-only line was stored: " << l.line;
    user_line = user_line || l.line.find(R"("type":"wendro_user")") != std::string::npos;
  }
  EXPECT_TRUE(user_line) << "the user's message is part of the replicated transcript";

  // Changes a client makes on node 1 later reach node 2 too: a rename, new settings, followed
  // report tags (each as the agent's whole record) and a read mark (as a mark of its own).
  one.client->send_text(R"({"type":"rename_agent","agent_id":")" + agent + R"(","title":"Renamed on one"})");
  EXPECT_TRUE(two.wait([&](const json::Value& v) {
    const auto* a = v.find("agent");
    return str(v.find("type")) == "agent_updated" && a && str(a->find("id")) == agent && str(a->find("title")) == "Renamed on one";
  })) << slurp(stderr_of(2));
  one.client->send_text(R"({"type":"update_agent_settings","agent_id":")" + agent + R"(","settings":{"accept_agent_messages":false}})");
  const auto read_at = Timestamp(1800000000, 0);
  one.client->send_text(R"({"type":"set_agent_report_tags","agent_id":")" + agent + R"(","tags":["Night Build"],"auto_deliver":true})");
  one.client->send_text(R"({"type":"mark_agent_read","agent_id":")" + agent + R"(","read_at":"2027-01-15T08:00:00Z"})");
  std::optional<db::AgentInfoRow> copy;
  EXPECT_TRUE(test_support::eventually([&] {
    auto row = db::load_agent(**store, agent);
    if (!row || !*row) return false;
    copy = std::move(**row);
    return copy->title == "Renamed on one" && !copy->accept_agent_messages && copy->read_at == read_at &&
           copy->report_tags == std::vector<std::string>{"night-build"} && copy->report_auto_deliver;
  }, 20s, "the rename, the settings and the read mark in node 2's store"))
      << (copy ? fmt::format("title {}, accepts messages {}, read at {}, tags {}", copy->title, copy->accept_agent_messages,
                             copy->read_at ? copy->read_at->unix_ms() : -1, fmt::join(copy->report_tags, ","))
               : std::string("no row"))
      << "\n" << slurp(stderr_of(1));

  // An agent document saved on node 1 becomes a row of node 2's store.
  const std::string doc = "11f70d0c-0a9e-4d0c-a9e4-d0ca9e4d0ca9";
  one.client->send_text(R"({"type":"save_agent_doc","doc":{"id":")" + doc +
                        R"(","scope":{"kind":"user"},"shared":"be kind","targets":[{"key":"claude","mode":"shared","content":"","enabled":true,"applies_to":{}}],"created_at":"2020-01-01T00:00:00Z","updated_at":"2020-01-01T00:00:00Z"}})");
  EXPECT_TRUE(test_support::eventually([&] {
    auto row = db::load_agent_doc(**store, doc);
    return row && *row && (*row)->shared == "be kind";
  }, 20s, "the agent document in node 2's store"));

  one.client->send_text(R"({"type":"delete_agent","agent_id":")" + agent + R"("})");
  EXPECT_TRUE(two.of_agent("agent_deleted", agent)) << slurp(stderr_of(2));
  EXPECT_TRUE(test_support::eventually([&] {
    auto row = db::load_agent(**store, agent);
    auto gone = db::is_agent_deleted(**store, agent);
    return row && !*row && gone && *gone;
  }, 20s, "the agent deleted on node 2, with its tombstone"));
}

// An agent made through node 1 pinned to node 2 is made and run by node 2 (node 1 keeps the
// replica); a pin naming a node that is not linked makes nothing.
// A shell command run in an agent's folder on node 1 is watched from node 2: its frames reach
// node 2's clients as live-only lines, which neither node stores.
TEST_F(AgentReplicationLive, AnAgentsShellCommandIsWatchedFromTheOtherNode) {
  write_cluster(2);
  for (int i = 0; i < 2; ++i) std::ofstream(nodes_[i]->config(), std::ios::app) << "[agents.claude]\nbin = \"" << kAgent << "\"\n";
  for (int i = 0; i < 2; ++i) start_node(i);
  wait_linked(2);
  auto one = seen_by(0), two = seen_by(1);
  fs::create_directories(root_ / "shell-agent");
  one.client->send_text(R"({"type":"create_agent","title":"shell agent","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" +
                        (root_ / "shell-agent").string() + R"(","attachments":[]})");
  auto created = one.wait([](const json::Value& v) { return str(v.find("type")) == "agent_created" || str(v.find("type")) == "error"; });
  ASSERT_TRUE(created && str(created->find("type")) == "agent_created") << slurp(stderr_of(1));
  const std::string agent = str(created->find("agent")->find("id"));
  ASSERT_TRUE(two.of_agent("agent_created", agent)) << slurp(stderr_of(2));

  one.client->send_text(R"({"type":"run_agent_shell","agent_id":")" + agent +
                        R"(","command":"echo shell-frame-marker","cols":80,"rows":24})");
  ASSERT_TRUE(one.of_agent("agent_shell_started", agent)) << slurp(stderr_of(1));
  EXPECT_TRUE(two.of_agent("agent_shell_started", agent)) << slurp(stderr_of(2));
  EXPECT_TRUE(two.wait([&](const json::Value& v) {
    return str(v.find("type")) == "agent_shell_output" && str(v.find("data")).find("shell-frame-marker") != std::string::npos;
  })) << slurp(stderr_of(2));
  EXPECT_TRUE(two.of_agent("agent_shell_exited", agent)) << slurp(stderr_of(2));
  // Neither store keeps a frame (the command and its result are the agent's own stored lines).
  for (int i = 0; i < 2; ++i) {
    auto store = db::open_database(store_of(i));
    ASSERT_TRUE(store) << i + 1;
    auto rows = db::load_agent_transcript(**store, agent);
    ASSERT_TRUE(rows) << i + 1;
    for (const auto& e : *rows) EXPECT_EQ(e.line.find("\"agent_shell_"), std::string::npos) << e.line;
  }
}

TEST_F(AgentReplicationLive, AnAgentCreatedPinnedToAPeerRunsOnThatPeer) {
  write_cluster(2);
  for (int i = 0; i < 2; ++i) {
    add_top_level(i, "agent_workspaces_dir = \"" + (nodes_[i]->dir / "workspaces").string() + "\"");
    std::ofstream(nodes_[i]->config(), std::ios::app) << "[agents.claude]\nbin = \"" << kAgent << "\"\n";
  }
  for (int i = 0; i < 2; ++i) start_node(i);
  wait_linked(2);
  auto one = seen_by(0), two = seen_by(1);
  const auto create = [&](const Uuid& pin, const std::string& title) {
    fs::create_directories(root_ / title);
    one.client->send_text(R"({"type":"create_agent","pinned_node_id":")" + pin.to_string() + R"(","title":")" + title +
                          R"(","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" + (root_ / title).string() +
                          R"(","attachments":[]})");
    return one.wait([&](const json::Value& v) {
      const auto t = str(v.find("type"));
      const auto* a = v.find("agent");
      return (t == "agent_created" && a && str(a->find("title")) == title) || t == "error";
    });
  };
  const Uuid node_two = nodes_[1]->id;
  auto created = create(node_two, "pinned-to-two");
  ASSERT_TRUE(created && str(created->find("type")) == "agent_created")
      << (created ? str(created->find("message")) : std::string("no answer")) << slurp(stderr_of(1)) << slurp(stderr_of(2));
  const std::string agent = str(created->find("agent")->find("id"));
  EXPECT_EQ(str(created->find("agent")->find("pinned_node_id")), node_two.to_string());

  // Node 2 holds the row and runs it; node 1's replica says so.
  auto store_two = db::open_database(store_of(1));
  ASSERT_TRUE(store_two);
  auto row = db::load_agent(**store_two, agent);
  ASSERT_TRUE(row && *row) << slurp(stderr_of(2));
  EXPECT_EQ((*row)->runtime_node_id, node_two.to_string());
  auto store_one = db::open_database(store_of(0));
  ASSERT_TRUE(store_one);
  EXPECT_TRUE(test_support::eventually([&] {
    auto copy = db::load_agent(**store_one, agent);
    return copy && *copy && (*copy)->pinned_node_id == node_two.to_string() && (*copy)->runtime_node_id == node_two.to_string();
  }, 20s, "node 1's replica pinned to and run by node 2")) << slurp(stderr_of(1));

  // A turn asked of node 1 runs on node 2.
  one.client->send_text(R"({"type":"send_agent_message","agent_id":")" + agent +
                        R"(","text":"stream","linked_notes":[],"files":[]})");
  EXPECT_TRUE(two.of_agent("agent_history", agent, R"("type":"result")")) << slurp(stderr_of(2));

  const Uuid unknown = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  auto refused = create(unknown, "pinned-nowhere");
  ASSERT_TRUE(refused);
  EXPECT_EQ(str(refused->find("type")), "error");
  auto all = db::load_all_agents(**store_one);
  ASSERT_TRUE(all);
  for (const auto& a : *all) EXPECT_NE(a.title, "pinned-nowhere");
}

// An agent that ran on node 1 is pinned there from node 1 (a linked cluster takes the pin), and
// a message left waiting for it in node 2's store is handed to node 1, which starts the agent's
// turn with it; the row leaves node 2's store.
TEST_F(AgentReplicationLive, AWaitingMessageGoesToTheNodeThatServesItsAgent) {
  write_cluster(2);
  for (int i = 0; i < 2; ++i) {
    add_top_level(i, "agent_workspaces_dir = \"" + (nodes_[i]->dir / "workspaces").string() + "\"");
    std::ofstream(nodes_[i]->config(), std::ios::app) << "[agents.claude]\nbin = \"" << kAgent << "\"\n";
  }
  for (int i = 0; i < 2; ++i) start_node(i);
  wait_linked(2);
  auto one = seen_by(0), two = seen_by(1);
  const auto make = [&](const std::string& name) {
    fs::create_directories(root_ / name);
    one.client->send_text(R"({"type":"create_agent","title":")" + name +
                          R"(","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" +
                          (root_ / name).string() + R"(","attachments":[]})");
    auto created = one.wait([&](const json::Value& v) {
      const auto t = str(v.find("type"));
      const auto* a = v.find("agent");
      return (t == "agent_created" && a && str(a->find("title")) == name) || t == "error";
    });
    EXPECT_TRUE(created && str(created->find("type")) == "agent_created")
        << (created ? str(created->find("message")) : std::string("no answer")) << slurp(stderr_of(1));
    return created ? str(created->find("agent")->find("id")) : std::string();
  };
  const std::string sender = make("sender"), receiver = make("receiver");
  ASSERT_FALSE(sender.empty() || receiver.empty());
  // The receiver runs a turn on node 1: node 1 is where it runs, and so serves it.
  one.client->send_text(R"({"type":"send_agent_message","agent_id":")" + receiver +
                        R"(","text":"stream","linked_notes":[],"files":[]})");
  ASSERT_TRUE(one.of_agent("agent_history", receiver, R"("type":"result")")) << slurp(stderr_of(1));
  // Pinned to node 1 as well: a linked node, so the pin is taken.
  one.client->send_text(R"({"type":"update_agent_settings","agent_id":")" + receiver + R"(","settings":{"pinned_node_id":")" +
                        nodes_[0]->id.to_string() + R"("}})");
  auto pinned = one.wait([&](const json::Value& v) {
    const auto t = str(v.find("type"));
    const auto* a = v.find("agent");
    return (t == "agent_updated" && a && str(a->find("id")) == receiver && !str(a->find("pinned_node_id")).empty()) ||
           t == "error";
  });
  ASSERT_TRUE(pinned && str(pinned->find("type")) == "agent_updated")
      << (pinned ? str(pinned->find("message")) : std::string("no answer")) << slurp(stderr_of(1));
  auto store = db::open_database(store_of(1));
  ASSERT_TRUE(store);
  ASSERT_TRUE(test_support::eventually([&] {
    auto a = db::load_agent(**store, sender), b = db::load_agent(**store, receiver);
    return a && *a && b && *b && (*b)->pinned_node_id == nodes_[0]->id.to_string() && !(*b)->activity.is_working;
  }, 30s, "both agents in node 2's store, the receiver pinned to node 1 and idle"))
      << slurp(stderr_of(1));

  const db::WaitingAgentMessage waiting{.id = Uuid::v4().to_string(), .to_agent_id = receiver, .from_agent_id = sender,
                                        .from_title = "sender", .hops = 1, .text = "waiting-on-2",
                                        .created_at = Timestamp::now()};
  ASSERT_TRUE(db::store_agent_message(**store, waiting));
  EXPECT_TRUE(wait_for_log(2, "waiting agent message handed to the node that serves the agent")) << slurp(stderr_of(2));
  EXPECT_TRUE(one.of_agent("agent_history", receiver, "waiting-on-2")) << slurp(stderr_of(1));
  EXPECT_TRUE(test_support::eventually([&] {
    auto inbox = db::load_agent_inbox(**store, receiver);
    return inbox && inbox->empty();
  }, 20s, "the waiting row gone from node 2's store"));
}

// A file a copy of an agent still lacked when its node stopped is fetched after the restart:
// the pending row starts a fetch task with the cluster, before any peer links (no source, a
// retry), and the file arrives once the node that holds it is back.
TEST_F(AgentReplicationLive, PendingWorkspaceFilesAreFetchedAgainAfterARestart) {
  write_cluster(2);
  for (int i = 0; i < 2; ++i) {
    add_top_level(i, "agent_workspaces_dir = \"" + (nodes_[i]->dir / "workspaces").string() + "\"");
    std::ofstream(nodes_[i]->config(), std::ios::app) << "[agents.claude]\nbin = \"" << kAgent << "\"\n";
  }
  const pid_t first_one = start_node(0), first_two = start_node(1);
  wait_linked(2);
  auto one = seen_by(0);
  const fs::path workspace = root_ / "agent-on-1";
  fs::create_directories(workspace);
  one.client->send_text(R"({"type":"create_agent","title":"","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" +
                        workspace.string() + R"(","attachments":[]})");
  auto created = one.wait([](const json::Value& v) { return str(v.find("type")) == "agent_created"; });
  ASSERT_TRUE(created) << slurp(stderr_of(1));
  const std::string agent = str(created->find("agent")->find("id"));
  ASSERT_TRUE(test_support::eventually([&] {
    auto store = db::open_database(store_of(1));
    if (!store) return false;
    auto row = db::load_agent(**store, agent);
    return row && *row && !(*row)->workspace_dir.empty();
  }, 30s, "node 2's copy of the agent")) << slurp(stderr_of(2));
  one.client.reset();

  // Both are killed; node 2's copy is left with a file to fetch that only node 1 holds.
  for (pid_t pid : {first_two, first_one}) {
    ::kill(pid, SIGKILL);
    ASSERT_GE(wait_exit(pid), 0);
  }
  const std::string body = "written while node 2 was away";
  std::ofstream(workspace / "later.txt") << body;
  {
    auto store = db::open_database(store_of(1));
    ASSERT_TRUE(store);
    const std::string hash = crypto::sha256_hex(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    db::PendingWorkspaceFile file{.entry = {.path = "later.txt", .size = body.size(), .hash = hash}};
    ASSERT_TRUE(db::replace_agent_workspace_pending(**store, agent, {file}));
  }

  // Node 2 alone: its fetch task starts with the cluster, finds no source and waits.
  start(3, nodes_[1]->config());
  ASSERT_TRUE(wait_for_log(3, "agent workspace files still missing; retrying")) << slurp(stderr_of(3));
  expect_in_order(3, {"cluster mode enabled", "agent workspace fetch pass", "total=\"1\"", "sources=\"0\""});
  start(4, nodes_[0]->config());
  EXPECT_TRUE(test_support::eventually([&] {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(nodes_[1]->dir / "workspaces", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename() == "later.txt" && slurp(it->path()) == body) return true;
    return false;
  }, 90s, "the pending file fetched after the restart")) << slurp(stderr_of(3));
  auto store = db::open_database(store_of(1));
  ASSERT_TRUE(store);
  auto left = db::agent_has_pending_workspace_files(**store, agent, std::nullopt);
  ASSERT_TRUE(left);
  EXPECT_FALSE(*left) << "the pending row is cleared once the file is in place";
}

// An agent whose node is killed while it waits on a permission prompt is not listed as awaiting
// input once that node is back: not in the first list the node answers (its record still names
// it as the agent's runtime node, but no program holds the prompt any more), and soon not on the
// peer either. The agent is made through node 1 and pinned to node 2, the node that is killed.
TEST_F(AgentReplicationLive, AnAgentCutDuringAPromptIsNotAwaitingInputOnceItsNodeIsBack) {
  std::ofstream(script_) << "~perm ask Bash\n";
  write_cluster(2);
  for (int i = 0; i < 2; ++i) {
    add_top_level(i, "agent_workspaces_dir = \"" + (nodes_[i]->dir / "workspaces").string() + "\"");
    std::ofstream(nodes_[i]->config(), std::ios::app) << "[agents.claude]\nbin = \"" << kAgent << "\"\n";
  }
  start_node(0);
  const pid_t first_two = start_node(1);
  wait_linked(2);
  auto one = seen_by(0);
  fs::create_directories(root_ / "prompted");
  one.client->send_text(R"({"type":"create_agent","pinned_node_id":")" + nodes_[1]->id.to_string() +
                        R"(","title":"prompted","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" +
                        (root_ / "prompted").string() + R"(","attachments":[]})");
  auto created = one.wait([](const json::Value& v) {
    const auto t = str(v.find("type"));
    return t == "agent_created" || t == "error";
  });
  ASSERT_TRUE(created && str(created->find("type")) == "agent_created") << slurp(stderr_of(1)) << slurp(stderr_of(2));
  const std::string agent = str(created->find("agent")->find("id"));
  one.client->send_text(R"({"type":"send_agent_message","agent_id":")" + agent +
                        R"(","text":"perm","linked_notes":[],"files":[]})");
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return awaiting_on(i, agent) == true; }, 60s, "the prompt listed"))
        << "node " << i + 1 << "\n" << slurp(stderr_of(i + 1));
  one.client.reset();

  ::kill(first_two, SIGKILL);
  ASSERT_GE(wait_exit(first_two), 0);
  start(3, nodes_[1]->config());
  std::optional<bool> first;
  ASSERT_TRUE(test_support::eventually([&] { return (first = awaiting_on(1, agent)).has_value(); }, 60s,
                                       "the restarted node's agent list"))
      << slurp(stderr_of(3));
  EXPECT_FALSE(*first) << "the restarted node listed its cut agent as awaiting input";
  EXPECT_TRUE(test_support::eventually([&] { return awaiting_on(0, agent) == false; }, 30s,
                                       "the peer's list without the prompt"))
      << slurp(stderr_of(1));
}

TEST_F(ClusterReplication, AVaultCredentialReachesThePeerSealedUnderTheOneClusterKey) {
  log_filter_ = "trace";
  write_cluster(2);
  const std::string keys[] = {"vault-key-of-node-one-0123456789ab", "vault-key-of-node-two-0123456789ab"};
  for (int i = 0; i < 2; ++i) add_top_level(i, "ssh_secret_key = \"" + keys[i] + "\"");
  // The node with the lower id owns the key the cluster keeps; the other one takes it.
  const int low = nodes_[0]->id < nodes_[1]->id ? 0 : 1, high = 1 - low;
  const std::string secret = "-----BEGIN OPENSSH PRIVATE KEY-----s3cr3t-key-body";

  // A credential saved on the higher node while it is alone: sealed under its own key first.
  start_node(high);
  ASSERT_TRUE(wait_for_log(high + 1, "listening: "));
  const Uuid early = Uuid::v4();
  {
    SshCredential credential{.id = early, .name = "early-key", .kind = SshCredentialKind::Key};
    auto c = client_of(high);
    c->send_text(to_json(ClientMessage::make(client_message::SaveSshCredential{.credential = credential, .secret = secret})));
    ASSERT_TRUE(c->next_of_type("ssh_credential_saved")) << slurp(stderr_of(high + 1));
  }
  start_node(low);
  wait_linked(2);
  ASSERT_TRUE(wait_for_log(high + 1, "adopting lower-node-id peer's SSH vault key"));

  // Sealed under the low node's key on both nodes; opened with each node's configured key.
  auto opens = [&](int i, const Uuid& id) {
    auto store = db::open_database(store_of(i));
    if (!store) return false;
    auto row = db::load_ssh_credential_record(**store, id.to_string());
    if (!row || !*row) return false;
    auto opened = db::open_ssh_secret(keys[low], (*row)->secret_enc);
    return opened && *opened == secret;
  };
  EXPECT_TRUE(test_support::eventually([&] { return opens(high, early); }, 30s, "the early credential resealed"))
      << slurp(stderr_of(high + 1));
  EXPECT_TRUE(test_support::eventually([&] { return opens(low, early); }, 30s, "the early credential on the low node"))
      << slurp(stderr_of(low + 1));
  EXPECT_NE(slurp(nodes_[high]->config()).find(keys[low]), std::string::npos) << "the adopted key is saved";

  // One saved on the low node now reaches the high node, which opens it too.
  const Uuid later = Uuid::v4();
  {
    SshCredential credential{.id = later, .name = "later-key", .kind = SshCredentialKind::Password};
    auto c = client_of(low);
    c->send_text(to_json(ClientMessage::make(client_message::SaveSshCredential{.credential = credential, .secret = secret})));
    ASSERT_TRUE(c->next_of_type("ssh_credential_saved")) << slurp(stderr_of(low + 1));
  }
  EXPECT_TRUE(test_support::eventually([&] { return opens(high, later); }, 30s, "the later credential on the high node"))
      << slurp(stderr_of(high + 1));
  {
    auto c = client_of(low);
    c->send_text(R"({"type":"delete_ssh_credential","id":")" + later.to_string() + R"("})");
    ASSERT_TRUE(c->next_of_type("ssh_credential_deleted"));
  }
  EXPECT_TRUE(test_support::eventually([&] { return !opens(high, later); }, 30s, "the deleted credential gone on the high node"));

  for (int i = 0; i < 2; ++i) {
    const auto log = slurp(stderr_of(i + 1));
    for (const auto& text : {secret, keys[0], keys[1]})
      EXPECT_EQ(log.find(text), std::string::npos) << "log " << i + 1 << " names a secret";
  }
}

}  // namespace
}  // namespace wendro::daemon::process_test
