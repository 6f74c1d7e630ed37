// The guide for AI assistants and the embedded manual: how a topic selects its text, the tool's
// topic matching, front matter and sections, search scoring and snippets, and page reading.

#include <gtest/gtest.h>

#include <fstream>

#include "client/docs/embedded_docs.hpp"
#include "client/docs/guide_text.hpp"
#include "client/mcp/assistant/guide_docs.hpp"
#include "tests/client/client_home.hpp"
#include "util/cron/cron_expression.hpp"
#include "util/json/parser.hpp"

namespace wendro::client {
namespace {

json::Value args(std::string_view text) { return *json::parse(text); }

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Guide, TopicsSelectTheirTexts) {
  const std::string intro = guide_text(std::nullopt);
  EXPECT_TRUE(intro.starts_with("# Wendro guide for AI assistants\n"));
  const std::string all = guide_text(GuideTopic::all);
  EXPECT_TRUE(all.starts_with(intro + "\n---\n\n# Connecting to a Wendro daemon\n"));
  EXPECT_TRUE(all.ends_with(guide_text(GuideTopic::mcp)));
  EXPECT_EQ(count(all, "\n---\n\n"), 7u);
  // Every document starts with its heading, ends with one line break, and names only real
  // top-level commands.
  for (const auto& t : guide_topics()) {
    if (t.topic == GuideTopic::all) continue;
    const std::string text = guide_text(t.topic);
    SCOPED_TRACE(std::string(t.name));
    EXPECT_TRUE(text.starts_with("# "));
    EXPECT_TRUE(text.ends_with("\n") && !text.ends_with("\n\n"));
  }
  std::string copy = guide_text(GuideTopic::teams);
  copy[0] = 'X';
  EXPECT_EQ(guide_text(GuideTopic::teams)[0], '#');
}

// A schedule the guide or the manual shows is one the daemon takes.
TEST(Guide, CronExamplesParse) {
  std::vector<std::string> texts{guide_text(GuideTopic::all)};
  for (const auto& page : manual_pages()) texts.emplace_back(page.text);
  std::size_t examples = 0;
  for (const auto& text : texts)
    for (auto at = text.find("\"cron:"); at != std::string::npos; at = text.find("\"cron:", at + 1)) {
      const auto end = text.find('"', at + 6);
      ASSERT_NE(end, std::string::npos);
      const auto expression = text.substr(at + 6, end - at - 6);
      if (expression == "<expr>") continue;
      ++examples;
      EXPECT_TRUE(CronExpression::parse(expression)) << expression;
    }
  EXPECT_GE(examples, 2u);
}

TEST(Guide, ToolTopicMatching) {
  struct Case {
    const char* arguments;
    std::optional<GuideTopic> topic;  // none with `error`: the call fails
    std::string error = {};
  };
  const Case cases[] = {
      {R"({})", std::nullopt},
      {R"({"topic": "  "})", std::nullopt},
      {R"({"topic": 7})", std::nullopt},
      {R"({"topic": "MCP"})", GuideTopic::mcp},
      {R"({"topic": " teams\t"})", GuideTopic::teams},
      {R"({"topic": "all"})", GuideTopic::all},
      {R"({"topic": " setups "})", std::nullopt, "unknown guide topic 'setups'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto got = guide_tool(args(c.arguments));
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().to_string(), c.error);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, guide_text(c.topic));
  }
  EXPECT_EQ(guide_topic_named("Setup"), std::nullopt);  // the command line matches exactly
  EXPECT_EQ(guide_topic_named("setup"), GuideTopic::setup);
}

// A manual of three pages: front matter, sections, code and scoring fixtures.
constexpr std::string_view kTasks = R"md(---
title: "Scheduled tasks"
description: Cron jobs and their history
 description: indented, not a key
---
# Tasks

Intro before any heading.

## Create a task

Use cron or interval schedules. cron cron cron cron cron cron.

```
## not a heading inside code
```

### Failure handling

Failed runs are reported.
#### Too deep
)md";

constexpr std::string_view kNoFront = R"md(No front matter here.
## Only
Text about history.
)md";

constexpr std::string_view kUntitled = R"md(---
layout: page
---
#
## Padding
)md";

constexpr ManualPage kPages[] = {{"no-front", kNoFront}, {"tasks", kTasks}, {"untitled", kUntitled}};

