// The template language of agent documents: directives that keep text on some nodes, users and
// tools, variables, the errors a bad template gives, and machine paths turned back into variables.

#include <gtest/gtest.h>

#include "daemon/agent_config_files/templates.hpp"

namespace wendro::daemon::agent_config_files {
namespace {

AgentRenderEnv linux_env() {
  return {.vars = {{"home", "/home/alice"}, {"team", "core"}}, .provider = "claude", .os = AgentOs::Linux, .arch = "x86_64",
          .node_name = "box", .node_id = Uuid::parse("00000000-0000-4000-8000-000000000001").value(), .user = "alice"};
}

TEST(AgentTemplates, RenderingAndItsErrors) {
  const auto env = linux_env();
  auto windows = env;
  windows.os = AgentOs::Windows;
  struct Case {
    std::string text;
    std::expected<std::string, std::string> out;
    const AgentRenderEnv* env = nullptr;
  };
  const std::vector<Case> cases = {
      {"plain\r\nno newline", "plain\r\nno newline"},
      {"a\n<!-- wendro:if provider=claude,codex -->\nkept\n# wendro:end\nb", "a\nkept\nb"},
      {"<!--wendro:if provider=codex-->\ndropped\n<!--wendro:end-->\n", ""},
      {"# wendro:if os!=windows\nunix\n# wendro:else\nwin\n# wendro:end\n", "unix\n"},
      {"# wendro:if os!=windows\nunix\n# wendro:else\nwin\n# wendro:end\n", "win\n", &windows},
      {"# wendro:if os=Darwin-arm64\nmac\n# wendro:end\n", ""},
      {"# wendro:if os=linux,solaris\nx\n# wendro:end\n", std::unexpected("line 1: unknown os 'solaris' (linux, windows, macos)")},
      {"# wendro:if os=windows oops\nx\n# wendro:end\n", ""},
      {"# wendro:if os=windows oops\nx\n# wendro:end\n", std::unexpected("line 1: condition term 'oops' needs key=value"), &windows},
      {"# wendro:if node=00000000-0000-4000-8000-000000000001 user=Alice\nyes\n# wendro:end\n", "yes\n"},
      {"# wendro:if provider=Claude\nno\n# wendro:end\n", ""},
      {"# wendro:if os=\n# wendro:end\n", std::unexpected("line 1: condition term 'os=' has no value")},
      {"# wendro:if os=,\n# wendro:end\n", std::unexpected("line 1: condition term 'os=,' has no value")},
      {"# wendro:if osx=linux\n# wendro:end\n", std::unexpected("line 1: unknown condition key 'osx' (os, arch, node, user, provider)")},
      {"# wendro:if\n# wendro:end\n", std::unexpected("line 1: empty wendro:if condition")},
      {"# wendro:if os=linux\n# wendro:if os=linux\n", std::unexpected("line 2: wendro:if blocks do not nest")},
      {"x\n# wendro:else\n", std::unexpected("line 2: wendro:else without wendro:if")},
      {"# wendro:if os=linux\n# wendro:else\n# wendro:else\n", std::unexpected("line 3: second wendro:else in one block")},
      {"# wendro:end\n", std::unexpected("line 1: wendro:end without wendro:if")},
      {"# wendro:if os=linux\nx\n", std::unexpected("wendro:if block is missing its wendro:end")},
      {"# wendro: if os=linux\n# wendro:iffy\n# wendro:elsewhere\n", "# wendro: if os=linux\n# wendro:iffy\n# wendro:elsewhere\n"},
      {"home {{wendro: home }} of {{wendro:team}}\n", "home /home/alice of core\n"},
      {"ok\nsee {{wendro:home\n", std::unexpected("line 2: unclosed {{wendro: variable")},
      {"{{wendro:nope}}", std::unexpected("line 1: unknown variable 'nope'")},
      {"# wendro:if provider=codex\n{{wendro:nope}} {{wendro:home\n# wendro:end\n", ""},
  };
  for (const auto& c : cases) {
    auto out = render_agent_template({.text = c.text, .env = c.env ? *c.env : env});
    EXPECT_EQ(out, c.out) << c.text;
  }
}

TEST(AgentTemplates, VariablesDirectivesAndTemplatising) {
  EXPECT_EQ(template_variables("{{wendro:a}} {{wendro: b }} {{wendro:a}} {{wendro:c"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(has_template_directives("x\r\n<!-- wendro:end -->\r\n"));
  EXPECT_FALSE(has_template_directives("x\n# wendro:iffy\n"));

  const std::vector<std::pair<std::string, std::string>> vars = {
      {"home", "C:\\Users\\bob"}, {"provider_home", "C:\\Users\\bob\\.claude"}, {"short", "a/b"}, {"word", "plainword"}};
  EXPECT_EQ(templatise_paths("C:\\Users\\bob\\.claude\\agents.md and C:/Users/bob/.claude/x a/b plainword", vars),
            "{{wendro:provider_home}}\\agents.md and {{wendro:provider_home}}/x a/b plainword");
  EXPECT_EQ(templatise_paths("C:\\Users\\bob\\notes", vars), "{{wendro:home}}\\notes");
}

}  // namespace
}  // namespace wendro::daemon::agent_config_files
