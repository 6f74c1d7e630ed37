// What a post learns from the live session that posted it, and the account it never keeps.

#include "daemon/reports/posting_context.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon::reports {
namespace {

namespace cm = client_message;

TEST(PostingContext, TheLiveSessionFillsTheProjectAgentAndAccount) {
  const Uuid live = Uuid::v4(), project = Uuid::v4();
  PostingSessions sessions;
  sessions.own_account = "daemon-user";
  PostingSession codex{SessionMode::Sdk, AgentProvider::Codex, "/src/app", "alice", project, "thread-7"};
  sessions.find = [&](const Uuid& id) -> std::optional<PostingSession> {
    if (id == live) return codex;
    return std::nullopt;
  };

  cm::PostReport from_codex{.title = "t", .session_id = live};
  capture_posting_context(from_codex, sessions);
  ASSERT_TRUE(from_codex.agent);
  EXPECT_EQ(from_codex.agent->provider, AgentProvider::Codex);
  EXPECT_EQ(from_codex.agent->conversation_id, "thread-7");
  EXPECT_EQ(from_codex.agent->working_dir, "/src/app");
  EXPECT_EQ(from_codex.agent->run_as_user, "alice");
  EXPECT_EQ(from_codex.project_id, project);

  // A session without a run-as account stands for the daemon's own.
  codex.run_as_user.reset();
  cm::PostReport own{.title = "t", .session_id = live};
  capture_posting_context(own, sessions);
  EXPECT_EQ(own.agent->run_as_user, "daemon-user");

  // An agent the poster names keeps its run, but never the account it claims.
  cm::PostReport claimed{.title = "t", .session_id = Uuid::v4(),
                         .agent = ReportAgent{AgentProvider::Claude, "conv", std::nullopt, std::string("root")}};
  capture_posting_context(claimed, sessions);
  ASSERT_TRUE(claimed.agent);
  EXPECT_EQ(claimed.agent->conversation_id, "conv");
  EXPECT_FALSE(claimed.agent->run_as_user);
  EXPECT_FALSE(claimed.project_id);
}

TEST(PostingContext, OnlyACodexThreadInSdkModeIsARun) {
  EXPECT_TRUE(codex_report_agent(SessionMode::Sdk, AgentProvider::Codex, "", "t"));
  EXPECT_FALSE(codex_report_agent(SessionMode::Sdk, AgentProvider::Codex, "/w", "  "));
  EXPECT_FALSE(codex_report_agent(SessionMode::Sdk, AgentProvider::Claude, "/w", "t"));
  EXPECT_FALSE(codex_report_agent(SessionMode::Pty, AgentProvider::Codex, "/w", "t"));
  EXPECT_FALSE(codex_report_agent(SessionMode::Sdk, AgentProvider::Codex, "/w", std::nullopt));
  EXPECT_FALSE(codex_report_agent(SessionMode::Sdk, AgentProvider::Codex, "", "t")->working_dir);
}

}  // namespace
}  // namespace wendro::daemon::reports