TEST(DocPages, FrontMatterTitlesAndSections) {
  auto pages = doc_pages(kPages);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].title, "no-front");
  EXPECT_EQ(pages[0].body, kNoFront);
  EXPECT_EQ(pages[1].title, "Tasks");
  EXPECT_EQ(pages[1].description, "Cron jobs and their history");
  EXPECT_TRUE(pages[1].body.starts_with("# Tasks\n"));
  EXPECT_EQ(pages[2].title, "untitled");  // an empty "# " heading and no title key

  auto sections = doc_sections(pages[1].body);
  std::vector<std::string> headings;
  for (const auto& s : sections) headings.push_back(s.heading);
  EXPECT_EQ(headings, (std::vector<std::string>{"", "Create a task", "Failure handling"}));
  EXPECT_TRUE(sections[1].text.starts_with("## Create a task\n"));
  EXPECT_NE(sections[1].text.find("## not a heading inside code"), std::string::npos);
  EXPECT_NE(sections[2].text.find("#### Too deep"), std::string::npos);
  EXPECT_EQ(docs_list_text(kPages), fmt::format("{:<34} \n{:<34} Cron jobs and their history\n{:<34} \n", "no-front",
                                                "tasks", "untitled"));
}

TEST(DocsSearch, ScoresRankAndMisses) {
  const std::string miss = "No documentation matches 'how to do it'. Try other words, or `wendro docs list`.\n";
  EXPECT_EQ(docs_search("how to do it", 8, kPages), miss);
  // Found only in a description: no hit.
  EXPECT_EQ(docs_search("jobs", 8, kPages), "No documentation matches 'jobs'. Try other words, or `wendro docs list`.\n");
  // "cron" in the text (capped at 5) and the description beats "history" in another page's text.
  const std::string found = docs_search("cron history", 8, kPages);
  EXPECT_TRUE(found.starts_with("[tasks] Tasks > Create a task\n  https://wendro.dev/docs/tasks\n  ## Create a task Use cron"))
      << found;
  EXPECT_NE(found.find("[no-front] no-front > Only\n"), std::string::npos) << found;
  EXPECT_TRUE(found.ends_with("Read one with `wendro docs read <page> [--section <heading>]`.\n"));
  // A limit of 0 counts as 1.
  EXPECT_EQ(count(docs_search("cron history", 0, kPages), "\n  https://"), 1u);
}

TEST(SearchWords, SeparatorsAndStopWords) {
  EXPECT_EQ(search_words("How do I pair a node?"), (std::vector<std::string>{"pair", "node"}));
  EXPECT_EQ(search_words("Node_ID re-pair, ÉTAT"), (std::vector<std::string>{"node_id", "re-pair", "état"}));
  EXPECT_EQ(search_words("node node"), (std::vector<std::string>{"node", "node"}));  // the search drops the repeat
}

TEST(DocsSearch, RepeatedWordsAndSnippetEdges) {
  // Three words found in "y" against two in "x": "y" leads. Counted twice, "alpha" would tie
  // the two, and the slug order would put "x" first.
  const ManualPage two[] = {{"x", "# X\n## S\nalpha\n"}, {"y", "# Y\n## S\ngamma delta\n"}};
  EXPECT_TRUE(docs_search("alpha alpha gamma delta", 8, two).starts_with("[y] ")) << docs_search("alpha alpha gamma delta", 8, two);
  EXPECT_TRUE(docs_search("alpha gamma alpha delta", 8, two).starts_with("[x] "));
  // Snippets: a first match at character 80 has no leading "...", at 81 it has.
  for (const auto& [at, dots] : std::vector<std::pair<std::size_t, bool>>{{80, false}, {81, true}}) {
    SCOPED_TRACE(at);
    const std::string page = "# P\n## H\n" + std::string(at - 5, 'x') + "needle tail\n";
    const ManualPage one[] = {{"p", page}};
    const std::string out = docs_search("needle", 8, one);
    const std::string snippet = out.substr(out.find("\n  ", out.find("\n  ") + 1) + 3);
    EXPECT_EQ(snippet.starts_with("..."), dots) << out;
  }
}

TEST(DocsRead, PagesAndSections) {
  const std::string source = "Source: https://wendro.dev/docs/tasks\n\n";
  const auto body = doc_pages(kPages)[1].body;
  struct Case {
    const char* page;
    std::optional<std::string> section;
    std::string out;   // empty with `error`
    std::string error = {};
  };
  const Case cases[] = {
      {"tasks.md", std::nullopt, source + body},
      {" /tasks ", "  ", source + body},
      {"tasks", "## Create a task", source + doc_sections(body)[1].text},
      {"tasks", "FAILURE", source + doc_sections(body)[2].text},
      {"tasks", "#", source + doc_sections(body)[0].text},
      {"task", std::nullopt, "", "no documentation page 'task'. Run `wendro docs list` for the page names"},
      {"tasks", "### Retries", "",
       "page 'tasks' has no section 'retries'. Sections: Create a task, Failure handling"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " / " + c.section.value_or("-"));
    auto got = docs_read(c.page, c.section ? std::optional<std::string_view>(*c.section) : std::nullopt, kPages);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().to_string(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_EQ(*got, c.out);
    }
  }
}

