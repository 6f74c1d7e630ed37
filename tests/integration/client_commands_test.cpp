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
#include <chrono>
#include <cstdlib>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/run_command.hpp"
#include "tests/client/client_home.hpp"
#include "tests/client/scripted_daemon.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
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

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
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
  EXPECT_EQ(admitted.err(), kBanner + std::string("Error: error: this daemon is not configured for cluster mode - use "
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
  Ran *tagged = nullptr, *sent = nullptr, *exported = nullptr, *killed = nullptr;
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
    for (int i = 0; i < 150; ++i) {
      if (ran.out().find(text) != std::string::npos) co_return true;
      co_await sleep_for(100ms);
    }
    co_return false;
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
        co_await sleep_for(100ms);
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
    for (int i = 0; i < 100 && attach.err().find("Streaming output") == std::string::npos && !attach.status; ++i)
      co_await sleep_for(100ms);
    served(attach);

    killed = next();
    {
      auto command = session_cmd("kill", id);
      co_await run_into(*killed, root_options_, std::move(command));
    }
    if (!served(*killed)) {
      killed = nullptr;
      co_return;
    }
    for (int i = 0; i < 150 && !(open.status && attach.status); ++i) co_await sleep_for(100ms);
    if (!open.status || !attach.status) failed = "the streams did not end after the kill";
  };

  // The run ends with the driver, even while a stream still waits; or after a minute.
  bool done = false;
  auto drive = [&]() -> asio::awaitable<void> {
    co_await driver();
    done = true;
  };
  asio::co_spawn(io, drive(), asio::detached);
  auto stopper = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 600 && !done; ++i) co_await sleep_for(100ms);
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
    EXPECT_EQ(sent->out(), "Prompt sent to session " + id + " (detached).\n") << sent->err();
  }
  if (exported) {
    EXPECT_TRUE(std::regex_match(exported->out(), std::regex("\\{\"content\":\".*\",\"filename\":\".+\","
                                                             "\"session_id\":\"" + id + "\"\\}\n")))
        << exported->out();
  }
  if (killed) {
    EXPECT_EQ(killed->out(), "Session " + id + " killed.\n") << killed->err();
  }
  // A prompt is for agent sessions: the daemon refuses `send_input` into a terminal session, so
  // the shell never sees it (typing into a terminal travels as input frames).
  EXPECT_NE(daemon::process_test::slurp(stderr_of(1)).find("is a terminal session: attach to it to type input"),
            std::string::npos);
  EXPECT_FALSE(echoed) << open.out();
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
