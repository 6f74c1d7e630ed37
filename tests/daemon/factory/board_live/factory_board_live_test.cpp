// The factory's main road through a real daemon: a folder project on a temporary repository,
// two cards, a move to Ready that the next tick starts, a stop, the board's refusals, a
// session credential refused the owner's decisions, and the board and cards back after a
// restart.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"factory board test"})";

class FactoryBoardLive : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    repo_ = root_ / "repo";
    fs::create_directories(repo_);
    // The card journal (and goals) on: runs, comments and checklists leave their entries.
    std::ofstream(config_, std::ios::app) << "\n[cluster_features]\nearly_access = false\nupdated_at = 1\n\n"
                                             "[cluster_features.overrides]\n\"factory.card_journal\" = true\n"
                                             "\"factory.goals\" = true\n";
    ASSERT_EQ(std::system(("git -C " + repo_.string() + " init -q -b main && git -C " + repo_.string() +
                           " -c user.name=t -c user.email=t@t commit -q --allow-empty -m init")
                              .c_str()),
              0);
    if (::geteuid() == 0) {
      // Runs never work as root: under a root runner they work as a regular account, which
      // owns the folder.
      account_ = "wendro-factorytest";
      const std::string home = "/var/tmp/wendro-factorytest";
      if (std::system(("id -u " + account_ + " >/dev/null 2>&1").c_str()) != 0 &&
          std::system(("useradd -M -N -s /bin/sh -d " + home + " " + account_).c_str()) != 0)
        GTEST_SKIP() << "useradd could not create " << account_;
      ASSERT_EQ(std::system(("mkdir -p " + home + " && chown " + account_ + " " + home + " && chmod 755 " + root_.string() +
                             " && chown -R " + account_ + " " + repo_.string())
                                .c_str()),
                0);
    }
    // Agent program installs for factory users run a stand-in for the vendor's installer: the
    // program it leaves prints a version, and nothing reaches the network.
    const fs::path installer = root_ / "install.sh";
    std::ofstream(installer) << "set -e; mkdir -p \"$HOME/.local/bin\"; printf '#!/bin/sh\\necho \"2.0.1 (Claude Code)\"\\n' > "
                                "\"$HOME/.local/bin/claude\"; chmod 755 \"$HOME/.local/bin/claude\"\n";
    ::setenv("WENDRO_TEST_FACTORY_INSTALL_SCRIPT", installer.c_str(), 1);
    connect(0);
    ::unsetenv("WENDRO_TEST_FACTORY_INSTALL_SCRIPT");
  }
  void connect(int n) {
    pid_ = start(n);
    ASSERT_TRUE(wait_for_log(n, "listening", 60s)) << slurp(stderr_of(n));
    c_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(c_->connected());
    c_->send_text(kAuth);
    ASSERT_TRUE(c_->next_of_type("auth_result"));
  }
  json::Value ask(const std::string& request, std::string_view type) {
    c_->send_text(request);
    auto text = c_->next_of_type(type, 30s);
    EXPECT_TRUE(text) << "no " << type << " for " << request;
    auto doc = json::parse(text.value_or("{}"));
    return doc ? *doc : json::Value{};
  }
  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* p = v.find(key);
    return p && p->is_string() ? p->as_string() : (p ? json::to_compact(*p) : std::string("(absent)"));
  }
  // The action result's message, "ok: ..." or "refused: ...".
  std::string act(const std::string& request) {
    auto reply = ask(request, "factory_action_result");
    return (text(reply, "ok") == "true" ? "ok: " : "refused: ") + text(reply, "message");
  }
  json::Value board() { return ask(R"({"type":"get_factory_board"})", "factory_board"); }
  // The card of that title on the board.
  json::Value card_on_board(const std::string& title) {
    const json::Value view = board();
    const json::Value* cards = view.find("board");
    cards = cards ? cards->find("cards") : nullptr;
    if (cards && cards->is_array())
      for (const auto& c : cards->as_array())
        if (text(c, "title") == title) return c;
    return json::Value{};
  }
  // The owner's connection is also sent the board after each change, so a board read may be
  // one pushed a moment earlier: a check waits for the card to show the value.
  ::testing::AssertionResult card_shows(const std::string& title, std::string_view key, const std::string& value) {
    std::string last;
    auto seen = test_support::eventually(
        [&] {
          last = text(card_on_board(title), key);
          return last == value;
        },
        15s, "the card's value");
    if (seen) return seen;
    return ::testing::AssertionFailure() << title << "." << key << " is " << last << ", not " << value;
  }
  std::string save_card(const Uuid& project, const std::string& title) {
    FactoryCard card;
    card.id = Uuid::v4();
    card.project_id = project;
    card.board_id = project;
    card.title = title;
    card.author.v = FactoryCardAuthor::Owner{};
    return act(R"({"type":"save_factory_card","card":)" + rec::to_json(card) + R"(,"request_id":"c"})");
  }
  std::string move(const std::string& card_id, std::string_view column, std::string_view rank = "") {
    return act(fmt::format(R"({{"type":"move_factory_card","card_id":"{}","column":"{}","rank":"{}","request_id":"m"}})",
                           card_id, column, rank));
  }

  fs::path repo_;
  std::string account_;
  pid_t pid_ = -1;
  std::unique_ptr<WsClient> c_;
};

