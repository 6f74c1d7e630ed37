// The assistant's proposed actions on a real store: a proposal is checked and recorded in the
// assistant agent's transcript, its outcome recorded once; other agents cannot propose.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "daemon/agent/assistant/actions.hpp"
#include "daemon/db/agents/agents.hpp"
#include "protocol/assistant/action_cards.hpp"

namespace wendro::daemon::agent {
namespace {

namespace asio = boost::asio;
namespace cm = client_message;
namespace fs = std::filesystem;

// Runs the propose and resolve handlers against a SQLite store in a temporary folder. SetUp builds
// the services, whose publish hook notes the kind of each message, and inserts two agents that
// differ in id and workspace kind. The tests send requests through propose and resolve, which
// drive the handler's coroutine to its end on the fixture's loop, then check the returned result
// or read the transcript back from the store. The services are held as const, so a test that needs
// another hook swaps in a changed copy.
class AssistantActions : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("assistant-actions-" + Uuid::v4().to_string());
    fs::create_directories(root_);
    auto s = std::make_shared<AgentServices>();
    auto opened = db::open_database(root_ / "data.sqlite3");
    ASSERT_TRUE(opened) << opened.error().to_string();
    s->db = *opened;
    s->blocking = &pool_;
    s->loop = io_.get_executor();
    s->publish = [this](const ServerMessage& m) { published_.push_back(m.kind); };
    services_ = s;
    add_agent(assistant_, "assistant");
    add_agent(other_, "dedicated");
  }
  void TearDown() override {
    // Waits for work still on the pool before the folder with the database is removed.
    pool_.join();
    fs::remove_all(root_);
  }
  // Writes the row over a second connection with plain SQL, so workspace_kind can be given as a
  // bare string. The agents table must exist by then, which is why SetUp calls this after
  // open_database.
  void add_agent(const Uuid& id, const std::string& kind) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((root_ / "data.sqlite3").c_str(), &raw), SQLITE_OK);
    const std::string sql = "INSERT INTO agents (id, title, provider, workspace_dir, created_at, updated_at, workspace_kind)"
                            " VALUES ('" + id.to_string() + "', 't', 'claude', '/w', '2030-01-01T00:00:00.000000000Z',"
                            " '2030-01-01T00:00:00.000000000Z', '" + kind + "')";
    // EXPECT rather than ASSERT, which would return here and leave the connection open.
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    auto done = asio::co_spawn(io_, std::move(task), asio::use_future);
    // run() leaves the context stopped once it is out of work. Without restart() the second call
    // in a test would return at once and done.get() would wait for ever.
    io_.restart();
    io_.run();
    return done.get();
  }
  Result<server_message::AssistantActionProposed> propose(const Uuid& agent, AssistantAction action, std::string summary) {
    // The request lives in this frame until run() has finished the coroutine, so it stays valid
    // even if the handler holds it by reference.
    cm::ProposeAssistantAction request{agent, std::move(action), std::move(summary)};
    return run(handle_propose_assistant_action(services_, request));
  }
  Result<void> resolve(const Uuid& action, AssistantActionStatus status) {
    cm::ResolveAssistantAction request{assistant_, action, AssistantActionOutcome{status, std::string("done")}};
    return run(handle_resolve_assistant_action(services_, request));
  }

  // The loop and the pool are declared before services_, which refers to both, so they are
  // destroyed after it.
  asio::io_context io_;
  asio::thread_pool pool_{1};
  fs::path root_;
  std::shared_ptr<const AgentServices> services_;
  std::vector<ServerMessageKind> published_;
  const Uuid assistant_ = Uuid::v4(), other_ = Uuid::v4();
};

TEST_F(AssistantActions, AProposalIsRecordedAndResolvedOnce) {
  auto proposed = propose(assistant_, AssistantAction{AssistantAction::OpenView{"/reports"}}, "  Open the reports  ");
  ASSERT_TRUE(proposed) << proposed.error().to_string();
  EXPECT_EQ(proposed->agent_id, assistant_);
  EXPECT_FALSE(published_.empty()) << "clients see the new transcript entry";

  auto resolved = resolve(proposed->action_id, AssistantActionStatus::Applied);
  ASSERT_TRUE(resolved) << resolved.error().to_string();
  // Uses a different status, so a second outcome that was let through would show in the record
  // read below.
  auto again = resolve(proposed->action_id, AssistantActionStatus::Declined);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "this action was already resolved");

  auto lines = db::load_agent_transcript_lines(*services_->db, assistant_.to_string());
  ASSERT_TRUE(lines);
  // Proposal and outcome come back as one record: the summary from the proposal, without its outer
  // blanks, the status and detail from the first resolution.
  const auto records = parse_assistant_action(*lines);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].summary, "Open the reports");
  EXPECT_EQ(records[0].status, "applied");
  EXPECT_EQ(records[0].detail, "done");

  const Uuid unknown = Uuid::v4();
  auto missing = resolve(unknown, AssistantActionStatus::Failed);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "action " + unknown.to_string() + " not found in this agent");
}

TEST_F(AssistantActions, OnlyTheAssistantProposesAndOnlyCheckedActions) {
  auto refused = propose(other_, AssistantAction{AssistantAction::OpenView{"/reports"}}, "s");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "only Wendro Assistant agents can propose actions");
  auto bad = propose(assistant_, AssistantAction{AssistantAction::OpenView{"https://evil.test"}}, "s");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "route must be an app path such as /reports");
  auto nobody = propose(Uuid::v4(), AssistantAction{AssistantAction::OpenView{"/"}}, "s");
  ASSERT_FALSE(nobody);
  EXPECT_NE(nobody.error().to_string().find("not found"), std::string::npos);
}

// The rules text of a proposed project change goes through the check the node hands the agent
// services; without one only its size is checked.
TEST_F(AssistantActions, AProposedRulesTextPassesTheNodesRulesCheck) {
  AssistantAction::UpdateFactoryProject change{.project_id = Uuid::v4(), .factory_toml = std::string("[stages\n")};
  std::vector<std::string> checked;
  // services_ points to const, so the hook goes into a copy that then replaces it.
  auto s = std::make_shared<AgentServices>(*services_);
  s->factory_rules = [&checked](std::string_view text) -> std::optional<std::string> {
    checked.emplace_back(text);
    return "invalid the project's rules: expected ']'";
  };
  services_ = s;
  auto refused = propose(assistant_, AssistantAction{change}, "Change the rules");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid the project's rules: expected ']'");
  // The hook received the text unchanged, line feed included, and its answer became the refusal
  // word for word.
  EXPECT_EQ(checked, std::vector<std::string>{"[stages\n"});
  // A blank text clears the overlay and is not a rules text to check.
  change.factory_toml = "  ";
  // The hook refuses whatever it is given, so success here means it was not asked.
  EXPECT_TRUE(propose(assistant_, AssistantAction{change}, "Clear the rules"));
  EXPECT_EQ(checked.size(), 1u);
}

}  // namespace
}  // namespace wendro::daemon::agent
