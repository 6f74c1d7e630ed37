// The template language of agent documents: variables, conditional blocks and their errors,
// and the reverse that turns a file's paths back into variables.

#include <gtest/gtest.h>

#include "daemon/agent_config_files/agent_templates.hpp"

namespace wendro::daemon::agent_config_files {
namespace {

AgentRenderEnv linux_env() {
  AgentRenderEnv env;
  env.vars = {{"home", "/home/bob"}, {"user", "bob"}, {"provider", "claude"}};
  env.provider = "claude";
  env.os = TemplateOs::Linux;
  env.arch = "x86_64";
  env.node_name = "box";
  env.node_id = *Uuid::parse("01234567-89ab-4def-8123-456789abcdef");
  env.user = "bob";
  return env;
}

Result<std::string> render(std::string_view text, const AgentRenderEnv& env = linux_env()) {
  return render_agent_template({text, env});
}

TEST(AgentTemplates, BlocksKeepTheirTextOnlyWhereTheConditionHolds) {
  struct Case {
    std::string text, out;
  } cases[] = {
      {"plain\r\nno newline", "plain\r\nno newline"},
      {"a\n<!-- wendro:if provider=claude,codex -->\nb\n<!-- wendro:end -->\nc", "a\nb\nc"},
      {"a\n<!-- wendro:if provider=codex -->\nb\n<!--wendro:end-->\nc", "a\nc"},
      {"# wendro:if os!=windows\nunix\n#wendro:else\nwin\n# wendro:end\n", "unix\n"},
      {"<!-- wendro:if os=Darwin-arm64 -->\nmac\n<!-- wendro:else -->\nother\n<!-- wendro:end -->\n", "other\n"},
      {"# wendro:if os=windows nonsense\nx\n# wendro:end\n", ""},
      {"# wendro:if node=01234567-89ab-4def-8123-456789abcdef user=Alice,BOB\nx\n# wendro:end\n", "x\n"},
      {"# wendro:if provider=Claude\nx\n# wendro:end\n", ""},
      {"# wendro:if os=windows\n{{wendro:misspelt}}\n# wendro:end\n", ""},
      {"at {{wendro: home }}/x for {{wendro:user}}", "at /home/bob/x for bob"},
      {"# wendro:iffy\n# wendro: if x\n", "# wendro:iffy\n# wendro: if x\n"},
  };
  for (const auto& c : cases) {
    auto r = render(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.out) << c.text;
  }
  auto windows = linux_env();
  windows.os = TemplateOs::Windows;
  auto r = render("# wendro:if os=windows nonsense\nx\n# wendro:end\n", windows);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "line 1: condition term 'nonsense' needs key=value");
}

TEST(AgentTemplates, ErrorsNameTheirLine) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"# wendro:if os=linux,solaris\n# wendro:end", "line 1: unknown os 'solaris' (linux, windows, macos)"},
      {"# wendro:if os=\n# wendro:end", "line 1: condition term 'os=' has no value"},
      {"# wendro:if os=,\n# wendro:end", "line 1: condition term 'os=,' has no value"},
      {"# wendro:if osx=linux\n# wendro:end", "line 1: unknown condition key 'osx' (os, arch, node, user, provider)"},
      {"# wendro:if\n# wendro:end", "line 1: empty wendro:if condition"},
      {"# wendro:if os=linux\n# wendro:if os=linux\n", "line 2: wendro:if blocks do not nest"},
      {"x\n# wendro:else", "line 2: wendro:else without wendro:if"},
      {"# wendro:if os=linux\n# wendro:else\n# wendro:else\n", "line 3: second wendro:else in one block"},
      {"# wendro:end", "line 1: wendro:end without wendro:if"},
      {"# wendro:if os=linux\nx\n", "wendro:if block is missing its wendro:end"},
      {"ok\nsee {{wendro:home", "line 2: unclosed {{wendro: variable"},
      {"{{wendro:nope}}", "line 1: unknown variable 'nope'"},
  };
  for (const auto& c : cases) {
    auto r = render(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }
}

TEST(AgentTemplates, VariablesDirectivesAndPathsTurnedBack) {
  EXPECT_EQ(template_variables("{{wendro:home}} {{wendro: user }} {{wendro:home}} {{wendro:open"),
            (std::vector<std::string>{"home", "user"}));
  EXPECT_TRUE(has_template_directives("a\n<!-- wendro:end -->\r\n"));
  EXPECT_FALSE(has_template_directives("a\n# wendro:elsewhere\n"));

  const std::vector<std::pair<std::string, std::string>> vars{
      {"home", "C:\\Users\\bob"}, {"provider_home", "C:\\Users\\bob\\.claude"}, {"short", "a/b"}, {"word", "plainvalue"}};
  EXPECT_EQ(templatise_paths("see C:\\Users\\bob\\.claude\\CLAUDE.md in C:\\Users\\bob", vars),
            "see {{wendro:provider_home}}\\CLAUDE.md in {{wendro:home}}");
  EXPECT_EQ(templatise_paths("see C:/Users/bob/.claude/CLAUDE.md, a/b, plainvalue", vars),
            "see {{wendro:provider_home}}/CLAUDE.md, a/b, plainvalue");
}

}  // namespace
}  // namespace wendro::daemon::agent_config_files