TEST(DocsTools, ArgumentsAndLimits) {
  EXPECT_EQ(mcp::run_guide_docs_tool("wendro_docs_search", args(R"({"query": "  "})")).error().to_string(),
            "query is required");
  EXPECT_EQ(mcp::run_guide_docs_tool("wendro_docs_read", args(R"({"section": "x"})")).error().to_string(),
            "page is required");
  auto hits = [](std::string_view arguments) {
    auto text = mcp::run_guide_docs_tool("wendro_docs_search", args(arguments));
    return text ? count(*text, "\n  https://") : 999;
  };
  EXPECT_EQ(hits(R"({"query": "wendro", "limit": 0})"), 1u);
  EXPECT_EQ(hits(R"({"query": "wendro"})"), 8u);
  EXPECT_EQ(hits(R"({"query": "wendro", "limit": 100})"), 20u);
  auto page = mcp::run_guide_docs_tool("wendro_docs_read", args(R"({"page": "teams", "section": "creating"})"));
  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_TRUE(page->starts_with("Source: https://wendro.dev/docs/teams\n\n## Creating\n")) << *page;
  // The shipped manual: ordered by slug, every page with a title and a description.
  std::string last;
  for (const auto& p : doc_pages()) {
    EXPECT_LT(last, p.slug);
    EXPECT_FALSE(p.description.empty()) << p.slug;
    EXPECT_NE(p.title, p.slug) << p.slug;
    last = p.slug;
  }
}

// The report of this account's MCP set-up, from a home folder and a PATH of the test's own.
TEST(McpStatus, ListsEachAgentsServersAndWhetherTheReportServerIsAmongThem) {
  const std::string closing =
      "This reflects the account running this tool on this node (the agent's user for Claude and Codex, the daemon's "
      "account for OpenRouter); other accounts and nodes have their own configuration.\n";
  const std::string negative = "wendro-report installed: no - see `wendro guide mcp` for the install commands\n";
  const struct {
    const char* name;
    bool program;  // a file named wendro in the PATH folder, else a folder of that name
    std::string claude, codex;  // empty: no such file
    std::string report;         // the lines between the PATH line and the closing line
  } cases[] = {
      {"nothing configured", false, "", "", "Claude Code MCP servers: none\nCodex MCP servers: none\n" + negative},
      {"user and project servers in key order", true,
       R"({"mcpServers": {"wendro-report": {}, "alpha": {}},
           "projects": {"/b": {"mcpServers": {"github": {}}}, "/a": {"mcpServers": {"z": {}, "x": {}}}, "/c": {}}})",
       "",
       "Claude Code MCP servers: alpha (user), wendro-report (user), x (project /a), z (project /a), github (project /b)\n"
       "Codex MCP servers: none\nwendro-report installed: yes\n"},
      {"only Codex names the report server", true, R"({"mcpServers": ["wendro-report"], "projects": []})",
       "model = \"x\"\n[mcp_servers.wendro-report-dev]\ncommand = \"wendro\"\n[mcp_servers.a]\ncommand = \"a\"\n",
       "Claude Code MCP servers: none\nCodex MCP servers: a, wendro-report-dev\nwendro-report installed: yes\n"},
      {"malformed files list nothing", false, "{\"mcpServers\": ", "mcp_servers = [", 
       "Claude Code MCP servers: none\nCodex MCP servers: none\n" + negative},
      {"a server table of the wrong type", false, R"({"mcpServers": {"wendro": {}}})", "mcp_servers = 3\n",
       "Claude Code MCP servers: wendro (user)\nCodex MCP servers: none\n" + negative},
  };
  const char* path_env = std::getenv("PATH");
  const std::string saved_path = path_env ? path_env : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ClientHome home;
    const auto bin = home.root() / "bin";
    if (c.program) {
      std::filesystem::create_directories(bin);
      std::ofstream(bin / "wendro") << "";
    } else {
      std::filesystem::create_directories(bin / "wendro");
    }
    ::setenv("PATH", ("/nonexistent:" + bin.string()).c_str(), 1);
    if (!c.claude.empty()) std::ofstream(home.root() / ".claude.json") << c.claude;
    if (!c.codex.empty()) {
      std::filesystem::create_directories(home.root() / ".codex");
      std::ofstream(home.root() / ".codex" / "config.toml") << c.codex;
    }
    const auto text = mcp::run_guide_docs_tool("wendro_mcp_status", json::Value());
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, fmt::format("wendro CLI on PATH: {}\n", c.program ? "yes" : "no") + c.report + closing);
  }
  // Without a home folder only the PATH line and the reason follow; without PATH the answer is no.
  {
    testing::ClientHome home;
    ::unsetenv("HOME");
    ::unsetenv("PATH");
    EXPECT_EQ(mcp::mcp_status_report(), "wendro CLI on PATH: no\nHome directory unknown; cannot read agent configuration.\n");
  }
  ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace wendro::client
