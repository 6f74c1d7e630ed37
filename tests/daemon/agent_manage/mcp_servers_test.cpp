// The MCP servers a user configured for Claude Code: the sources in their order of precedence,
// each server's transport and target, files that do not read, and the home folder of agent
// work that the listing starts from.

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/agent/programs/home.hpp"
#include "daemon/agent/config/claude_mcp_servers.hpp"
#include "daemon/agent/config/mcp_config.hpp"
#include "daemon/db/agents/agents.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::agent {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class McpHome : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("mcp-servers-" + Uuid::v4().to_string());
    home_ = root_ / "home";
    project_ = root_ / "proj";
    fs::create_directories(home_);
    fs::create_directories(project_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_, home_, project_;
};

TEST_F(McpHome, UserBeatsProjectBeatsWorkspace) {
  write(home_ / ".claude.json", R"({"mcpServers":{"shared":{"url":"https://user.example/mcp"},"u":{"command":"u-cmd"}},
    "projects":{")" + project_.string() + R"(":{"mcpServers":{"shared":{"command":"no"},"p":{"type":"sse","url":"https://p.example"}}}}})");
  write(project_ / ".mcp.json", R"({"mcpServers":{"shared":{"command":"no"},"w":{"command":"npx","args":[1,"-y","srv"]}}})");
  auto listed = list_claude_mcp_servers(home_, project_);
  std::vector<std::tuple<std::string, McpServerScope, std::string, std::string>> got;
  for (const auto& s : listed) got.emplace_back(s.name, s.scope, s.transport, s.detail);
  using S = McpServerScope;
  EXPECT_EQ(got, (decltype(got){{"p", S::Project, "sse", "https://p.example"},
                                {"shared", S::User, "http", "https://user.example/mcp"},
                                {"u", S::User, "stdio", "u-cmd"},
                                {"w", S::Workspace, "stdio", "npx -y srv"}}));
  // Without a project folder only the user's own servers.
  EXPECT_EQ(list_claude_mcp_servers(home_, std::nullopt).size(), 2u);
  // A malformed workspace file is ignored; the user's servers stay.
  write(project_ / ".mcp.json", "{nope");
  EXPECT_EQ(list_claude_mcp_servers(home_, project_).size(), 3u);
}

TEST(McpServerSummary, TransportAndTarget) {
  struct Case {
    const char* definition;
    const char* transport;
    const char* target;
  };
  const Case cases[] = {
      {R"({"url":"https://x","command":"c"})", "http", "https://x"},
      {R"({"command":"c"})", "stdio", "c"},
      {R"({"command":"c","args":[]})", "stdio", "c"},
      {R"({"command":"c","args":[2,"a","b"]})", "stdio", "c a b"},
      {R"({"type":"ws","command":"c"})", "ws", "c"},
  };
  for (const auto& c : cases) {
    auto parsed = json::parse(c.definition);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(mcp_server_summary(*parsed), (std::pair<std::string, std::string>{c.transport, c.target})) << c.definition;
  }
}

TEST_F(McpHome, TheRequestListsForTheAgentsFolderFromTheWorkHome) {
  write(home_ / ".claude.json", R"({"mcpServers":{"u":{"command":"u"}}})");
  write(project_ / ".mcp.json", R"({"mcpServers":{"w":{"command":"w"}}})");
  AgentServices s;
  s.config_env = {{"HOME", home_.string()}};
  EXPECT_EQ(agent_home_dir(s.config_env, std::nullopt).home, home_);
  const Uuid agent_id = Uuid::v4();
  auto error_of = [](const ServerMessage& m) { return m.get<server_message::Error>() ? m.get<server_message::Error>()->message : ""; };
  EXPECT_EQ(error_of(handle_list_mcp_servers(s, {.node_id = std::nullopt, .agent_id = agent_id, .working_dir = std::nullopt})),
            "agent " + agent_id.to_string() + " is unavailable on this node");

  auto db = db::open_database(root_ / "data.sqlite3");
  ASSERT_TRUE(db);
  s.db = *db;
  auto agent = db::create_agent(**db, {.title = "a", .workspace_kind = AgentWorkspaceKind::Dedicated, .workspace_dir = project_.string()});
  ASSERT_TRUE(agent);
  auto names = [&](const client_message::ListMcpServers& request) {
    auto reply = handle_list_mcp_servers(s, request);
    std::vector<std::string> out;
    if (const auto* list = reply.get<server_message::McpServerList>())
      for (const auto& server : list->servers) out.push_back(server.name);
    return out;
  };
  EXPECT_EQ(names({.node_id = std::nullopt, .agent_id = *Uuid::parse(agent->id), .working_dir = std::nullopt}),
            (std::vector<std::string>{"u", "w"}));
  EXPECT_EQ(names({.node_id = std::nullopt, .agent_id = std::nullopt, .working_dir = "  "}), std::vector<std::string>{"u"});
  // A configured home that does not exist: no home, an empty list.
  s.config_env = {{"HOME", (root_ / "missing").string()}};
  EXPECT_TRUE(names({.node_id = std::nullopt, .agent_id = std::nullopt, .working_dir = project_.string()}).empty());
}

// The configuration an agent's program starts with: enabled names resolved among the node's
// definitions (the later file winning, as the program reads them), the launcher's servers over
// them, and every key in byte order.
TEST_F(McpHome, RenderedConfigurationResolvesEnabledNamesAndTakesTheLaunchersServers) {
  write(home_ / ".claude.json", R"({"mcpServers":{"github":{"url":"https://user.example/gh"},"wendro":{"command":"mine"},
    "zeta":{"z":1,"a":2}},"projects":{")" + project_.string() + R"(":{"mcpServers":{"db":{"command":"db"}}}}})");
  write(project_ / ".mcp.json", R"({"mcpServers":{"github":{"url":"https://workspace.example/gh"}}})");
  const std::vector<std::pair<std::string, json::Value>> launcher{{"wendro", *json::parse(R"({"command":"/opt/wendro"})")}};
  struct Case {
    std::vector<std::string> enabled;
    bool with_launcher;
    const char* want;
  };
  const Case cases[] = {
      {{}, false, R"({"mcpServers":{}})"},
      {{}, true, R"({"mcpServers":{"wendro":{"command":"/opt/wendro"}}})"},
      // The workspace file's definition wins over the user's; the project entry's is found.
      {{"zeta", "github", "db"}, false,
       R"({"mcpServers":{"db":{"command":"db"},"github":{"url":"https://workspace.example/gh"},"zeta":{"a":2,"z":1}}})"},
      // The launcher's server replaces the enabled one of its name; a name enabled twice is once.
      {{"wendro", "db", "db"}, true, R"({"mcpServers":{"db":{"command":"db"},"wendro":{"command":"/opt/wendro"}}})"},
      // Names are compared exactly; one the node does not define is left out.
      {{"GitHub", "missing", "db"}, false, R"({"mcpServers":{"db":{"command":"db"}}})"},
  };
  for (const auto& c : cases) {
    auto text = render_mcp_config(home_, project_, c.enabled, c.with_launcher ? launcher : decltype(launcher){});
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, c.want);
  }
  // Without the project folder only the user's servers resolve.
  EXPECT_EQ(render_mcp_config(home_, std::nullopt, {"github", "db"}, {}).value(),
            R"({"mcpServers":{"github":{"url":"https://user.example/gh"}}})");
}

}  // namespace
}  // namespace wendro::daemon::agent