TEST_F(FactoryBoardLive, AFolderProjectsCardsStartStopAndSurviveARestart) {
  // 1. A folder project on this node's temporary repository (the node's id is its snapshot's).
  const json::Value empty = board();
  const json::Value* nodes = empty.find("board") ? empty.find("board")->find("nodes") : nullptr;
  ASSERT_TRUE(nodes && nodes->is_array() && nodes->as_array().size() == 1) << json::to_compact(empty);
  const auto node_id = Uuid::parse(text(nodes->as_array()[0], "node_id"));
  ASSERT_TRUE(node_id);
  FactoryProject project;
  project.id = Uuid::v4();
  project.name = "Road";
  project.source.v = FactoryProjectSource::Folder{*node_id, repo_.string(), std::nullopt};
  project.delivery.v = FactoryDelivery::LocalBranch{"main"};
  project.autonomy = FactoryAutonomy::Auto;
  project.own_user_ack = true;
  project.wip_limit = 2;
  project.weight = 1;
  project.factory_toml = "check = \"true\"\nsetup = \"true\"\n";
  if (!account_.empty()) project.runner.run_as_user = account_;
  const std::string save = R"({"type":"save_factory_project","project":)" + rec::to_json(project) + R"(,"request_id":"p1"})";
  auto saved = ask(save, "factory_action_result");
  EXPECT_EQ(text(saved, "ok"), "true") << text(saved, "message");
  EXPECT_EQ(text(saved, "request_id"), "p1");
  EXPECT_EQ(text(saved, "project_id"), project.id.to_string());
  auto view = board();
  EXPECT_NE(text(view, "board").find(R"("id":")" + project.id.to_string() + R"(","project_id":")"), std::string::npos)
      << text(view, "board");

  // Every change reaches the owner's clients as the new board.
  ASSERT_TRUE(c_->next_of_type("factory_board", 10s)) << "no pushed board after the project was saved";

  // 2. Two cards in Backlog.
  EXPECT_EQ(save_card(project.id, "first"), "ok: Saved");
  EXPECT_EQ(save_card(project.id, "second"), "ok: Saved");
  EXPECT_TRUE(card_shows("first", "rank", "i"));
  EXPECT_TRUE(card_shows("second", "rank", "j"));
  const auto first = card_on_board("first");
  const std::string id = text(first, "id");

  // 3. Moved to Ready, the next tick starts it; its run is in the node's snapshot (it goes on
  // to its set-up, which waits for an agent program this node does not have).
  EXPECT_EQ(move(id, "ready"), "ok: Moved");
  ASSERT_TRUE(card_shows("first", "column", "in_progress"));
  EXPECT_TRUE(card_shows("first", "claimed_by", node_id->to_string()));
  EXPECT_TRUE(test_support::eventually(
      [&] {
        const std::string b = text(board(), "board");
        return b.find(R"("state":"queued")") != std::string::npos || b.find(R"("state":"setup")") != std::string::npos;
      },
      15s, "a live run in the node's snapshot"));

  // 4. Stopped, and the board's refusals.
  // A step of the run may hold it for a moment: the owner is asked to try again.
  std::string stop;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        stop = move(id, "backlog");
        return stop != "refused: the factory is working on this item right now; try again in a moment";
      },
      15s, "the run free for the stop"));
  EXPECT_EQ(stop, "ok: Stopped");
  EXPECT_TRUE(card_shows("first", "note", "Stopped by you."));
  EXPECT_TRUE(test_support::eventually([&] { return text(board(), "board").find(R"("state":"abandoned")") != std::string::npos; },
                                       15s, "the run abandoned in the node's snapshot"));
  EXPECT_EQ(move(id, "review"), "refused: a card reaches Review on its own when its run needs you");
  EXPECT_EQ(move(id, "backlog", "a0"), "refused: 'a0' is not a card rank");
  EXPECT_TRUE(move(Uuid::v4().to_string(), "ready").starts_with("refused: no factory card "));
  // The owner's actions on the stopped run answer by its state.
  const std::string run_id = text(card_on_board("first"), "run_id");
  auto item_action = [&](const std::string& item, std::string_view action) {
    return act(fmt::format(R"({{"type":"factory_item_action","project_id":"{}","item_id":"{}","action":"{}","request_id":"x"}})",
                           project.id.to_string(), item, action));
  };
  EXPECT_EQ(item_action(run_id, "retry"), "refused: only an item waiting on you or failed can be retried");
  EXPECT_EQ(item_action(run_id, "abandon"), "refused: the item is already finished");
  EXPECT_EQ(item_action(run_id, "merge"), "refused: only a pull request with green CI waiting for review can be merged");
  const std::string missing = "00000000-0000-4000-8000-000000000001";
  EXPECT_EQ(item_action(missing, "retry"), "refused: no factory item " + missing);

  // 5. The card's journal: the run and the stop are in it; a comment and a checklist item join it.
  EXPECT_EQ(act(fmt::format(R"({{"type":"add_factory_card_comment","card_id":"{}","text":"  looks right  ","by":{{"kind":"owner"}},"request_id":"n"}})", id)),
            "ok: Comment added");
  EXPECT_EQ(act(fmt::format(R"({{"type":"edit_factory_checklist","card_id":"{}","op":{{"op":"add","text":"write tests"}},"by":{{"kind":"owner"}},"request_id":"l"}})", id)),
            "ok: Added: write tests");
  c_->send_text(fmt::format(R"({{"type":"get_factory_card_journal","card_id":"{}"}})", id));
  auto journal = c_->next_of_type("factory_card_journal", 30s);
  ASSERT_TRUE(journal);
  for (std::string_view kind : {R"("kind":"created")", R"("kind":"run_started")", R"("kind":"abandoned")",
                                R"("text":"looks right")", R"("text":"Added: write tests")"})
    EXPECT_NE(journal->find(kind), std::string::npos) << kind << " in " << *journal;

  // 7. After a restart the board and its cards are back.
  // The stopped run's agent is stopped too (a live agent that runs as another account holds
  // the daemon's stop today).
  const json::Value last_board = board();
  const json::Value* nodes_now = last_board.find("board");
  nodes_now = nodes_now ? nodes_now->find("nodes") : nullptr;
  if (nodes_now && nodes_now->is_array())
    for (const auto& node : nodes_now->as_array())
      if (const auto* items = node.find("items"); items && items->is_array())
        for (const auto& item : items->as_array())
          if (const auto* agent = item.find("agent_id"); agent && agent->is_string())
            c_->send_text(R"({"type":"stop_agent","agent_id":")" + agent->as_string() + R"("})");
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(wait_exit(pid_), 0);
  connect(1);
  auto back = card_on_board("first");
  EXPECT_EQ(text(back, "id"), id);
  EXPECT_EQ(text(back, "column"), "backlog");
  EXPECT_EQ(text(back, "note"), "Stopped by you.");
  EXPECT_EQ(text(card_on_board("second"), "column"), "backlog");
  // A card that is Ready again starts again: nothing of the first run's marks survived.
  EXPECT_EQ(move(id, "ready"), "ok: Moved");
  EXPECT_TRUE(card_shows("first", "column", "in_progress"));
  EXPECT_TRUE(card_shows("first", "runs", "2"));
}

