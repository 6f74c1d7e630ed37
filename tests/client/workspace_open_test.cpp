// Opening a workspace from a saved layout against a scripted daemon (waves, reuse, a failing
// slot, the readiness wait between waves), and the readiness probe against loopback listeners.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "client/commands/projects/slot_readiness.hpp"
#include "client/commands/projects/workspace_commands.hpp"
#include "client/commands/projects/workspace_open.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/sessions.hpp"
#include "tests/client/scripted_daemon.hpp"

namespace wendro::client {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using testing::run;
using testing::ScriptedDaemon;

// A listening TCP socket on a loopback address; it takes connections into its backlog whether
// or not anything accepts them. `serve` answers each accepted one on a thread of its own.
class Listener {
 public:
  // The port in the zeroed address stays 0, so the kernel picks a free one at bind and getsockname
  // reads it back. Tests can therefore run side by side without agreeing on port numbers.
  explicit Listener(const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The kernel completes connections into this queue without an accept, which is enough for a
    // probe that just connects.
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // On Linux the shutdown wakes an accept that is still blocked, and the thread then leaves on
    // the negative descriptor. The join has to come before the members go away, because destroying
    // a joinable std::thread ends the program.
    if (thread_.joinable()) thread_.join();
  }
  // Accepts one connection, records what it read of the request, then writes `answer`.
  void serve_once(std::string answer) {
    // The thread writes to this object, so the listener must stay in place until the join. A
    // second call needs a join first, since assigning to a joinable thread ends the program.
    thread_ = std::thread([this, answer = std::move(answer)] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[512];
      // One read takes at most 512 bytes, so a longer request is recorded in part.
      const auto n = ::recv(c, buf, sizeof buf, 0);
      if (n > 0) request.assign(buf, static_cast<std::size_t>(n));
      (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  // Call this before reading request: the thread writes that string without a lock, and the join
  // makes the write visible. The destructor may join again, because joinable is false by then.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // In host byte order, ready to be put into a URL or a readiness check.
  std::uint16_t port = 0;
  std::string request;

 private:
  int fd_ = -1;
  std::thread thread_;
};

// A port nothing listens on.
std::uint16_t closed_port() {
  // The port is copied into the return value before the destructor closes the socket, so a later
  // connect to it is refused.
  Listener gone;
  return gone.port;
}

TEST(SlotReadiness, HostWithoutPort) {
  // A port is cut off when it reads as a 16-bit number, with a plus sign allowed: +80 goes, while
  // 65536, -1 and an empty port stay part of the host. Brackets are removed with or without a
  // port, and a bare IPv6 address is kept whole although it contains colons.
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.5:9178", "10.0.0.5"},     {" box.lan:9178 ", "box.lan"},  {"[fe80::1]:9178", "fe80::1"},
      {"[fe80::1]", "fe80::1"},          {"fe80::1", "fe80::1"},         {"box.lan", "box.lan"},
      {"box.lan:+80", "box.lan"},        {"box.lan:65536", "box.lan:65536"}, {"box.lan:-1", "box.lan:-1"},
      {"box.lan:", "box.lan:"},          {"box.lan:+", "box.lan:+"},
  };
  for (const auto& [address, host] : cases) EXPECT_EQ(host_without_port(address), host) << address;
}

TEST(SlotReadiness, WaitForUrls) {
  struct Case {
    const char* url;
    std::string expected;  // host port path https, or "refused"
  };
  const Case cases[] = {
      {"http://localhost:5173", "10.1.1.1 5173 / 0"},
      {"https://localhost:8443/x?y=1", "10.1.1.1 8443 /x?y=1 1"},
      {"http://[::1]:8080/health", "10.1.1.1 8080 /health 0"},
      {"http://0.0.0.0/", "10.1.1.1 80 / 0"},
      {"https://example.test", "example.test 443 / 1"},
      {"http://example.test:99999/", "example.test:99999 80 / 0"},
      {"http://fe80::1]:80", "fe80::1]:80 80 / 0"},  // no port after an unopened "]"
      {"HTTP://localhost:1", "refused"},
      {"ftp://localhost", "refused"},
  };
  for (const Case& c : cases) {
    auto url = parse_wait_for_url(c.url, "10.1.1.1");
    const std::string got =
        url ? fmt::format("{} {} {} {}", url->host, url->port, url->path, url->https ? 1 : 0) : std::string("refused");
    EXPECT_EQ(got, c.expected) << c.url;
  }
}

TEST(SlotReadiness, ProbeHostIsTheNodeThatRunsTheSlots) {
  const Uuid self = Uuid::v4(), peer = Uuid::v4(), gone = Uuid::v4();
  ClusterInfo cluster;
  cluster.node_id = self;
  cluster.addresses = {"192.168.1.5:9178"};
  NodeInfo other;
  other.id = peer;
  other.address = "[fd00::7]:9178";
  cluster.peers = {other};
  // Without a node id the slots run on the node that answered, and the host the client used for it
  // wins over the addresses in the cluster status.
  EXPECT_EQ(*probe_host(cluster, std::nullopt, "my.host"), "my.host");
  EXPECT_EQ(*probe_host(cluster, self, std::nullopt), "192.168.1.5");
  // For a peer its own address is used and my.host is ignored, since that name leads to another
  // node.
  EXPECT_EQ(*probe_host(cluster, peer, "my.host"), "fd00::7");
  EXPECT_EQ(probe_host(cluster, gone, "my.host").error().to_string(),
            "node " + gone.to_string() + " is not in this cluster");
  // With neither a client host nor an announced address, the probe falls back to loopback.
  cluster.addresses.clear();
  EXPECT_EQ(*probe_host(cluster, std::nullopt, std::nullopt), "127.0.0.1");
}

TEST(SlotReadiness, ProbesAgainstLoopbackListeners) {
  Listener open;
  EXPECT_TRUE(run(probe_ready(Readiness{Readiness::Port{open.port}}, "127.0.0.1")));
  EXPECT_FALSE(run(probe_ready(Readiness{Readiness::Port{closed_port()}}, "127.0.0.1")));
  // An https address counts once it takes the connection: no handshake is tried.
  EXPECT_TRUE(run(probe_ready(Readiness{Readiness::Http{fmt::format("https://localhost:{}/", open.port)}}, "127.0.0.1")));

  // Any status counts; the loopback host of the address is the probe host, and so is its Host line.
  Listener failing("127.0.0.2");
  failing.serve_once("HTTP/1.1 500 Internal Server Error\r\n\r\n");
  EXPECT_TRUE(run(probe_ready(Readiness{Readiness::Http{fmt::format("http://localhost:{}", failing.port)}}, "127.0.0.2")));
  // The recorded request may be read once the thread has ended.
  failing.join();
  EXPECT_TRUE(failing.request.starts_with("GET / HTTP/1.0\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n"))
      << failing.request;

  Listener wrong;
  // The port is open and answers, but not with an HTTP status line, so an Http check must not
  // count it as ready.
  wrong.serve_once("SSH-2.0-x\r\n");
  EXPECT_FALSE(run(probe_ready(Readiness{Readiness::Http{fmt::format("http://127.0.0.1:{}/", wrong.port)}}, "127.0.0.1")));

  // A listener that takes the connection and says nothing: not ready once two seconds pass.
  Listener silent;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run(probe_ready(Readiness{Readiness::Http{fmt::format("http://127.0.0.1:{}/", silent.port)}}, "127.0.0.1")));
  // The bound sits a little under two seconds to allow for timer rounding; it shows that the probe
  // waited for an answer and did not fail at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
}

TEST(SlotReadiness, TheWaitEndsAtItsTimeOutWithTheCheckNamed) {
  const std::uint16_t port = closed_port();
  const auto start = std::chrono::steady_clock::now();
  auto waited = run(wait_until_ready("web", Readiness{Readiness::Port{port}}, "127.0.0.1", std::chrono::seconds(1)));
  ASSERT_FALSE(waited);
  // Doubled braces print as single ones in fmt, so for port 5000 the text ends in (Port { port:
  // 5000 }).
  EXPECT_EQ(waited.error().to_string(), fmt::format("slot `web` was not ready after 1s (Port {{ port: {} }})", port));
  // The upper bound leaves room for a slow machine but still catches a wait that runs on past its
  // one second.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(readiness_debug_text(Readiness{Readiness::Http{"http://a/\"q\""}}), R"(Http { url: "http://a/\"q\"" })");
  Listener up;
  // A limit of zero still allows one probe, so a slot that is already up passes.
  EXPECT_TRUE(run(wait_until_ready("web", Readiness{Readiness::Port{up.port}}, "127.0.0.1", std::chrono::seconds(0))));
}

// --- the open ---

LayoutSlot slot(std::string name, SlotKind kind) {
  LayoutSlot s;
  s.id = Uuid::v4();
  s.name = std::move(name);
  s.kind = kind;
  return s;
}
// The node holds a copy of the slot. Changing the slot afterwards does not reach a layout that was
// already built.
LayoutNode leaf(const LayoutSlot& s) { return LayoutNode{LayoutNode::Leaf{s}}; }
// Longer layouts come from nesting: the shop's layout is web beside a split of api and coder.
LayoutNode split(LayoutNode a, LayoutNode b) {
  return LayoutNode{LayoutNode::Split{LayoutSplitDirection::Vertical, 0.5f, {std::move(a), std::move(b)}}};
}

// The daemon of a workspace "shop" whose layout "dev" holds web (a shell in web/, after api),
// api (a command) and coder (an agent): it answers every request the open sends.
struct ShopDaemon {
  // web comes first in the layout but starts after api, which lets the tests tell layout order
  // from start order.
  LayoutSlot web = slot("web", SlotKind::Shell), api = slot("api", SlotKind::Command), coder = slot("coder", SlotKind::Agent);
  Project project;
  // Started sessions stay here from one open to the next, and this is what lets a later open find
  // its slots occupied.
  std::vector<SessionInfo> sessions;
  std::vector<AgentInfo> agents;
  std::optional<std::string> refuse_web;  // the error the daemon answers web's start with
  std::vector<std::string> log;           // what was started, in order
  std::vector<ClientMessage> received;    // the requests of the last open

