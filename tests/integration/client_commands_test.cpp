// The client's commands run in process through run_command_on against a real
// wendrod on a free loopback port, each with its own HOME and XDG folders,
// comparing what they print.
//
// Cases whose requests this daemon does not serve yet (the daemon answers
// "<request> is not served by this build") skip themselves with the name of the
// missing request, but only while tests/daemon/startup/unserved_kinds.txt lists it:
// a served request that stops answering fails the case.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <cstdlib>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/connection/daemon_connection.hpp"
#include "client/run_command.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/uuid.hpp"
#include "tests/client/client_home.hpp"
#include "tests/client/scripted_daemon.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/unserved_kinds.hpp"

namespace wendro::client {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using daemon::process_test::kToken;
using testing::CapturedConsole;

const std::string kBanner = "Connected to wendrod v1.15.71 (linux-x64)\n";

cli::Matches matches(std::vector<std::string> path,
                     std::map<std::string, std::vector<std::string>, std::less<>> args = {}) {
  cli::Matches m;
  m.path = std::move(path);
  for (auto& [k, v] : args) m.args[k] = cli::ArgValues{v};
  return m;
}

// The commands of the session walk-through (built outside the coroutines, whose
// frames GCC 12 cannot give braced lists of literals).
cli::Matches open_cmd(const std::string& dir) { return matches({"open"}, {{"shell", {"/bin/sh"}}, {"dir", {dir}}}); }
cli::Matches tag_cmd(const std::string& id) {
  return matches({"tag"}, {{"session", {id}}, {"tags", {"demo", "shell"}}});
}
cli::Matches send_cmd(const std::string& id) {
  return matches({"send"}, {{"session", {id}}, {"prompt", {"echo hi-$((40+2))\n"}}, {"detach", {"true"}}});
}
cli::Matches export_cmd(const std::string& id) {
  return matches({"export"}, {{"session", {id}}, {"format", {"json"}}});
}
cli::Matches session_cmd(const std::string& word, const std::string& id) {
  return matches({word}, {{"session", {id}}});
}
cli::Matches ls_cmd() { return matches({"ls"}); }

// One command run: its exit status and what it printed.
struct Ran {
  CapturedConsole console;
  std::optional<int> status;
  std::string out() { return console.out(); }
  std::string err() { return console.err(); }
  // The request the daemon does not serve, when that is why the command failed.
  std::optional<std::string> unserved() {
    static const std::regex re("(\\w+) is not served by this build");
    std::smatch m;
    auto e = err();
    if (status == 1 && std::regex_search(e, m, re) && test_support::listed_as_unserved(m[1].str())) return m[1].str();
    return std::nullopt;
  }
};

asio::awaitable<void> run_into(Ran& ran, RootOptions root, cli::Matches command) {
  ran.status = co_await run_command_on(root, command, ran.console.console);
}

// A pause on the loop's own timer, between two client runs.
asio::awaitable<void> pause_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Nothing listening at the address: the error says the daemon may not be running there.
TEST(ClientWithoutDaemon, ARefusedConnectionHintsThatTheDaemonIsNotRunning) {
  testing::ClientHome home;
  test_support::PortReservation unused;  // bound, not listening: a connection is refused
  Ran ls;
  asio::io_context io;
  RootOptions root{.host = "127.0.0.1", .port = unused.port(), .token = kToken};
  asio::co_spawn(io, run_into(ls, root, matches({"ls"})), asio::detached);
  io.run();
  EXPECT_EQ(ls.status, 1);
  EXPECT_TRUE(ls.err().starts_with("Error: nothing answers at 127.0.0.1:" + std::to_string(unused.port()) +
                                   ": the daemon may not be running there (see `wendro daemon status`)\n\nCaused by:"))
      << ls.err();
}

// Creates a session on the daemon at `port` and gives its id (empty on any failure).
asio::awaitable<void> create_session(std::uint16_t port, client_message::NewSession request, std::string& id) {
  CapturedConsole quiet;
  DialRequest dial;
  dial.host = "127.0.0.1";
  dial.port = port;
  dial.token = kToken;
  auto connected = co_await connect_daemon(std::move(dial), quiet.console);
  if (!connected) co_return;
  auto message = ClientMessage::make(std::move(request));
  if (!co_await connected->send(std::move(message))) co_return;
  auto accepts = accept_kind(ServerMessageKind::SessionCreated);
  auto reply = co_await connected->recv_response(std::move(accepts), quiet.console);
  if (reply && reply->get<server_message::SessionCreated>())
    id = reply->get<server_message::SessionCreated>()->session.id.to_string();
  co_await connected->close();
}

class ClientAgainstDaemon : public daemon::process_test::DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    start(1);
    ASSERT_TRUE(wait_for_log(1, "listening: ")) << daemon::process_test::slurp(stderr_of(1));
    root_options_ = RootOptions{.host = "127.0.0.1", .port = port_, .token = kToken};
  }

  // Runs one command to its end.
  void run(Ran& ran, const cli::Matches& command) {
    asio::io_context io;
    asio::co_spawn(io, run_into(ran, root_options_, command), asio::detached);
    io.run();
  }

  // Runs one command, giving up after `limit` (the status stays unset then).
  void run_within(Ran& ran, const cli::Matches& command, std::chrono::milliseconds limit) {
    asio::io_context io;
    asio::co_spawn(io, run_into(ran, root_options_, command), asio::detached);
    io.run_for(limit);
  }

  testing::ClientHome home_;  // the client's own HOME and XDG folders
  RootOptions root_options_;
};

