// Agents that misbehave on their output or input: each case leaves a clear line in the
// session's output, the output the daemon keeps stays bounded, and the session can still be
// killed, which ends the program.

#include <gtest/gtest.h>

#include "daemon/session/agent_program/sdk/input.hpp"
#include "tests/daemon/sdk_session/sdk_harness.hpp"

namespace wendro::daemon::session::testing {
namespace {

// Drives the fake agent with scripts that write broken or huge lines, stop in the middle of one or
// never read, and checks what the session publishes. A test creates a session, sends one input,
// after which the session has a program, and polls the published chunks for the expected result.
// The table test then measures the chunks and kills the session, with the process handle taken
// beforehand so that the exit can still be seen.
class BadOutput : public SdkTest {};

TEST_F(BadOutput, EachCaseIsShownBoundedAndKillable) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    std::vector<std::string> expected;  // chunks that must appear, whole
  };
  const std::string after = R"({"type":"after"})";
  const Case cases[] = {
      {"a line that is not JSON", {"start out this is not json", "start out " + after}, {"this is not json", after}},
      {"a line of 64 MiB",
       {"start big 67108864", "start out " + after},
       {R"({"type":"stderr","data":"wendro: the agent wrote an output line of 67108864 bytes, more than the 4194304 bytes a )"
        R"(line may hold; the line was dropped"})",
        after}},
      {"no line feed at the end", {"start sleep 300", "start outn {\"type\":\"tail\"}", "start exit 0"}, {R"({"type":"tail"})"}},
      {"bytes that are not UTF-8", {"start hex 6869ff0a", "start out " + after}, {"hi\xEF\xBF\xBD", after}},
      {"an exit in the middle of a line", {"start sleep 300", "start outn {\"type\":\"cu", "start exit 3"}, {R"({"type":"cu)"}},
      {"an agent that never reads its input", {"start out " + after, "start hang"}, {after}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = create(AgentProvider::Claude, c.script);
    ASSERT_TRUE(s);
    ASSERT_TRUE(send_input_text(*manager_, s->id(), "go"));
    auto process = process_of(*s);
    // Holding this pointer keeps the process object alive past the kill, so that exited() can be
    // asked below.
    ASSERT_TRUE(process);
    for (const auto& want : c.expected) {
      EXPECT_TRUE(wait_until([&] {
        auto chunks = chunks_of(*s);
        return std::find(chunks.begin(), chunks.end(), want) != chunks.end();
      })) << joined(chunks_of(*s)).substr(0, 2000);
    }
    std::size_t largest = 0, total = 0;
    for (const auto& chunk : chunks_of(*s)) {
      largest = std::max(largest, chunk.size());
      total += chunk.size();
    }
    EXPECT_LE(largest, kMaxAgentLine);
    // 1 MiB (1048576 bytes) for everything published: keeping even a 4194304-byte piece of the
    // 67108864-byte line would exceed it, while the notice of the drop is a short line.
    EXPECT_LE(total, std::size_t{1} << 20);
    kill(s->id());
    EXPECT_TRUE(wait_until([&] { return process->exited(); }, 10s));
  }
}

TEST_F(BadOutput, AnExitMidLineCompletesTheTurnWithItsCode) {
  auto s = create(AgentProvider::Claude, {"start sleep 300", "start outn cutoff", "start exit 3"});
  ASSERT_TRUE(s);
  ASSERT_TRUE(send_input_text(*manager_, s->id(), "go"));
  // This waits for the exit code, while the check of the cut line after it does not: by the time
  // the turn is completed, the unfinished line must already be published, and once.
  EXPECT_TRUE(wait_until([&] { return count_holding(*s, R"("exit_code":3)") == 1; })) << joined(chunks_of(*s));
  EXPECT_EQ(count_holding(*s, "cutoff"), 1u);
}

}  // namespace
}  // namespace wendro::daemon::session::testing