// The same requests through factory_probe, the board's command-line client until the client's
// factory commands exist: one reply line per request.
TEST_F(FactoryBoardLive, TheProbeAsksAndPrintsOneReplyPerRequest) {
  const std::string probe = std::string(WENDRO_TEST_BINARY_DIR) + "/tools/factory_probe";
  const std::string command = probe + " --url ws://127.0.0.1:" + std::to_string(port_) + "/ws --token " + kToken +
                              R"( '{"type":"get_factory_board"}' '{"type":"move_factory_card","card_id":")" +
                              Uuid::v4().to_string() + R"(","column":"ready","rank":"","request_id":"p"}')";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_TRUE(out);
  std::string lines;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, out)) lines += buffer;
  EXPECT_EQ(::pclose(out), 0) << lines;
  const auto newline = lines.find('\n');
  ASSERT_NE(newline, std::string::npos) << lines;
  EXPECT_TRUE(lines.starts_with(R"({"type":"factory_board")")) << lines;
  const std::string second = lines.substr(newline + 1);
  EXPECT_TRUE(second.starts_with(R"({"type":"factory_action_result","request_id":"p")")) << second;
  EXPECT_NE(second.find(R"("ok":false,"message":"no factory card )"), std::string::npos) << second;
}

}  // namespace
}  // namespace wendro::daemon::process_test

