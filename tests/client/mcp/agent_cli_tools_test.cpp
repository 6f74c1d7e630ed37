// The agent program tools: their argument readers, the node they address and the text of the
// node's answer.

#include <gtest/gtest.h>

#include "client/mcp/tools/agent_cli.hpp"
#include "util/json/parser.hpp"

namespace wendro::client::mcp {
namespace {

// Exercises the agent CLI tools in three steps: reading arguments out of JSON, resolving the named
// node against the cluster, and turning a status with its checks into text. The helper here
// dereferences the parse result without testing it, so the literals passed to it must be valid
// JSON.
json::Value args(std::string_view text) { return *json::parse(text); }

TEST(AgentCliArgs, NodeAndEnabled) {
  struct Case {
    const char* in;
    // An absent key, a null and a blank string all read as no node named, while padding around a
    // real name is trimmed.
    std::optional<std::string> node;
  } nodes[] = {{"{}", std::nullopt}, {R"({"node": null})", std::nullopt}, {R"({"node": "   "})", std::nullopt},
               {R"({"node": " quenpa "})", "quenpa"}};
  for (const auto& c : nodes) EXPECT_EQ(*agent_cli_node_arg(args(c.in)), c.node) << c.in;
  // A value of the wrong type is refused instead of being taken as absent, so a malformed call
  // cannot quietly fall back to the no-node case.
  for (const char* bad : {R"({"node": 7})", R"({"node": ["a"]})"})
    EXPECT_EQ(agent_cli_node_arg(args(bad)).error().to_string(), "node must be a node name or id") << bad;
  EXPECT_TRUE(*auto_update_enabled_arg(args(R"({"enabled": true})")));
  EXPECT_FALSE(*auto_update_enabled_arg(args(R"({"enabled": false})")));
  // There is no default and no coercion: a missing value, the string "true" and the number 1 get
  // the same refusal.
  for (const char* bad : {"{}", R"({"enabled": "true"})", R"({"enabled": 1})"})
    EXPECT_EQ(auto_update_enabled_arg(args(bad)).error().to_string(), "enabled is required: true or false") << bad;
}

TEST(AgentCliTarget, OnlyAnotherNodeIsMarked) {
  ClusterInfo cluster;
  cluster.node_id = *Uuid::parse("11111111-1111-4111-8111-111111111111");
  cluster.display_name = "Here";
  NodeInfo peer;
  peer.id = *Uuid::parse("22222222-2222-4222-8222-222222222222");
  peer.display_name = "There";
  cluster.peers.push_back(peer);
  // Display names match without regard to letter case, so "here" finds "Here". That is the
  // cluster's own node, hence other_node stays false.
  auto here = agent_cli_target_node(cluster, "here");
  ASSERT_TRUE(here);
  EXPECT_FALSE(here->other_node);
  // "2222" is the start of the peer's id and not of the own id, which begins with 1111, so the
  // prefix settles on one node.
  auto there = agent_cli_target_node(cluster, "2222");
  ASSERT_TRUE(there);
  EXPECT_EQ(there->node_id, peer.id);
  EXPECT_TRUE(there->other_node);
  EXPECT_FALSE(agent_cli_target_node(cluster, "elsewhere"));
}

TEST(AgentCliText, ChecksErrorsAndNothingFound) {
  auto check = [](std::string key, std::string label, AiSetupCheckState state, std::optional<std::string> detail = {}) {
    return AiSetupCheck{std::move(key), std::move(label), state, std::move(detail)};
  };
  AiSetupStatus status;
  status.node_name = "quenpa";
  status.user = "agents";
  status.cli_auto_update = true;
  // The "cli:" keys become the listed lines. The failed "mcp:claude" check comes first here on
  // purpose: it must not show while agent program checks exist.
  status.checks = {check("mcp:claude", "Claude MCP", AiSetupCheckState::Error, "broken"),
                   check("cli:claude", "Claude Code", AiSetupCheckState::Ok, "2.1.0"),
                   check("cli:codex", "Codex", AiSetupCheckState::Missing, "0.9 < 1.0"),
                   check("cli:opencode", "OpenCode", AiSetupCheckState::NotApplicable),
                   check("cli:x", "X", AiSetupCheckState::Disabled), check("cli:y", "Y", AiSetupCheckState::Error)};
  // Lines keep the order of the checks. The detail follows a colon when there is one, and without
  // it the line ends at the bracketed state.
  EXPECT_EQ(agent_clis_text(status),
            "Agent CLIs on quenpa (run as agents). Automatic updates: on.\n"
            "- Claude Code [up to date]: 2.1.0\n- Codex [behind]: 0.9 < 1.0\n- OpenCode [n/a]\n- X [off]\n- Y [error]");

  // Without agent program checks: the first failed check, else the nothing-found line.
  status.user.clear();
  status.cli_auto_update = false;
  // Both B and C failed, and list order decides: B is reported and C's "late" is not. B has no
  // detail, so the word "error" takes its place.
  status.checks = {check("mcp:a", "A", AiSetupCheckState::Ok), check("mcp:b", "B", AiSetupCheckState::Error),
                   check("mcp:c", "C", AiSetupCheckState::Error, "late")};
  EXPECT_EQ(agent_clis_text(status), "Agent CLIs on quenpa (run as ?). Automatic updates: off.\nB: error");
  // The two pops drop C and then B, leaving a single Ok check and so no failure to report.
  status.checks.pop_back();
  status.checks.pop_back();
  EXPECT_EQ(agent_clis_text(status),
            "Agent CLIs on quenpa (run as ?). Automatic updates: off.\n"
            "No agent CLI found for the agent account yet (or the first check has not run).");
}

}  // namespace
}  // namespace wendro::client::mcp