  // Gives copies in order of arrival. They cover the last open alone, because open clears the
  // received list first.
  std::vector<ClientMessage> sent(ClientMessageKind kind) const {
    std::vector<ClientMessage> out;
    for (const auto& r : received)
      if (r.kind == kind) out.push_back(r);
    return out;
  }

  ShopDaemon() {
    web.cwd = "web";
    // The dependency is stored as a slot id, so it holds whatever the slots are called.
    web.after = {api.id};
    api.command = "npm run api";
    coder.agent = AgentSlot{.provider = AgentProvider::Codex, .model = "m1"};
    project.id = Uuid::v4();
    project.name = "shop";
    project.working_dir = "/srv/shop";
    // Has to follow the slot settings above, because the layout takes copies. A test that changes
    // a slot later must call build again before it opens.
    build();
  }
  // The layout from the slots as they are now.
  void build() {
    project.workspace.layouts = {WorkspaceLayout{layout_id, "dev", split(leaf(web), split(leaf(api), leaf(coder)))}};
  }
  // Fixed for the life of the daemon, so a rebuilt layout keeps its identity.
  Uuid layout_id = Uuid::v4();

  // Plays the daemon for one request: it records the request, then pushes one reply, or fails the
  // test for a kind that is not handled. Successful starts are added to sessions or agents, so the
  // next list request reports them.
  void answer(const ClientMessage& r, ScriptedDaemon& d) {
    received.push_back(r);
    switch (r.kind) {
      case ClientMessageKind::ListProjects: d.push(sm::ProjectList{{project}}); break;
      case ClientMessageKind::ListSessions: d.push(sm::SessionList{sessions}); break;
      case ClientMessageKind::ListAgents: d.push(sm::AgentList{agents}); break;
      case ClientMessageKind::ClusterStatus: {
        ClusterInfo cluster;
        cluster.node_id = Uuid::v4();
        // Leads the readiness probes to loopback, where the test's Listener is; the port given
        // here is not the one probed.
        cluster.addresses = {"127.0.0.1:9178"};
        d.push(sm::ClusterStatus{cluster});
        break;
      }
      case ClientMessageKind::NewSession: {
        const auto* s = r.get<cm::NewSession>();
        // Logged before the refusal below, so log counts attempted starts, refused ones included.
        log.push_back(fmt::format("session {} in {} running {}", s->name.value_or(""), s->working_dir,
                                  s->command.value_or("the shell")));
        // A refused start leaves no session behind, so the slot is still free when the next open
        // asks for the list.
        if (refuse_web && s->layout_slot == web.id) {
          d.push(sm::Error{*refuse_web});
          break;
        }
        SessionInfo info;
        info.id = Uuid::v4();
        // The slot id is copied from the request, since a later open matches sessions to slots by
        // it.
        info.layout_slot = s->layout_slot;
        sessions.push_back(info);
        d.push(sm::SessionCreated{info});
        break;
      }
      case ClientMessageKind::CreateAgent: {
        const auto* a = r.get<cm::CreateAgent>();
        log.push_back(fmt::format("agent {} with {}", a->title, a->model.value_or("")));
        AgentInfo info;
        info.id = Uuid::v4();
        // As with sessions, the slot id ties the agent to its place in the layout for the next
        // open.
        info.layout_slot = a->layout_slot;
        agents.push_back(info);
        d.push(sm::AgentCreated{info});
        break;
      }
      default: ADD_FAILURE() << "unexpected request " << r.name();
    }
  }