TEST_F(ClientAgainstDaemon, ListWithNoSessions) {
  Ran ls;
  run(ls, matches({"ls"}));
  EXPECT_EQ(ls.status, 0) << ls.err();
  EXPECT_EQ(ls.out(), "No active sessions.\n");
  EXPECT_EQ(ls.err(), kBanner);
}

TEST_F(ClientAgainstDaemon, WrongTokenIsRefusedBeforeAnyCommand) {
  root_options_.token = std::string(64, 'f');
  Ran ls;
  run(ls, matches({"ls"}));
  EXPECT_EQ(ls.status, 1);
  EXPECT_EQ(ls.out(), "");
  EXPECT_TRUE(ls.err().starts_with("Error: authentication failed: ")) << ls.err();
}

TEST_F(ClientAgainstDaemon, ClusterStatusOfAStandaloneNode) {
  Ran status;
  run(status, matches({"cluster-status"}));
  if (auto missing = status.unserved()) GTEST_SKIP() << "the daemon does not serve " << *missing << " yet";
  EXPECT_EQ(status.status, 0) << status.err();
  EXPECT_TRUE(std::regex_match(status.out(), std::regex("Cluster Status\n==============\n  Node ID:        "
                                                        "[0-9a-f-]{36}( \\(.*\\))?\n\nNo peers\\.\n")))
      << status.out();
  EXPECT_EQ(status.err(), kBanner);
}

// A node that never joined a cluster has no membership records and cannot admit or revoke.
TEST_F(ClientAgainstDaemon, MembershipOfAStandaloneNode) {
  Ran listed;
  run(listed, matches({"node", "members"}));
  EXPECT_EQ(listed.status, 0) << listed.err();
  EXPECT_EQ(listed.out(), "No membership records: this node has not joined a cluster.\n");
  EXPECT_EQ(listed.err(), kBanner);
  Ran admitted;
  run(admitted, matches({"node", "members", "admit"},
                        {{"node", {"11111111-2222-4333-8444-555555555555"}}, {"identity", {std::string(64, 'a')}}}));
  EXPECT_EQ(admitted.status, 1);
  EXPECT_EQ(admitted.out(), "");
  EXPECT_EQ(admitted.err(), kBanner + std::string("Error: this daemon is not configured for cluster mode - use "
                                                  "InitCluster or AdoptNode to set up clustering\n"));
}

TEST_F(ClientAgainstDaemon, IdentityShowMatchesTheIdentifyRoute) {
  Ran shown;
  run(shown, matches({"identity", "show"}));
  if (auto missing = shown.unserved()) GTEST_SKIP() << "the daemon does not serve " << *missing << " yet";
  EXPECT_EQ(shown.status, 0) << shown.err();
  auto identify = daemon::process_test::request(port_, boost::beast::http::verb::get, "/identify");
  ASSERT_TRUE(identify);
  const std::string identity = identify->body.substr(13, 64);
  const std::string fingerprint =
      identity.substr(0, 4) + "-" + identity.substr(4, 4) + "-" + identity.substr(8, 4) + "-" + identity.substr(12, 4);
  EXPECT_TRUE(std::regex_match(shown.out(), std::regex("Identity:    " + identity + "\nFingerprint: " + fingerprint +
                                                       "\nNode id:     [0-9a-f-]{36}\n")))
      << shown.out();
  EXPECT_EQ(shown.err(), kBanner);
}