namespace wendro::daemon::process_test {
namespace {

TEST_F(FactoryBoardLive, AFactoryUserMadeThroughTheDaemonIsListedWithItsPrograms) {
  if (::geteuid() != 0) GTEST_SKIP() << "useradd needs root";
  const std::string account = "wendro-factory-i99lv";
  const std::string remove = "userdel -r " + account + " >/dev/null 2>&1";
  (void)std::system(remove.c_str());
  // This node, as its snapshot names it.
  const json::Value view = board();
  const json::Value* nodes = view.find("board") ? view.find("board")->find("nodes") : nullptr;
  ASSERT_TRUE(nodes && nodes->is_array() && !nodes->as_array().empty()) << json::to_compact(view);
  const std::string node = text(nodes->as_array()[0], "node_id");
  EXPECT_EQ(act(R"({"type":"create_factory_user","node_id":")" + node + R"(","name":" I99LV ","request_id":"u"})"),
            "ok: Created " + account + " and installed Claude Code 2.0.1");
  auto listed = ask(R"({"type":"list_factory_users","node_id":")" + node + R"("})", "factory_users");
  const json::Value* users = listed.find("users");
  const json::Value* made = nullptr;
  if (users && users->is_array())
    for (const auto& u : users->as_array())
      if (text(u, "name") == account) made = &u;
  ASSERT_TRUE(made) << json::to_compact(listed);
  const json::Value* clis = made->find("clis");
  ASSERT_TRUE(clis && clis->is_array() && clis->as_array().size() == 3) << json::to_compact(*made);
  EXPECT_EQ(text(clis->as_array()[0], "installed"), "true") << json::to_compact(*made);
  EXPECT_EQ(text(clis->as_array()[0], "version"), "2.0.1") << json::to_compact(*made);
  EXPECT_EQ(text(*made, "openrouter_key"), "false");
  EXPECT_EQ(act(R"({"type":"create_factory_user","node_id":")" + node + R"(","name":"i99lv","request_id":"u"})").rfind(
                "refused: useradd could not create '" + account + "': ", 0),
            0u)
      << "the same user twice";
  (void)std::system(remove.c_str());
}

}  // namespace
}  // namespace wendro::daemon::process_test