  // Runs one whole open over a new connection. The request list starts empty, while sessions,
  // agents and log carry over, so calling it twice acts like a user opening the same workspace
  // again.
  Result<WorkspaceOpenResult> open(std::optional<std::string> layout = std::nullopt) {
    received.clear();
    auto script = std::make_unique<ScriptedDaemon>();
    script->on_request = [this](const ClientMessage& r, ScriptedDaemon& d) { answer(r, d); };
    DaemonConnection connection(std::move(script));
    // The padded upper-case name must still find shop, so each open through this helper also
    // checks that workspace names are trimmed and matched without case.
    mcp::WorkspaceOpenArgs options{.workspace = " SHOP ", .layout = std::move(layout), .timeout = std::chrono::seconds(5)};
    return run(open_workspace(connection, std::nullopt, std::move(options)));
  }
};

std::string actions(const WorkspaceOpenResult& result) {
  std::string out;
  // Follows the order of the result's slots, which is layout order and not the order of starting.
  for (const auto& s : result.slots) out += s.name + (s.action == SlotAction::started ? " started; " : " reused; ");
  return out;
}

TEST(WorkspaceOpen, StartsTheSlotsInWavesThenReusesThem) {
  ShopDaemon shop;
  auto first = shop.open();
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->workspace, "shop");
  EXPECT_EQ(first->layout, "dev");
  EXPECT_EQ(actions(*first), "web started; api started; coder started; ");
  // api and coder wait for nothing and form the first wave; web follows in the second. Its
  // relative folder is joined to the project's, giving /srv/shop/web.
  const std::vector<std::string> started = {"session api in /srv/shop running npm run api", "agent coder with m1",
                                            "session web in /srv/shop/web running the shell"};
  EXPECT_EQ(shop.log, started) << "web waits for api's wave";
  EXPECT_TRUE(shop.sent(ClientMessageKind::ClusterStatus).empty()) << "no slot has a readiness check";
  const auto creations = shop.sent(ClientMessageKind::CreateAgent);
  ASSERT_EQ(creations.size(), 1u);
  const auto* agent = creations.front().get<cm::CreateAgent>();
  EXPECT_EQ(agent->workspace_kind, AgentWorkspaceKind::Project);
  EXPECT_EQ(agent->layout_slot, shop.coder.id);