// With --tls the loopback link is raw-key TLS: the first contact is proved with the token and
// recorded in known_nodes.toml under the dialed address; a wrong --identity pin is refused.
TEST_F(ClientAgainstDaemon, TlsFirstContactIsRecorded) {
  root_options_.tls = true;
  Ran ls;
  run(ls, matches({"ls"}));
  EXPECT_EQ(ls.status, 0) << ls.err();
  EXPECT_EQ(ls.out(), "No active sessions.\n");
  auto identify = daemon::process_test::request(port_, boost::beast::http::verb::get, "/identify");
  ASSERT_TRUE(identify);
  const std::string identity = identify->body.substr(13, 64);
  const auto known = daemon::process_test::slurp(home_.dir() / "known_nodes.toml");
  EXPECT_NE(known.find("\"127.0.0.1:" + std::to_string(port_) + "\""), std::string::npos) << known;
  EXPECT_NE(known.find(identity), std::string::npos) << known;

  Ran again;
  run(again, matches({"ls"}));
  EXPECT_EQ(again.status, 0) << again.err();
  EXPECT_EQ(daemon::process_test::slurp(home_.dir() / "known_nodes.toml"), known) << "a recorded node is not written again";
}

// With no token given, the client takes the one the daemon wrote into this account's access
// file (the daemon and the client share the configuration folder here).
TEST_F(ClientAgainstDaemon, NoTokenNeededBesideTheDaemon) {
  ::setenv("XDG_CONFIG_HOME", (root_ / "xdg-config").c_str(), 1);
  ASSERT_TRUE(wait_for_text(root_ / "xdg-config" / "wendro" / "local-daemon.toml", "token"));
  root_options_.token.reset();
  Ran ls;
  run(ls, matches({"ls"}));
  EXPECT_EQ(ls.status, 0) << ls.err();
  EXPECT_EQ(ls.out(), "No active sessions.\n");
}

// A session the daemon does not have: attach and kill end at once with the daemon's error.
TEST_F(ClientAgainstDaemon, AttachAndKillOfAnUnknownSessionFail) {
  const std::string id = Uuid::v4().to_string();
  for (const char* word : {"attach", "kill"}) {
    Ran ran;
    run_within(ran, session_cmd(word, id), 20s);
    ASSERT_TRUE(ran.status) << word << " did not end: " << ran.err();
    EXPECT_EQ(*ran.status, 1) << word;
    EXPECT_EQ(ran.out(), "") << word;
    EXPECT_EQ(ran.err(), kBanner + "Error: session " + id + " not found\n") << word;
  }
}

// `clients ls` lists the identified clients, its own connection among them, then the nodes.
TEST_F(ClientAgainstDaemon, ClientsListIncludesThisClient) {
  Ran listed;
  run(listed, matches({"clients", "ls"}));
  EXPECT_EQ(listed.status, 0) << listed.err();
  const std::string header = "Connected Clients\n=================\nCONNECTION_ID                          NODE          "
                             "     KIND     PLATFORM       PEER                   NAME\n";
  EXPECT_TRUE(listed.out().starts_with(header)) << listed.out();
  EXPECT_TRUE(std::regex_search(listed.out(), std::regex("\n\\S+ +\\S+ +cli +linux-x64 +127\\.0\\.0\\.1:\\d+ +\n")))
      << listed.out();
  EXPECT_NE(listed.out().find("\nCluster Nodes\n=============\nNODE_ID"), std::string::npos) << listed.out();
}

