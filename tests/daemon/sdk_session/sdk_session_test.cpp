// SDK-mode sessions through the session manager with the fake agent: the first input starts the
// program, its lines become the session's output, its end completes the turn with the
// conversation id stored and resumed, a replaced process's end is ignored, control requests
// reach a running claude program, and every refusal names its reason.

#include <gtest/gtest.h>

#include "daemon/db/sessions/sessions.hpp"
#include "daemon/session/agent_program/sdk/input.hpp"
#include "daemon/session/side_tables.hpp"
#include "tests/daemon/sdk_session/sdk_harness.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::session::testing {
namespace {

std::optional<std::string> stored_resume_id(db::Database& db, const Uuid& id) {
  auto ids = db::load_session_resume_ids(db);
  if (!ids) return std::nullopt;
  auto it = ids->find(id.to_string());
  if (it == ids->end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> conversation_of(Session& s) {
  return s.with_state([](SessionState& st) {
    std::lock_guard lock(st.conversation->mutex);
    return st.conversation->id;
  });
}

class SdkSession : public SdkTest {};

TEST_F(SdkSession, AClaudeTurnIsAnsweredThenResumedByTheNextProcess) {
  auto s = create(AgentProvider::Claude, {"start env WENDRO_TOKEN", "* reply", "* exit 0"});
  ASSERT_TRUE(s);
  EXPECT_FALSE(process_of(*s)) << "nothing runs before the first input";

  ASSERT_TRUE(send_input_text(*manager_, s->id(), "hello \"there\"\nline two"));
  EXPECT_EQ(generation_of(*s), 1u);
  ASSERT_TRUE(wait_until([&] { return count_holding(*s, "session_completed") == 1; })) << joined(chunks_of(*s));
  const auto chunks = chunks_of(*s);
  // The program's own lines, unchanged; the turn arrived as one line with its text intact.
  EXPECT_EQ(count_holding(*s, R"("text":"echo: hello \"there\"\nline two","type":"text")"), 1u) << joined(chunks);
  EXPECT_EQ(count_holding(*s, R"("is_error":false,"result":"echo: hello)"), 1u);
  auto conversation = conversation_of(*s);
  ASSERT_TRUE(conversation && conversation->starts_with("conv-"));
  ASSERT_TRUE(wait_until([&] { return stored_resume_id(*db_, s->id()) == conversation; }));
  // The agent got the session's own credential; the first process resumed nothing.
  EXPECT_EQ(count_holding(*s, R"("value":"grant-for-)" + s->id().to_string() + "\""), 1u) << joined(chunks);
  EXPECT_EQ(count_holding(*s, "\"--resume\""), 0u);

  ASSERT_TRUE(send_input_text(*manager_, s->id(), "again"));
  EXPECT_EQ(generation_of(*s), 2u);
  ASSERT_TRUE(wait_until([&] { return count_holding(*s, "session_completed") == 2; })) << joined(chunks_of(*s));
  EXPECT_EQ(count_holding(*s, "\"--resume\",\"" + *conversation + "\""), 1u) << joined(chunks_of(*s));
  EXPECT_EQ(manager_->side_tables().last_prompts.get(s->id()), "again");
}

TEST_F(SdkSession, AnUnknownConversationIsResetAndTheNextTurnStartsFresh) {
  auto s = create(AgentProvider::Claude, {}, "lost-42");
  ASSERT_TRUE(s);
  ASSERT_TRUE(send_input_text(*manager_, s->id(), "hello"));
  ASSERT_TRUE(wait_until([&] { return count_holding(*s, "session_completed") == 1; })) << joined(chunks_of(*s));
  EXPECT_EQ(count_holding(*s, R"({"type":"wendro_resume_reset","data":"No conversation found with session ID: lost-42"})"), 1u)
      << joined(chunks_of(*s));
  EXPECT_EQ(count_holding(*s, R"("exit_code":1)"), 1u);
  EXPECT_FALSE(conversation_of(*s));

  ASSERT_TRUE(send_input_text(*manager_, s->id(), "fresh"));
  ASSERT_TRUE(wait_until([&] { return count_holding(*s, "echo: fresh") == 2; })) << joined(chunks_of(*s));
  EXPECT_EQ(count_holding(*s, "--resume"), 0u) << "the lost id is not tried again";
}

TEST_F(SdkSession, CodexRunsOneProcessPerTurnAndAReplacedProcessEndIsIgnored) {
  log::Capture logs(log::Level::debug);
  // The first process lingers after its turn, so the second input finds its input closed.
  auto s = create(AgentProvider::Codex, {"=first reply", "=first sleep 1500", "=second reply"});
  ASSERT_TRUE(s);
  ASSERT_TRUE(send_input_text(*manager_, s->id(), "first"));
  ASSERT_TRUE(wait_until([&] { return count_holding(*s, "echo: first") == 1; })) << joined(chunks_of(*s));
  ASSERT_TRUE(send_input_text(*manager_, s->id(), "second"));
  EXPECT_EQ(generation_of(*s), 2u);
  ASSERT_TRUE(wait_until([&] { return count_holding(*s, "session_completed") == 1; })) << joined(chunks_of(*s));
  ASSERT_TRUE(wait_until([&] { return logs.text().find("ignoring completion from a superseded SDK process") != std::string::npos; }))
      << logs.text();
  // A completion published despite the line would come from the old process's exit watch, which
  // announces nothing more: it is given real time.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count_holding(*s, "session_completed"), 1u);
  EXPECT_EQ(count_holding(*s, R"({"exit_code":0,"success":true,"type":"wendro_result"})"), 1u) << joined(chunks_of(*s));
  EXPECT_NE(logs.text().find("SDK stdin write failed; respawning process"), std::string::npos);
  // The second process resumed the first one's thread.
  EXPECT_EQ(count_holding(*s, "\"exec\",\"resume\",\"thread-"), 1u) << joined(chunks_of(*s));
}

TEST_F(SdkSession, OpenCodeGetsTheBareTextAndKeepsItsSessionId) {
  auto s = create(AgentProvider::OpenCode);
  ASSERT_TRUE(s);
  ASSERT_TRUE(send_input_text(*manager_, s->id(), "one line"));
  ASSERT_TRUE(wait_until([&] { return count_holding(*s, "session_completed") == 1; })) << joined(chunks_of(*s));
  EXPECT_EQ(count_holding(*s, R"("part":{"text":"echo: one line"})"), 1u) << joined(chunks_of(*s));
  auto conversation = conversation_of(*s);
  ASSERT_TRUE(conversation && conversation->starts_with("conv-"));
  ASSERT_TRUE(send_input_text(*manager_, s->id(), "two"));
  ASSERT_TRUE(wait_until([&] { return count_holding(*s, "session_completed") == 2; }));
  EXPECT_EQ(count_holding(*s, "\"--session\",\"" + *conversation + "\""), 1u) << joined(chunks_of(*s));
}

TEST_F(SdkSession, AControlRequestReachesTheRunningClaudeProgram) {
  auto s = create(AgentProvider::Claude);
  ASSERT_TRUE(s);
  auto before = send_sdk_control(*manager_, s->id(), json::Object{{"model", "m"}, {"subtype", "set_model"}});
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().to_string(), "agent process is not running");

  ASSERT_TRUE(send_input_text(*manager_, s->id(), "hi"));
  ASSERT_TRUE(send_sdk_control(*manager_, s->id(), json::Object{{"model", "m"}, {"subtype", "set_model"}}));
  ASSERT_TRUE(wait_until([&] { return count_holding(*s, R"("received":"set_model")") == 1; })) << joined(chunks_of(*s));
  EXPECT_EQ(count_holding(*s, R"("request_id":"wendro-)"), 1u);
}

TEST_F(SdkSession, KillEndsTheAgentProcess) {
  auto s = create(AgentProvider::Claude);
  ASSERT_TRUE(s);
  ASSERT_TRUE(send_input_text(*manager_, s->id(), "hi"));
  auto process = process_of(*s);
  ASSERT_TRUE(process);
  kill(s->id());
  EXPECT_TRUE(wait_until([&] { return process->exited(); }, 10s));
  EXPECT_FALSE(manager_->find_session(s->id()));
  auto after = send_input_text(*manager_, s->id(), "late");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().to_string(), "session " + s->id().to_string() + " not found");
}

TEST_F(SdkSession, AMissingProgramGivesTheSpawnTextAndStartsNothing) {
  auto s = create(AgentProvider::Claude, {}, std::nullopt, "/nonexistent/claude");
  ASSERT_TRUE(s);
  auto sent = send_input_text(*manager_, s->id(), "hi");
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().to_string().starts_with(
      "failed to spawn claude CLI (/nonexistent/claude). Is it installed and in PATH? On Windows, install via: npm install -g "
      "@anthropic-ai/claude-code: "))
      << sent.error().to_string();
  EXPECT_FALSE(process_of(*s));
  EXPECT_EQ(generation_of(*s), 0u);
}

TEST_F(SdkSession, InputsAndControlRequestsAreRefusedWithTheirReasons) {
  auto sdk = create(AgentProvider::Codex);
  ASSERT_TRUE(sdk);
  auto add = [&](SessionMode mode) {
    SessionState st;
    st.info.id = Uuid::v4();
    st.info.mode = mode;
    auto s = std::make_shared<Session>(std::move(st));
    manager_->insert_session(s);
    return s->id();
  };
  const Uuid pty = add(SessionMode::Pty), adopted = add(SessionMode::Adopted), unknown = Uuid::v4();
  struct Case {
    const char* name;
    Uuid id;
    std::optional<std::string> claim;
    std::string error;
  };
  const Case inputs[] = {
      {"unknown", unknown, std::nullopt, "session " + unknown.to_string() + " not found"},
      {"terminal", pty, std::nullopt, "session " + pty.to_string() + " is a terminal session: attach to it to type input"},
      {"adopted", adopted, std::nullopt, "session " + adopted.to_string() + " is an adopted process and takes no input"},
      {"no claim held", sdk->id(), std::string(""), "session is read-only for this connection"},
  };
  for (const auto& c : inputs) {
    auto r = send_sdk_input(*manager_, c.id, "x", c.claim);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.error) << c.name;
  }
  const Case controls[] = {
      {"terminal", pty, std::nullopt, "session " + pty.to_string() + " is not an SDK session"},
      {"codex", sdk->id(), std::nullopt, "session " + sdk->id().to_string() + " does not take Claude control requests"},
  };
  for (const auto& c : controls) {
    auto r = send_sdk_control(*manager_, c.id, json::Object{{"subtype", "interrupt"}});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.error) << c.name;
  }
  EXPECT_FALSE(process_of(*sdk));
}

