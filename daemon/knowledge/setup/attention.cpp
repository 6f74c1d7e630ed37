/*
 * Makes the waiting-status rows of the set-up and, on the way, writes or removes the files that
 * two of them report on. The Copilot and opencode checks share one path: no tool folder gives
 * NotApplicable, a disabled set-up removes the file, and otherwise the wanted text is built first
 * and then merged. The merge callback gets the file's current text and answers with an error to
 * refuse, none when it already matches, or the whole new text. Whether a file belongs to the
 * daemon is told from its content, so both the removal and the merge go through the same `foreign`
 * test.
 */
#include "daemon/knowledge/setup/attention.hpp"

#include <array>

#include <fmt/format.h>

#include "daemon/knowledge/setup/opencode_plugin.hpp"
#include "daemon/knowledge/setup/tool_files.hpp"
#include "daemon/knowledge/setup/waiting_hooks.hpp"
#include "util/json/writer.hpp"
#include "util/managed_scope/managed_scope.hpp"

namespace wendro::knowledge {

namespace {

// One row becomes one hook object in the Copilot file. Without a matcher the member is left out of
// the JSON rather than written as null.
struct CopilotHook {
  std::string_view event;
  std::optional<std::string_view> matcher;
  std::string_view args;
};

// Two events report waiting, each with its own reason, and the other three set the state back to
// idle. Existing files are compared whole with the text made from this table, so a changed row
// rewrites them on the next enabled pass.
constexpr std::array<CopilotHook, 5> kCopilotHooks{{
    {"notification", "permission_prompt", "--waiting --reason permission"},
    {"notification", "elicitation_dialog", "--waiting --reason question"},
    {"postToolUse", "ask_user", "--idle"},
    {"userPromptSubmitted", std::nullopt, "--idle"},
    {"agentStop", std::nullopt, "--idle"},
}};

// Writes nothing and does not look at `context.enabled`: with the tool's folder present the row is
// Ok even while the set-up is disabled.
AiSetupCheck codex_check(const SetupContext& context) {
  constexpr std::string_view key = "attention:codex", label = "Codex waiting status";
  if (!present_tool_dir(context, "codex")) return make_setup_check(key, label, AiSetupCheckState::NotApplicable);
  return make_setup_check(key, label, AiSetupCheckState::Ok, "built in: Codex 0.166 and later report it themselves");
}

AiSetupCheck copilot_check(const SetupContext& context) {
  auto check = [](AiSetupCheckState state, std::optional<std::string> detail = std::nullopt) {
    return make_setup_check("attention:copilot", "GitHub Copilot CLI waiting status", state, std::move(detail));
  };
  auto fail = [&](std::string detail) { return check(AiSetupCheckState::Error, std::move(detail)); };
  auto file = tool_file(context, "copilot", "hooks/wendro.json");
  if (!file) return check(AiSetupCheckState::NotApplicable);
  // The reason to leave a file alone, or none when it is absent or holds the mark anywhere in its
  // text.
  auto foreign = [&](const std::optional<std::string>& current) -> std::optional<std::string> {
    if (!current || current->find(kNotifyStateMark) != std::string::npos) return std::nullopt;
    return fmt::format("{} exists and is not Wendro's; rename it so Wendro can write its hooks", file->path.string());
  };
  if (!context.enabled) {
    if (auto removed = remove_tool_file(context, *file, foreign); !removed) return fail(std::move(removed.error()));
    return check(AiSetupCheckState::Disabled);
  }
  // Built before the merge, so a client path that is refused ends in an error row with the file
  // untouched.
  auto wanted = copilot_hooks_text(context.client_program);
  if (!wanted) return fail(std::move(wanted.error()));
  auto merged = merge_tool_file(context, *file, 0600, [&](const std::optional<std::string>& current) -> MergeResult {
    if (auto refused = foreign(current)) return std::unexpected(std::move(*refused));
    if (current == *wanted) return std::nullopt;
    return *wanted;
  });
  if (!merged) return fail(std::move(merged.error()));
  return check(AiSetupCheckState::Ok, fmt::format("hooks in {}", file->path.string()));
}

// Appends its rows itself because one plugin file stands for two of them: both get the same state,
// and a failure puts the same detail in both.
void opencode_checks(const SetupContext& context, std::vector<AiSetupCheck>& out) {
  constexpr std::string_view attention_key = "attention:opencode", attention_label = "opencode waiting status";
  constexpr std::string_view mcp_key = "mcp:opencode", mcp_label = "opencode MCP server";
  auto both = [&](AiSetupCheckState state, std::optional<std::string> attention_detail,
                  std::optional<std::string> mcp_detail) {
    out.push_back(make_setup_check(attention_key, attention_label, state, std::move(attention_detail)));
    out.push_back(make_setup_check(mcp_key, mcp_label, state, std::move(mcp_detail)));
  };
  auto fail = [&](const std::string& detail) { both(AiSetupCheckState::Error, detail, detail); };
  if (!present_tool_dir(context, "opencode")) {
    // Not present; a project scope without a folder has no place for the plugin: one line only.
    if (context.project) return out.push_back(make_setup_check(attention_key, attention_label, AiSetupCheckState::NotApplicable));
    return both(AiSetupCheckState::NotApplicable, std::nullopt, std::nullopt);
  }
  auto file = tool_file(context, "opencode", "plugins/wendro.js");
  if (!file) return both(AiSetupCheckState::NotApplicable, std::nullopt, std::nullopt);
  auto foreign = [&](const std::optional<std::string>& current) -> std::optional<std::string> {
    if (!current || is_managed_plugin_text(*current)) return std::nullopt;
    return fmt::format("{} exists and is not Wendro's; rename it so Wendro can write its plugin", file->path.string());
  };
  if (!context.enabled) {
    if (auto removed = remove_tool_file(context, *file, foreign); !removed) return fail(removed.error());
    return both(AiSetupCheckState::Disabled, std::nullopt, std::nullopt);
  }
  const std::string wanted = opencode_plugin_text(context.client_program);
  auto merged = merge_tool_file(context, *file, 0644, [&](const std::optional<std::string>& current) -> MergeResult {
    if (auto refused = foreign(current)) return std::unexpected(std::move(*refused));
    if (current == wanted) return std::nullopt;
    return wanted;
  });
  if (!merged) return fail(merged.error());
  both(AiSetupCheckState::Ok, fmt::format("plugin {}", file->path.string()),
       fmt::format("registered by {}", file->path.string()));
}

}  // namespace

// The first command that is refused ends the whole build with its error, so no text with part of
// the hooks comes out.
std::expected<std::string, std::string> copilot_hooks_text(std::string_view client_program) {
  json::Value hooks = json::Object{};
  for (const CopilotHook& hook : kCopilotHooks) {
    auto command = notify_state_command(client_program, hook.args);
    if (!command) return std::unexpected(std::move(command.error()));
    json::Object entry{{"command", json::Value(std::move(*command))},
                       {"timeoutSec", json::Value(std::uint64_t{10})},
                       {"type", json::Value("command")}};
    if (hook.matcher) entry.push_back({"matcher", json::Value(*hook.matcher)});
    // The array is made at an event's first hook and later ones join it: the two notification rows
    // share one array, so five rows give four events.
    member_or_insert(hooks, hook.event, json::Array{}).as_array().push_back(std::move(entry));
  }
  json::Value doc = json::Object{{"hooks", std::move(hooks)}, {"version", json::Value(std::uint64_t{1})}};
  // The result is compared with the file byte for byte, so the same client path has to give the
  // same text on every pass.
  json::normalise(doc);
  return json::to_pretty(doc) + "\n";
}

// A tool that fails gives an error row of its own and does not stop the tools after it.
std::vector<AiSetupCheck> attention_checks(const SetupContext& context) {
  std::vector<AiSetupCheck> out;
  for (const HookTool& row : hook_tools()) out.push_back(settings_hook_check(context, row));
  out.push_back(codex_check(context));
  out.push_back(copilot_check(context));
  opencode_checks(context, out);
  return out;
}

}  // namespace wendro::knowledge
