/*
 * Brings the daemon's hooks in a tool's settings.json in line with whether AI set-up is on.
 * settings_hook_check runs a merge step that parses the file, strips the hooks carrying
 * kNotifyStateMark and, when set-up is on, appends one group for each HookSpec in the tool's
 * table. Because stripping comes before appending, a repeated run rebuilds the same document and
 * finds no change, while a new program path or table entry replaces the old hooks.
 */
#include "daemon/knowledge/setup/waiting_hooks.hpp"

#include <array>

#include <fmt/format.h>

#include "daemon/knowledge/setup/tool_files.hpp"

namespace wendro::knowledge {

namespace {

// One event may have several rows, and each becomes a group of its own: PreToolUse gets one for
// AskUserQuestion and one for Agent|Task|SendMessage. The AskUserQuestion rows form a pair, where
// PreToolUse reports waiting and PostToolUse reports idle again.
constexpr std::array<HookSpec, 13> kClaudeHooks{{
    {"Notification", "permission_prompt|elicitation_dialog", "--waiting"},
    {"PreToolUse", "AskUserQuestion", "--waiting --reason question"},
    {"PostToolUse", "AskUserQuestion", "--idle"},
    {"UserPromptSubmit", std::nullopt, "--idle"},
    {"Stop", std::nullopt, "--idle"},
    {"StopFailure", "server_error|overloaded", "--failed"},
    {"PreToolUse", "Agent|Task|SendMessage", "--subagent"},
    {"PostToolUse", "Agent|Task", "--subagent"},
    {"PostToolUseFailure", "Agent|Task", "--subagent"},
    {"SubagentStart", std::nullopt, "--subagent"},
    {"SubagentStop", std::nullopt, "--subagent"},
    {"TeammateIdle", std::nullopt, "--subagent"},
    {"SessionEnd", std::nullopt, "--subagent"},
}};

constexpr std::array<HookSpec, 5> kGeminiHooks{{
    {"Notification", "ToolPermission", "--waiting --reason permission"},
    {"BeforeTool", "ask_user", "--waiting --reason question"},
    {"AfterTool", "ask_user", "--idle"},
    {"BeforeAgent", std::nullopt, "--idle"},
    {"AfterAgent", std::nullopt, "--idle"},
}};

// The first field is the name tool_file looks up. The spans point at the arrays above, whose
// static storage keeps them valid for the whole run.
constexpr std::array<HookTool, 2> kHookTools{{
    {"claude", "attention:claude", "Claude Code waiting status", kClaudeHooks},
    {"gemini", "attention:gemini", "Gemini CLI waiting status", kGeminiHooks},
}};

bool is_daemon_hook(const json::Value& hook) {
  if (!hook.is_object()) return false;
  const json::Value* command = hook.find("command");
  // Searching for the mark, not comparing the whole command, also finds hooks written with another
  // program path or other arguments.
  return command && command->is_string() && command->as_string().find(kNotifyStateMark) != std::string::npos;
}

// Takes the daemon's hooks out of every event's groups; a group left with no hook by that goes,
// and so does an event left with no group. Anything of another shape stays as it is.
void remove_daemon_hooks(json::Value& hooks) {
  auto& events = hooks.as_object();
  for (auto it = events.begin(); it != events.end();) {
    if (!it->value.is_array()) {
      ++it;
      continue;
    }
    auto& groups = it->value.as_array();
    // Remembered so that an event the user left as an empty list is kept; only a list emptied here
    // is dropped.
    const bool had_groups = !groups.empty();
    std::erase_if(groups, [](json::Value& group) {
      if (!group.is_object()) return false;
      json::Value* inner = find_member(group, "hooks");
      if (!inner || !inner->is_array()) return false;
      auto& list = inner->as_array();
      const std::size_t before = list.size();
      std::erase_if(list, is_daemon_hook);
      // A group with a user's hook beside the daemon's keeps the user's hook and stays. One that
      // held no hooks from the start stays as well.
      return list.empty() && before > 0;
    });
    if (had_groups && groups.empty())
      it = events.erase(it);
    else
      ++it;
  }
}

json::Value daemon_group(const HookSpec& spec, std::string command) {
  json::Object group{{"hooks", json::Array{json::Object{{"command", json::Value(std::move(command))},
                                                          {"type", json::Value("command")}}}}};
  // Without a matcher the key is left out altogether, not written as null.
  if (spec.matcher) group.push_back({"matcher", json::Value(*spec.matcher)});
  return group;
}

// Appends the row's groups; the error names what is in the way.
std::expected<void, std::string> add_daemon_hooks(json::Value& hooks, const HookTool& row, std::string_view program) {
  for (const HookSpec& spec : row.hooks) {
    auto command = notify_state_command(program, spec.args);
    if (!command) return std::unexpected(std::move(command.error()));
    json::Value& groups = member_or_insert(hooks, spec.event, json::Array{});
    // remove_daemon_hooks passes over an event that is not a list, so with set-up on the wrong
    // shape is reported here.
    if (!groups.is_array()) return std::unexpected(fmt::format("hooks.{} is not a list", spec.event));
    groups.as_array().push_back(daemon_group(spec, std::move(*command)));
  }
  return {};
}

}  // namespace

std::span<const HookTool> hook_tools() { return kHookTools; }

std::expected<std::string, std::string> notify_state_command(std::string_view client_program, std::string_view args) {
  if (client_program.find_first_of("\r\n") != std::string_view::npos)
    return std::unexpected(std::string("the client program's path holds a line break; no hook can run it"));
  std::string quoted = "'";
  for (char c : client_program) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += "'";
  // The arguments stay unquoted so that the shell splits "--waiting --reason question" into three
  // words. A program at /opt/it's/wendro is written as '/opt/it'\''s/wendro'.
  return fmt::format("{} {} {}", quoted, kNotifyStateMark, args);
}

AiSetupCheck settings_hook_check(const SetupContext& context, const HookTool& row) {
  auto check = [&](AiSetupCheckState state, std::optional<std::string> detail = std::nullopt) {
    return make_setup_check(row.key, row.label, state, std::move(detail));
  };
  auto fail = [&](std::string detail) { return check(AiSetupCheckState::Error, std::move(detail)); };
  auto file = tool_file(context, row.tool, "settings.json");
  if (!file) return check(AiSetupCheckState::NotApplicable);
  // The step may run again on newer text if the file changes in between, so it works from `text`
  // alone and keeps nothing from an earlier run.
  auto merged = merge_tool_file(context, *file, 0600, [&](const std::optional<std::string>& text) -> MergeResult {
    auto read = parse_settings(text);
    if (!read) return std::unexpected(std::move(read.error()));
    const bool blank = !text || text->find_first_not_of(" \t\r\n") == std::string::npos;
    if (blank && !context.enabled) return std::nullopt;

    // Edits go into a copy: *read is needed unchanged for the comparison at the end, and a failure
    // halfway through adding hooks leaves only the copy half edited.
    json::Value doc = *read;
    if (json::Value* hooks = find_member(doc, "hooks")) {
      if (!hooks->is_object()) return std::unexpected(std::string("hooks is not a JSON object"));
      const bool had_events = !hooks->as_object().empty();
      remove_daemon_hooks(*hooks);
      // With set-up on, the object is about to be filled again. With it off, it goes only if the
      // removal emptied it, so a user's own empty "hooks" stays.
      if (!context.enabled && had_events && hooks->as_object().empty()) erase_member(doc, "hooks");
    }
    if (context.enabled) {
      json::Value& hooks = member_or_insert(doc, "hooks", json::Object{});
      if (auto added = add_daemon_hooks(hooks, row, context.client_program); !added) return std::unexpected(std::move(added.error()));
    }
    return settings_text_if_changed(*read, std::move(doc));
  });
  if (!merged) return fail(std::move(merged.error()));
  // The merge has already run by now, so Disabled is reported only after the step that takes the
  // daemon's hooks out has succeeded.
  if (!context.enabled) return check(AiSetupCheckState::Disabled);
  return check(AiSetupCheckState::Ok, fmt::format("hooks in {}", file->path.string()));
}

}  // namespace wendro::knowledge
