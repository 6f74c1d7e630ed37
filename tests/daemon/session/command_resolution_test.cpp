// What a terminal session runs: registry, command lines, the Claude rules, logins and the
// child's environment.

#include <gtest/gtest.h>

#include "daemon/session/neighbours.hpp"
#include "daemon/session/terminal/command_resolution.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::session {
namespace {

using Words = std::vector<std::string>;

// The issuer gets no minting callback here, so sessions resolved through this manager carry no
// credential. ChildEnvironmentLayers builds its own manager for that reason.
std::unique_ptr<SessionManager> manager(SessionSettings settings) {
  return std::make_unique<SessionManager>(std::make_shared<SessionCredentialIssuer>("t", "standalone"),
                                          Broadcast<json::Value>("e", 4), std::move(settings));
}

// Absent arguments and an empty list mean different things to the resolver: nullopt keeps the
// registry entry's own arguments, while an empty list replaces them with nothing.
TerminalCommandRequest request(std::optional<std::string> command, std::optional<Words> args = std::nullopt) {
  return {.command = std::move(command), .arguments = std::move(args), .session_id = Uuid::v4(), .working_dir = "/"};
}

TEST(CommandResolution, RegistryLineAndClaudeRules) {
  SessionSettings settings;
  settings.claude_bin = "/opt/tools/claude";
  settings.arguments = {"--verbose"};
  // The disabled entry has a program path that differs from its name, so a wrong match would show
  // up as "/bin/off" instead of the plain word "off".
  settings.commands = {{.name = "bash", .program = "/bin/bash", .args = {"-l"}},
                       {.name = "off", .program = "/bin/off", .enabled = false}};
  auto m = manager(settings);
  struct Case {
    std::optional<std::string> command;
    std::optional<Words> args;
    std::string program;
    Words want_args;
    bool claude;
  };
  // Request arguments follow the words of a command line: "vim 'a b'" with "-n" gives "a b", "-n".
  // For Claude the bare name becomes the configured binary and the configured arguments come last,
  // unless already present: the final case ends with one "--verbose", not two.
  const std::vector<Case> cases = {
      {"bash", std::nullopt, "/bin/bash", {"-l"}, false},
      {"/bin/bash", std::nullopt, "/bin/bash", {"-l"}, false},  // matched by program
      {"bash", Words{}, "/bin/bash", {}, false},                // an empty list replaces the entry's
      {"off", std::nullopt, "off", {}, false},                  // disabled entries never match
      {"vim 'a b'", Words{"-n"}, "vim", {"a b", "-n"}, false},
      {"claude --resume x", std::nullopt, "/opt/tools/claude", {"--resume", "x", "--verbose"}, true},
      {"/opt/tools/claude --verbose", std::nullopt, "/opt/tools/claude", {"--verbose"}, true},
  };
  for (const auto& c : cases) {
    auto r = resolve_terminal_command(*m, request(c.command, c.args));
    // Must stop the test on failure, since the checks below dereference the result.
    ASSERT_TRUE(r) << *c.command << ": " << r.error().to_string();
    EXPECT_EQ(r->program, c.program) << *c.command;
    EXPECT_EQ(r->args, c.want_args) << *c.command;
    EXPECT_EQ(std::holds_alternative<TerminalKind::Claude>(r->kind.v), c.claude) << *c.command;
    EXPECT_EQ(r->spawn_spec.program, r->program);
  }
  // Blank text fails like an empty string, rather than falling back to the default shell as a
  // request without a command does.
  for (std::string empty : {"", "   "}) {
    auto r = resolve_terminal_command(*m, request(empty));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "command is empty");
  }
}

TEST(CommandWords, SplitAsAShellWould) {
  // Outside quotes a backslash makes the next character literal. In double quotes it does so
  // before a quote or another backslash, but "\n" keeps both characters; in single quotes it is
  // plain text. At the end of the input it stays if a word has begun ("word\") and vanishes
  // otherwise. Empty quotes still make a word, and an open quote runs to the end with its spaces
  // kept.
  const std::pair<std::string_view, Words> cases[] = {
      {"", {}},
      {" \t\n", {}},
      {"a  b", {"a", "b"}},
      {"a\tb\nc\u00a0d\u3000e", {"a", "b", "c", "d", "e"}},
      {"a\u200bb", {"a\u200bb"}},  // a zero-width space is no white space
      {"'' \"\"", {"", ""}},
      {"a'b c'd", {"ab cd"}},
      {"a\\ b", {"a b"}},
      {"\\'x\\\"", {"'x\""}},
      {R"("a\"b" "c\\d" "e\nf")", {"a\"b", "c\\d", R"(e\nf)"}},
      {R"('a\b\\c')", {R"(a\b\\c)"}},
      {"word\\", {"word\\"}},
      {"\\", {}},
      {"a \\", {"a"}},
      {"\"open quote  here", {"open quote  here"}},
      {"'it''s'", {"its"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(split_command_words(text), want) << text;
}

TEST(CommandWords, ASessionCommandNamingAFileIsOneWord) {
  EXPECT_EQ(session_command_words("  /bin/sh  "), Words{"/bin/sh"});
  // The ideographic space U+3000 counts as white space here too, so nothing is left and the result
  // is an empty list rather than one empty word.
  EXPECT_EQ(session_command_words(" \u3000 "), Words{});
  // The whole text names no file, so it goes through the normal splitting and the quoted part
  // stays one argument.
  EXPECT_EQ(session_command_words("/bin/sh -c 'echo hi'"), (Words{"/bin/sh", "-c", "echo hi"}));
  EXPECT_EQ(session_command_words("/tmp"), Words{"/tmp"});  // a folder is split like any text
}

TEST(CommandResolution, DefaultShellComesFromTheSettingThenTheRegistry) {
  SessionSettings settings;
  // The first entry is no shell and must be passed over. The second has a space in its name, which
  // would split into two words if it were read as a command line, so the expected path has to come
  // from its program.
  settings.commands = {{.name = "vim", .program = "/usr/bin/vim"}, {.name = "zsh here", .program = "/bin/zsh"}};
  auto m = manager(settings);
  auto r = resolve_terminal_command(*m, request(std::nullopt));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->program, "/bin/zsh");
  // Once set, the default shell outranks the registry, and it is split like a command line: "-i"
  // becomes an argument.
  m->set_default_pty_shell("/bin/sh -i");
  r = resolve_terminal_command(*m, request(std::nullopt));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->program, "/bin/sh");
  EXPECT_EQ(r->args, Words{"-i"});
}