  auto second = shop.open("Dev");
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(actions(*second), "web reused; api reused; coder reused; ");
  // The log is not cleared between opens, so three entries means the count has not moved since the
  // first one.
  EXPECT_EQ(shop.log.size(), 3u) << "a second open starts nothing";
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(second->slots[i].id, first->slots[i].id);
  // The first 40 characters cover the heading, its newline and one space of indent; what follows
  // is left out of the comparison.
  EXPECT_EQ(open_report_text(*second).substr(0, 40), "Workspace shop opened with layout dev.\n ");
}

TEST(WorkspaceOpen, AFailingSlotStopsTheOpenAndTheNextOpenRetriesIt) {
  ShopDaemon shop;
  shop.refuse_web = "the folder /srv/shop/web does not exist";
  auto failed = shop.open();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "starting slot `web`: the folder /srv/shop/web does not exist");
  shop.refuse_web.reset();
  auto retried = shop.open();
  ASSERT_TRUE(retried) << retried.error().to_string();
  // api and coder were started in the first wave before web was refused. They were not taken down,
  // so the retry starts web alone.
  EXPECT_EQ(actions(*retried), "web started; api reused; coder reused; ");
}

TEST(WorkspaceOpen, AReadinessCheckHoldsTheNextWave) {
  ShopDaemon shop;
  Listener up;
  shop.api.wait_for = Readiness{Readiness::Port{up.port}};
  shop.build();
  auto opened = shop.open();
  ASSERT_TRUE(opened) << opened.error().to_string();
  // The cluster status is asked for once, when a slot has a check, to learn which host to probe.
  EXPECT_EQ(shop.sent(ClientMessageKind::ClusterStatus).size(), 1u);
  EXPECT_EQ(shop.log.size(), 3u);

  ShopDaemon down;
  const std::uint16_t port = closed_port();
  down.api.wait_for = Readiness{Readiness::Port{port}};
  down.build();
  auto script = std::make_unique<ScriptedDaemon>();
  script->on_request = [&down](const ClientMessage& r, ScriptedDaemon& d) { down.answer(r, d); };
  DaemonConnection connection(std::move(script));
  // Built by hand because the daemon's open helper waits up to five seconds, and this port will
  // not open: one second is enough.
  mcp::WorkspaceOpenArgs options{.workspace = "shop", .timeout = std::chrono::seconds(1)};
  auto waited = run(open_workspace(connection, std::nullopt, std::move(options)));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().to_string(), fmt::format("slot `api` was not ready after 1s (Port {{ port: {} }})", port));
  // The two entries are api and coder from the first wave; web belongs to the wave held back by
  // api's check.
  EXPECT_EQ(down.log.size(), 2u) << "web is not started";
}

