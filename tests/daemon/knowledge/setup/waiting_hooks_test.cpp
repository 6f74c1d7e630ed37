// The waiting-state lines in the coding tools' own files: the daemon's hooks added beside the
// user's and taken out again, the files the daemon owns outright never written over when they
// are someone else's, and every malformed file left as it was.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "daemon/agent_config_files/config_text.hpp"
#include "daemon/knowledge/setup/attention.hpp"
#include "daemon/knowledge/setup/opencode_plugin.hpp"
#include "daemon/knowledge/setup/waiting_hooks.hpp"
#include "tests/daemon/agent_config_files/setup_home.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::knowledge {
namespace {

using daemon::agent_config_files::testing::SetupHome;
namespace fs = std::filesystem;

// Runs the hook and attention checks over a temporary home and compares the returned states with
// the files on disk. Enabled, a pass replaces the daemon's old commands with current ones behind
// the user's; disabled, it takes them out, and it writes only when the result differs. For files
// the daemon owns whole, the pass first decides whose file it is. Tests that edit a file in the
// middle of a pass set a callback that captures their locals, so they must clear it before
// returning.
constexpr std::string_view kProgram = "/opt/wendro/bin/wendro";

// A home where Claude Code alone has a folder. Other tools count as absent until a test makes
// their folders, which is what the NotApplicable states rest on.
struct HooksHome : SetupHome {
  SetupContext context;
  fs::path settings = home / ".claude" / "settings.json";
  HooksHome() {
    fs::create_directories(home / ".claude");
    context.target = target;
    context.client_program = std::string(kProgram);
    context.enabled = true;
  }
  AiSetupCheck claude() { return settings_hook_check(context, hook_tools()[0]); }
  // For files known to parse; tests with malformed text compare the raw bytes instead.
  json::Value doc() { return *json::parse(slurp(settings)); }
};

// Flattens the groups of one event into a list in file order, so a test can check that the user's
// commands come before the daemon's. The event must exist, because the lookups are used unchecked.
std::vector<std::string> commands_of(const json::Value& doc, std::string_view event) {
  std::vector<std::string> out;
  for (const auto& group : doc.find("hooks")->find(event)->as_array())
    for (const auto& hook : group.find("hooks")->as_array()) out.push_back(hook.find("command")->as_string());
  return out;
}

TEST(NotifyStateCommand, ThePathIsQuotedForTheShellAndALineBreakIsRefused) {
  EXPECT_EQ(*notify_state_command("/a b/wendro", "--idle"), "'/a b/wendro' internal notify-state --idle");
  // Inside single quotes the shell has no escape, so the quote is closed, an escaped one is added,
  // and the quoting opens again.
  EXPECT_EQ(*notify_state_command("/it's/wendro", "--idle"), "'/it'\\''s/wendro' internal notify-state --idle");
  // A refused path gives no command at all.
  EXPECT_FALSE(notify_state_command("/x\n/wendro", "--idle"));
}

TEST(SettingsHooks, AUsersEditMadeBetweenTheReadAndTheWriteIsKept) {
  HooksHome h;
  h.put(h.settings, R"({"theme":"dark"})");
  int reads = 0;
  daemon::agent_config_files::testing::set_between_read_and_write_hook([&](const fs::path& path) {
    // Only the first call edits the file, so the second attempt finds it steady and can finish.
    if (reads++ == 0) h.put(path, R"({"theme":"light","model":"mine"})");
  });
  auto check = h.claude();
  daemon::agent_config_files::testing::set_between_read_and_write_hook({});
  EXPECT_EQ(check.state, AiSetupCheckState::Ok) << check.detail.value_or("");
  // Two calls mean one retry: the first read saw "dark", the file changed to "light" before the
  // write, and the pass started again from the new text. Writing the first result would have lost
  // both the theme and the model.
  EXPECT_EQ(reads, 2);
  const json::Value doc = h.doc();
  EXPECT_EQ(doc.find("theme")->as_string(), "light");
  EXPECT_EQ(doc.find("model")->as_string(), "mine");
  EXPECT_EQ(commands_of(doc, "Stop"), (std::vector<std::string>{"'/opt/wendro/bin/wendro' internal notify-state --idle"}));
}

TEST(SettingsHooks, TheDaemonsGroupsFollowTheUsersAndASecondPassWritesNothing) {
  HooksHome h;
  // The second command names another program but has the same notify-state part, which is how the
  // daemon knows its own after its path has changed. It sits in one group with the user's command,
  // so the group cannot simply be dropped.
  h.put(h.settings, R"({"theme":"dark","hooks":{"Stop":[{"hooks":[{"type":"command","command":"my-own"},)"
                    R"({"type":"command","command":"old internal notify-state --idle"}]}]}})");
  auto check = h.claude();
  EXPECT_EQ(check.state, AiSetupCheckState::Ok) << check.detail.value_or("");
  EXPECT_EQ(check.detail, "hooks in " + h.settings.string());
  const json::Value doc = h.doc();
  EXPECT_EQ(doc.find("theme")->as_string(), "dark");
  // Counts commands, not groups, over all events, and only those with the current program path, so
  // an old command left behind would not be included.
  std::size_t groups = 0;
  for (const auto& event : doc.find("hooks")->as_object())
    for (const auto& group : event.value.as_array())
      for (const auto& hook : group.find("hooks")->as_array())
        groups += hook.find("command")->as_string().starts_with("'/opt/wendro/bin/wendro' internal notify-state ");
  EXPECT_EQ(groups, 13u);
  EXPECT_EQ(commands_of(doc, "Stop"),
            (std::vector<std::string>{"my-own", "'/opt/wendro/bin/wendro' internal notify-state --idle"}));
  EXPECT_EQ(commands_of(doc, "PreToolUse").size(), 2u);
  struct stat meta {};
  ASSERT_EQ(::stat(h.settings.c_str(), &meta), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(meta.st_mode & 0777, 0600u);

  // The inode shows a file replaced by a new one, the time one rewritten in place; together they
  // show that the second pass wrote nothing.
  const ino_t inode = h.inode(h.settings);
  const auto mtime = fs::last_write_time(h.settings);
  EXPECT_EQ(h.claude().state, AiSetupCheckState::Ok);
  EXPECT_EQ(h.inode(h.settings), inode);
  EXPECT_EQ(fs::last_write_time(h.settings), mtime);

  h.context.enabled = false;
  EXPECT_EQ(h.claude().state, AiSetupCheckState::Disabled);
  // The user's group stays with its own command, while events that held only the daemon's commands
  // are gone. The compact form leaves layout out of the comparison.
  EXPECT_EQ(json::to_compact(h.doc()), R"({"hooks":{"Stop":[{"hooks":[{"command":"my-own","type":"command"}]}]},"theme":"dark"})");
}

TEST(SettingsHooks, SwitchedOffTheyLeaveOnlyWhatTheUserWrote) {
  struct Case {
    std::optional<std::string> before;
    std::optional<std::string> after;  // none: no file
  };
  // A missing file is not created. When the daemon's command was all there was, its group, event
  // and hooks object go in turn, but the file stays as "{}". An empty hooks object the user wrote
  // is kept, and a Stop that is not a list is no error here, because there is nothing to add to
  // it.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt},
      {R"({"hooks":{"Stop":[{"hooks":[{"command":"x internal notify-state --idle"}]}]}})", "{}\n"},
      {R"({"hooks":{}})", R"({"hooks":{}})"},
      {R"({"hooks":{"Stop":"mine"}})", R"({"hooks":{"Stop":"mine"}})"},
  };
  for (const auto& c : cases) {
    HooksHome h;
    h.context.enabled = false;
    if (c.before) h.put(h.settings, *c.before);
    EXPECT_EQ(h.claude().state, AiSetupCheckState::Disabled) << c.before.value_or("(none)");
    if (c.after)
      EXPECT_EQ(h.slurp(h.settings), *c.after) << c.before.value_or("(none)");
    else
      EXPECT_FALSE(fs::exists(h.settings));
  }
}

TEST(SettingsHooks, AMalformedOrForeignFileIsLeftAsItIsAndReported) {
  struct Case {
    std::string text;
    std::string detail_start;
  };
  // The rows go one level deeper each time: the text, the top object, hooks, then one event. The
  // last is the value the switched-off pass accepts; here a group has to be added to it, so it is
  // an error.
  const std::vector<Case> cases{
      {"{not json", "cannot parse: "},
      {"[1, 2]", "settings file is not a JSON object"},
      {R"({"hooks":"x"})", "hooks is not a JSON object"},
      {R"({"hooks":{"Stop":"mine"}})", "hooks.Stop is not a list"},
  };
  for (const auto& c : cases) {
    HooksHome h;
    h.put(h.settings, c.text);
    auto check = h.claude();
    EXPECT_EQ(check.state, AiSetupCheckState::Error) << c.text;
    EXPECT_TRUE(check.detail.value_or("").starts_with(c.detail_start)) << check.detail.value_or("");
    EXPECT_EQ(h.slurp(h.settings), c.text);
  }
  // A settings file that is a link out of the home is neither read nor replaced.
  HooksHome h;
  h.put(h.outside / "settings.json", "{}");
  fs::create_symlink(h.outside / "settings.json", h.settings);
  EXPECT_EQ(h.claude().state, AiSetupCheckState::Error);
  EXPECT_EQ(h.slurp(h.outside / "settings.json"), "{}");
  EXPECT_TRUE(fs::is_symlink(h.settings));
}

TEST(AttentionChecks, ToolsWithoutFoldersAreNotApplicableAndCodexReportsByItself) {
  HooksHome h;
  fs::create_directories(h.home / ".codex");
  // Switched off, Claude Code turns Disabled but Codex stays Ok, since its state does not depend
  // on hooks the daemon places.
  h.context.enabled = false;
  auto checks = attention_checks(h.context);
  std::vector<std::pair<std::string, AiSetupCheckState>> got;
  for (const auto& c : checks) got.emplace_back(c.key, c.state);
  using S = AiSetupCheckState;
  EXPECT_EQ(got, (std::vector<std::pair<std::string, S>>{{"attention:claude", S::Disabled},
                                                           {"attention:gemini", S::NotApplicable},
                                                           {"attention:codex", S::Ok},
                                                           {"attention:copilot", S::NotApplicable},
                                                           {"attention:opencode", S::NotApplicable},
                                                           {"mcp:opencode", S::NotApplicable}}));
}

TEST(AttentionChecks, AProjectScopePlacesEveryToolsFilesInItsFolderOfTheProject) {
  HooksHome h;  // no tool has a user folder but Claude Code
  const fs::path project = h.outside / "widgets";
  fs::create_directories(project);
  // With a project set, a tool needs no folder in the user's home: every line is Ok though only
  // .claude exists there.
  h.context.project = ProjectScope{project};
  using S = AiSetupCheckState;
  for (const auto& c : attention_checks(h.context)) EXPECT_EQ(c.state, S::Ok) << c.key << ": " << c.detail.value_or("");
  // Each tool's own folder of the project, so Claude Code's and Gemini CLI's settings stay apart.
  EXPECT_EQ(commands_of(*json::parse(h.slurp(project / ".claude/settings.json")), "Stop").size(), 1u);
  EXPECT_EQ(commands_of(*json::parse(h.slurp(project / ".gemini/settings.json")), "AfterAgent").size(), 1u);
  EXPECT_TRUE(fs::exists(project / ".github/hooks/wendro.json"));
  EXPECT_TRUE(fs::exists(project / ".opencode/plugins/wendro.js"));
  const auto inode = SetupHome::inode(project / ".claude/settings.json");
  attention_checks(h.context);
  EXPECT_EQ(SetupHome::inode(project / ".claude/settings.json"), inode);  // a second pass writes nothing
  EXPECT_FALSE(fs::exists(h.settings));  // the user's own file is not the project's

  // Without a folder on this node nothing can be placed; opencode says so on one line.
  h.context.project = ProjectScope{};
  std::vector<std::pair<std::string, S>> got;
  for (const auto& c : attention_checks(h.context)) got.emplace_back(c.key, c.state);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, S>>{{"attention:claude", S::NotApplicable},
                                                           {"attention:gemini", S::NotApplicable},
                                                           {"attention:codex", S::NotApplicable},
                                                           {"attention:copilot", S::NotApplicable},
                                                           {"attention:opencode", S::NotApplicable}}));
}