TEST_F(SdkSession, TheClaimHolderMovesTheLeaseEvenWhenTheModeRefuses) {
  SessionState st;
  st.info.id = Uuid::v4();
  st.info.mode = SessionMode::Pty;
  st.claim_connection = "conn-1";
  auto s = std::make_shared<Session>(std::move(st));
  manager_->insert_session(s);
  ASSERT_FALSE(send_sdk_input(*manager_, s->id(), "x", std::string("conn-1")));
  auto lease = s->with_state([](SessionState& x) { return x.claimed_at; });
  ASSERT_TRUE(lease);
  EXPECT_GT(*lease, std::chrono::steady_clock::now() + 50s);
}

TEST_F(SdkSession, ResetForgetsTheConversationAndRetrySendsTheLastPrompt) {
  auto s = create(AgentProvider::Claude);
  ASSERT_TRUE(s);
  auto none = retry_last_prompt(*manager_, s->id(), std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "session " + s->id().to_string() + " has no prompt to retry");

  ASSERT_TRUE(send_input_text(*manager_, s->id(), "P"));
  ASSERT_TRUE(wait_until([&] { return conversation_of(*s).has_value(); }));
  auto first = process_of(*s);
  ASSERT_TRUE(reset_agent_context(*manager_, s->id()));
  EXPECT_FALSE(conversation_of(*s));
  EXPECT_TRUE(wait_until([&] { return first->exited(); }, 10s));

  ASSERT_TRUE(retry_last_prompt(*manager_, s->id(), std::string("Continue. ")));
  ASSERT_TRUE(wait_until([&] { return count_holding(*s, "echo: Continue. P") == 2; })) << joined(chunks_of(*s));
  EXPECT_EQ(count_holding(*s, "--resume"), 0u);
}

}  // namespace
}  // namespace wendro::daemon::session::testing