TEST(WorkspaceOpen, ChoosingTheLayout) {
  ShopDaemon shop;
  // A copy, so the edits below leave the daemon's project as it was.
  Project p = shop.project;
  EXPECT_EQ(choose_layout(p, std::nullopt)->name, "dev") << "the only layout";
  EXPECT_EQ(choose_layout(p, " DEV ")->name, "dev");
  EXPECT_EQ(choose_layout(p, std::string("ops")).error().to_string(), "workspace `shop` has no layout `ops`");
  // With two layouts and no default there is no obvious choice, so the error lists the names in
  // stored order.
  p.workspace.layouts.push_back(WorkspaceLayout{Uuid::v4(), "ops", leaf(slot("x", SlotKind::Shell))});
  EXPECT_EQ(choose_layout(p, std::nullopt).error().to_string(),
            "workspace `shop` has no default layout, pass one of: dev, ops");
  p.workspace.default_layout = p.workspace.layouts[1].id;
  EXPECT_EQ(choose_layout(p, std::nullopt)->name, "ops");
  // The default id still names the removed layout, yet the error reports that no layouts are
  // saved.
  p.workspace.layouts.clear();
  EXPECT_EQ(choose_layout(p, std::nullopt).error().to_string(), "workspace `shop` has no saved layouts");
}

TEST(WorkspaceOpen, SlotOccupants) {
  LayoutSlot shell = slot("sh", SlotKind::Shell), agent = slot("ai", SlotKind::Agent), named = slot("old", SlotKind::Agent),
             box = slot("box", SlotKind::Ssh);
  const Uuid existing = Uuid::v4(), connection = Uuid::v4();
  // This slot names its agent directly, so it counts as occupied although the agent record below
  // carries no slot id.
  named.agent = AgentSlot{.agent_id = existing};
  box.ssh_connection_id = connection;
  const WorkspaceLayout layout{Uuid::v4(), "l", split(split(leaf(shell), leaf(agent)), split(leaf(named), leaf(box)))};
  SessionInfo in_agent_slot, tagged;
  in_agent_slot.id = Uuid::v4();
  in_agent_slot.layout_slot = agent.id;  // an agent slot looks only at agents
  tagged.id = Uuid::v4();
  // An SSH slot can be matched through this connection tag, here on a session without a slot id.
  tagged.tags = {"ssh-connection:" + connection.to_string()};
  AgentInfo old;
  old.id = existing;
  auto occupants = slot_occupants(layout, {in_agent_slot, tagged}, {old});
  // No session carries the shell slot's id, so the slot is left out of the map instead of getting
  // an empty entry.
  EXPECT_FALSE(occupants.contains(shell.id));
  EXPECT_FALSE(occupants.contains(agent.id));
  EXPECT_EQ(occupants.at(named.id), existing);
  EXPECT_EQ(occupants.at(box.id), tagged.id);
}

}  // namespace
}  // namespace wendro::client