TEST(CommandResolution, LoginsAreRecognisedByExactStem) {
  struct Case {
    std::string program;
    Words args;
    std::optional<AgentLoginKind> kind;
  };
  // The folder and ".exe" are ignored, but case is not: "Codex" is no login. The subcommand words
  // depend on the program, so "claude login" without "auth" does not count, while words after the
  // login, such as the "x" for opencode, do no harm.
  for (const auto& c : std::vector<Case>{{"claude", {"auth", "login"}, AgentLoginKind::Claude},
                                         {"/usr/bin/codex", {"login"}, AgentLoginKind::Codex},
                                         {"codex.exe", {"login"}, AgentLoginKind::Codex},
                                         {"Codex", {"login"}, std::nullopt},
                                         {"opencode", {"auth", "login", "x"}, AgentLoginKind::OpenCode},
                                         {"claude", {"login"}, std::nullopt}})
    EXPECT_EQ(login_command_provider(c.program, c.args), c.kind) << c.program;
  // Unlike the login check, the Claude and shell checks ignore case. The stem must still match as
  // a whole, so "claudette" is refused.
  EXPECT_TRUE(is_claude_program("D:/x/Claude.exe", "claude"));
  EXPECT_FALSE(is_claude_program("claudette", "claude"));
  EXPECT_TRUE(is_shell_program("/usr/bin/BASH.exe"));
  EXPECT_FALSE(is_shell_program("/usr/bin/vim"));
}

// Later layers win: SHARED is "base" in the node's environment, "team" in the team's and "request"
// in the request's, and the child sees "request". BASE and ZAPH_TEAM_ROLE are set in one layer
// each and come through unchanged.
TEST(CommandResolution, ChildEnvironmentLayers) {
  SessionSettings settings;
  settings.base_env = {{"BASE", "1"}, {"SHARED", "base"}};
  // Shared with the minting callback, which the issuer keeps, so the test can read the recorded
  // grants after resolving.
  auto issued = std::make_shared<std::vector<SessionGrant>>();
  auto m = std::make_unique<SessionManager>(
      std::make_shared<SessionCredentialIssuer>("admin", "standalone",
                                                [issued](const SessionGrant& g) -> Result<std::string> {
                                                  issued->push_back(g);
                                                  return std::string("scoped-credential");
                                                }),
      Broadcast<json::Value>("e", 4), settings);
  auto req = request("/bin/sh");
  req.team_env = {{"SHARED", "team"}, {"ZAPH_TEAM_ROLE", "worker"}};
  req.env = std::map<std::string, std::string>{
      {"SHARED", "request"}, {"ZAPH_SESSION_ID", "mine"}, {"COLORTERM", "256"}, {"WENDRO_TOKEN", "forged"}};
  auto r = resolve_terminal_command(*m, req);
  ASSERT_TRUE(r);
  const auto& env = r->env;
  EXPECT_EQ(env.at("BASE"), "1");
  EXPECT_EQ(env.at("SHARED"), "request");
  EXPECT_EQ(env.at("ZAPH_TEAM_ROLE"), "worker");
  EXPECT_EQ(env.at("ZAPH_SESSION_ID"), "mine");  // only set when absent
  EXPECT_EQ(env.at("COLORTERM"), "256");
  // Follows the session id even though the request chose its own ZAPH_SESSION_ID.
  EXPECT_EQ(env.at("ZAPH_REAP_ID"), req.session_id.to_string());
  // The credential is the one minted for this session, never the request's or the node's.
  EXPECT_EQ(env.at("WENDRO_TOKEN"), "scoped-credential");
  EXPECT_EQ(env.at("ZAPH_TOKEN"), "scoped-credential");
  // One grant serves both token variables; a second would mean they were minted separately.
  ASSERT_EQ(issued->size(), 1u);
  EXPECT_EQ((*issued)[0].sid, req.session_id);
  EXPECT_EQ(r->spawn_spec.env, env);

  // Without a minter no credential is handed out at all.
  auto plain = manager({});
  auto bare = resolve_terminal_command(*plain, request("/bin/sh"));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->env.contains("WENDRO_TOKEN"));
  // The request names no COLORTERM this time, so the default fills in.
  EXPECT_EQ(bare->env.at("COLORTERM"), "truecolor");
}

}  // namespace
}  // namespace wendro::daemon::session