TEST(AttentionChecks, TheFilesTheDaemonOwnsAreWrittenOnceAndRemovedButNeverSomeoneElses) {
  HooksHome h;
  const fs::path copilot = h.home / ".copilot" / "hooks" / "wendro.json";
  const fs::path plugin = h.home / ".config" / "opencode" / "plugins" / "wendro.js";
  // Only the tools' own folders are made; the hooks and plugins folders below them are left to the
  // pass.
  fs::create_directories(h.home / ".copilot");
  fs::create_directories(h.home / ".config" / "opencode");
  // The path holds one backslash. In the script it must appear as two, or JavaScript would read it
  // as the start of an escape.
  h.context.client_program = "/opt/a\\b/wendro";
  auto checks = attention_checks(h.context);
  // The positions follow the order of the keys: 3 is copilot, 4 is opencode and 5 is mcp:opencode.
  EXPECT_EQ(checks[3].state, AiSetupCheckState::Ok) << checks[3].detail.value_or("");
  EXPECT_EQ(checks[4].detail, "plugin " + plugin.string());
  EXPECT_EQ(checks[5].detail, "registered by " + plugin.string());
  const json::Value hooks = *json::parse(h.slurp(copilot));
  EXPECT_EQ(hooks.find("version")->as_unsigned(), 1u);
  EXPECT_EQ(hooks.find("hooks")->find("notification")->as_array().size(), 2u);
  EXPECT_NE(h.slurp(plugin).find(R"(const CLI = "/opt/a\\b/wendro";)"), std::string::npos);
  const ino_t copilot_inode = h.inode(copilot), plugin_inode = h.inode(plugin);
  attention_checks(h.context);
  EXPECT_EQ(h.inode(copilot), copilot_inode);
  EXPECT_EQ(h.inode(plugin), plugin_inode);

  // These files hold nothing of the user's, so switching off deletes them instead of emptying
  // them.
  h.context.enabled = false;
  attention_checks(h.context);
  EXPECT_FALSE(fs::exists(copilot));
  EXPECT_FALSE(fs::exists(plugin));

  // 16 bytes that almost carry the mark are the user's.
  h.context.enabled = true;
  h.put(copilot, R"({"hooks":{}})");
  h.put(plugin, "// wendro:manage");
  checks = attention_checks(h.context);
  EXPECT_EQ(checks[3].detail, copilot.string() + " exists and is not Wendro's; rename it so Wendro can write its hooks");
  EXPECT_EQ(checks[4].state, AiSetupCheckState::Error);
  // Both opencode lines rest on the one plugin file, so a foreign file there stops the
  // registration as well.
  EXPECT_EQ(checks[5].detail, plugin.string() + " exists and is not Wendro's; rename it so Wendro can write its plugin");
  EXPECT_EQ(h.slurp(plugin), "// wendro:manage");
  EXPECT_EQ(h.slurp(copilot), R"({"hooks":{}})");
}