// A transcript larger than one message may be (64 MiB) comes in parts and arrives whole.
TEST_F(ClientAgainstDaemon, ALargeSessionExportsWhole) {
  constexpr std::size_t kBytes = 70'000'000;
  std::string id;
  {
    asio::io_context io;
    client_message::NewSession request;
    request.working_dir = "/tmp";
    request.command = "/bin/sh";
    request.arguments = std::vector<std::string>{
        "-c", "head -c " + std::to_string(kBytes) + " /dev/zero | tr '\\0' a; echo; echo written; exec sleep 600"};
    asio::co_spawn(io, create_session(port_, std::move(request), id), asio::detached);
    io.run();
  }
  ASSERT_FALSE(id.empty()) << daemon::process_test::slurp(stderr_of(1));
  std::string content;
  for (int i = 0; i < 120 && content.find("written") == std::string::npos; ++i) {
    if (i) std::this_thread::sleep_for(1s);  // each try exports 70 MB: once a second while the shell writes
    Ran exported;
    run(exported, matches({"export"}, {{"session", {id}}, {"format", {"text"}}}));
    ASSERT_EQ(exported.status, 0) << exported.err();
    content = exported.out();
  }
  ASSERT_NE(content.find("written"), std::string::npos) << "the output was not stored within two minutes";
  const auto body = content.find("\n---\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(static_cast<std::size_t>(std::count(content.begin() + static_cast<std::ptrdiff_t>(body), content.end(), 'a')),
            kBytes);
  EXPECT_NE(content.find(std::string(1000, 'a')), std::string::npos) << "the chunks are joined as they came";
  Ran killed;  // its holder would outlive the daemon
  run(killed, session_cmd("kill", id));
  EXPECT_EQ(killed.status, 0) << killed.err();
}