TEST(AttentionChecks, AFileTheUserTookOverWhileTheSetUpIsSwitchedOffStays) {
  HooksHome h;
  const fs::path copilot = h.home / ".copilot" / "hooks" / "wendro.json";
  fs::create_directories(h.home / ".copilot");
  // This pass writes the file, so the next one starts from a file that is the daemon's and due for
  // removal.
  ASSERT_EQ(attention_checks(h.context)[3].state, AiSetupCheckState::Ok);
  h.context.enabled = false;
  bool edited = false;
  daemon::agent_config_files::testing::set_between_read_and_write_hook([&](const fs::path& path) {
    // The path is tested first, so calls for other files do not use up the single edit; exchange
    // returns the old flag while setting it.
    if (path == copilot && !std::exchange(edited, true)) h.put(path, R"({"mine":true})");
  });
  const auto checks = attention_checks(h.context);
  daemon::agent_config_files::testing::set_between_read_and_write_hook({});
  // The file is judged again just before it would be removed. By then it carries the user's text,
  // so it stays and is reported as foreign even though the set-up is off.
  EXPECT_EQ(checks[3].detail, copilot.string() + " exists and is not Wendro's; rename it so Wendro can write its hooks");
  EXPECT_EQ(h.slurp(copilot), R"({"mine":true})");
}

}  // namespace
}  // namespace wendro::knowledge