// A shell session from open to kill: open streams it, ls lists it, tag and export answer,
// send types into it, a second client attaches, kill ends it and both streams. Steps whose
// request the daemon does not serve yet are left out (the test then skips, naming them after
// checking the steps that ran).
TEST_F(ClientAgainstDaemon, ShellSessionFromOpenToKill) {
  const auto work = root_ / "work";
  std::filesystem::create_directories(work);
  Ran open, attach;
  std::vector<std::unique_ptr<Ran>> steps;
  std::set<std::string> missing;
  std::optional<std::string> failed;
  std::string id;
  Ran *tagged = nullptr, *sent = nullptr, *exported = nullptr, *killed = nullptr, *killed_again = nullptr,
      *listed_attached = nullptr;
  bool echoed = false;
  asio::io_context io;

  // A new run, kept until the end of the test; false when its request is not served.
  auto next = [&]() {
    steps.push_back(std::make_unique<Ran>());
    return steps.back().get();
  };
  auto served = [&](Ran& ran) {
    auto m = ran.unserved();
    if (m) missing.insert(*m);
    return !m;
  };
  auto wait_for = [&](Ran& ran, std::string text) -> asio::awaitable<bool> {
    std::function<bool()> shown = [&ran, text] { return ran.out().find(text) != std::string::npos; };
    co_return co_await test_support::eventually_on_loop(std::move(shown), 15s);
  };

  const std::regex row("\n([0-9a-f-]{36})  +pty +\\d+ +" + work.string() + "\n");
  auto driver = [&]() -> asio::awaitable<void> {
    auto open_command = open_cmd(work.string());
    asio::co_spawn(io, run_into(open, root_options_, std::move(open_command)), asio::detached);
    // The session appears in the list once the terminal is open.
    for (int i = 0; i < 100 && id.empty(); ++i) {
      if (open.status && !served(open) && missing.contains("open_terminal")) co_return;
      Ran* ls = next();
      {
        auto command = ls_cmd();
        co_await run_into(*ls, root_options_, std::move(command));
      }
      std::smatch m;
      auto out = ls->out();
      if (std::regex_search(out, m, row))
        id = m[1].str();
      else
        co_await pause_for(100ms);  // the next ls is a new client run: spaced, not back to back
    }
    if (id.empty()) {
      failed = "the opened session never appeared in ls: " + open.err();
      co_return;
    }

    tagged = next();
    {
      auto command = tag_cmd(id);
      co_await run_into(*tagged, root_options_, std::move(command));
    }
    if (!served(*tagged)) tagged = nullptr;

    sent = next();
    {
      auto command = send_cmd(id);
      co_await run_into(*sent, root_options_, std::move(command));
    }
    if (!served(*sent)) sent = nullptr;
    // The shell's answer reaches the stream of open once attach is served.
    if (sent && !open.status) {
      std::string echo = "hi-42";
      echoed = co_await wait_for(open, std::move(echo));
    }

    exported = next();
    {
      auto command = export_cmd(id);
      co_await run_into(*exported, root_options_, std::move(command));
    }
    if (!served(*exported)) exported = nullptr;

    auto attach_command = session_cmd("attach", id);
    asio::co_spawn(io, run_into(attach, root_options_, std::move(attach_command)), asio::detached);
    std::function<bool()> streaming = [&attach] {
      return attach.err().find("Streaming output") != std::string::npos || attach.status.has_value();
    };
    (void)co_await test_support::eventually_on_loop(std::move(streaming), 10s);
    served(attach);
    listed_attached = next();
    {
      auto command = ls_cmd();
      co_await run_into(*listed_attached, root_options_, std::move(command));
    }

    killed = next();
    {
      auto command = session_cmd("kill", id);
      co_await run_into(*killed, root_options_, std::move(command));
    }
    if (!served(*killed)) {
      killed = nullptr;
      co_return;
    }
    std::function<bool()> ended = [&open, &attach] { return open.status && attach.status; };
    (void)co_await test_support::eventually_on_loop(std::move(ended), 15s);
    if (!open.status || !attach.status) failed = "the streams did not end after the kill";
    killed_again = next();
    {
      auto command = session_cmd("kill", id);
      co_await run_into(*killed_again, root_options_, std::move(command));
    }
  };

  // The run ends with the driver, even while a stream still waits; or after a minute.
  bool done = false;
  auto drive = [&]() -> asio::awaitable<void> {
    co_await driver();
    done = true;
  };
  asio::co_spawn(io, drive(), asio::detached);
  auto stopper = [&]() -> asio::awaitable<void> {
    std::function<bool()> finished = [&done] { return done; };
    (void)co_await test_support::eventually_on_loop(std::move(finished), 60s);
    if (!done) failed = "the walk-through did not finish within a minute";
    io.stop();
  };
  asio::co_spawn(io, stopper(), asio::detached);
  io.run();

  if (missing.contains("open_terminal")) GTEST_SKIP() << "the daemon does not serve open_terminal yet";
  ASSERT_FALSE(failed) << *failed;
  const std::string opened = kBanner + "Terminal opened: " + id + " (/bin/sh)\nAttaching... Press Ctrl+C to detach.\n";
  EXPECT_TRUE(open.err().starts_with(opened)) << open.err();
  if (tagged) {
    EXPECT_EQ(tagged->out(), "Session " + id + " tags: demo, shell\n") << tagged->err();
  }
  if (sent) {
    // The daemon refuses a prompt for a terminal session, and the client says so.
    EXPECT_EQ(sent->status, 1);
    EXPECT_EQ(sent->out(), "") << sent->err();
    EXPECT_NE(sent->err().find("is a terminal session: attach to it to type input"), std::string::npos) << sent->err();
  }
  if (exported) {
    EXPECT_TRUE(std::regex_match(exported->out(), std::regex("\\{\"content\":\".*\",\"filename\":\".+\","
                                                             "\"session_id\":\"" + id + "\"\\}\n")))
        << exported->out();
  }
  if (killed) {
    EXPECT_EQ(killed->out(), "Session " + id + " killed.\n") << killed->err();
    ASSERT_NE(killed_again, nullptr);
    EXPECT_EQ(killed_again->status, 1);
    EXPECT_EQ(killed_again->err(), kBanner + "Error: session " + id + " not found\n");
  }
  // The session was opened just now: its shell's prompt shows, though it came before the attach.
  EXPECT_TRUE(open.out().find("# ") != std::string::npos || open.out().find("$ ") != std::string::npos) << open.out();
  if (listed_attached) {
    EXPECT_TRUE(std::regex_search(listed_attached->out(), std::regex(id + "  +pty +2 ")))
        << "open and attach both receive the output: " << listed_attached->out();
  }
  // A prompt is for agent sessions: the daemon refuses `send_input` into a terminal session, so
  // the shell never sees it (typing into a terminal travels as input frames).
  EXPECT_NE(daemon::process_test::slurp(stderr_of(1)).find("is a terminal session: attach to it to type input"),
            std::string::npos);
  EXPECT_FALSE(echoed) << open.out();
  if (killed) {
    // A session ended on request is no fault of its holder.
    const auto log = daemon::process_test::slurp(stderr_of(1));
    EXPECT_EQ(log.find("; the session ended session_id=\"" + id), std::string::npos) << log;
  }
  if (!missing.contains("attach")) {
    EXPECT_EQ(open.status, 0) << open.err();
    EXPECT_TRUE(attach.err().starts_with(kBanner + "Attached to session " + id + ". Streaming output...\n"))
        << attach.err();
    EXPECT_EQ(attach.status, 0) << attach.err();
  }
  if (!missing.empty())
    GTEST_SKIP() << "the daemon does not serve " << fmt::format("{}", fmt::join(missing, ", ")) << " yet";
}

}  // namespace
}  // namespace wendro::client
