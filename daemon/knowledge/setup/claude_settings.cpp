/*
 * Keeps the daemon's values in Claude Code's settings.json through two checks that edit the same
 * file. Each parses the current text, changes a copy and hands both to settings_text_if_changed,
 * so that unchanged settings need no write. They differ when the set-up is disabled: the approvals
 * check takes its entries out again, while the scrolling check returns before it touches the file.
 */
#include "daemon/knowledge/setup/claude_settings.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "daemon/knowledge/setup/tool_files.hpp"

namespace wendro::knowledge {

namespace {

// The allow entry covers the whole server, so a delete tool missing here gets no ask entry. A name
// taken off this list is also no longer removed from settings that already hold it.
constexpr std::array<std::string_view, 6> kDeleteTools{
    "wendro_factory_project_delete", "wendro_notes_delete",        "wendro_task_delete",
    "wendro_time_entry_delete",      "wendro_time_project_delete", "wendro_workspace_delete"};

std::vector<std::string> ask_entries() {
  std::vector<std::string> out;
  for (std::string_view tool : kDeleteTools) out.push_back(fmt::format("mcp__wendro__{}", tool));
  return out;
}

bool is_blank(const std::optional<std::string>& text) {
  return !text || text->find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

// Removing first and appending after makes repeated passes settle and drops duplicates: with
// "mcp__wendro" managed, ["mcp__wendro", "Bash"] becomes ["Bash", "mcp__wendro"] and then stays
// so.
std::expected<void, std::string> set_managed_list_entries(json::Value& permissions, std::string_view name,
                                                          std::span<const std::string> entries, bool present) {
  // Read before member_or_insert, which creates the list and would make it look as if the user had
  // it.
  const bool existed = find_member(permissions, name) != nullptr;
  json::Value& list = member_or_insert(permissions, name, json::Array{});
  if (!list.is_array()) return std::unexpected(fmt::format("permissions.{} is not a list", name));
  auto& items = list.as_array();
  const std::size_t before = items.size();
  std::erase_if(items, [&](const json::Value& v) {
    return v.is_string() && std::ranges::find(entries, v.as_string()) != entries.end();
  });
  if (present)
    for (const std::string& entry : entries) items.push_back(json::Value(entry));
  // An empty list goes when this call created it or when it held something before. One the user
  // wrote as [] has `existed` true and `before` 0, and stays.
  if (items.empty() && (!existed || before > 0)) erase_member(permissions, name);
  return {};
}

AiSetupCheck tool_approval_check(const SetupContext& context) {
  auto check = [](AiSetupCheckState state, std::optional<std::string> detail = std::nullopt) {
    return make_setup_check("approvals:claude", "Claude Code Wendro tool approvals", state, std::move(detail));
  };
  auto fail = [&](std::string detail) { return check(AiSetupCheckState::Error, std::move(detail)); };
  auto file = tool_file(context, "claude", "settings.json");
  if (!file) return check(AiSetupCheckState::NotApplicable);
  // No mode: an existing file keeps its own; the account still owns what is written.
  auto merged = merge_tool_file(context, *file, std::nullopt, [&](const std::optional<std::string>& text) -> MergeResult {
    // Nothing can be taken out of an absent or blank file, and going on would only risk making
    // one.
    if (is_blank(text) && !context.enabled) return std::nullopt;
    auto read = parse_settings(text);
    if (!read) return std::unexpected(std::move(read.error()));

    json::Value doc = *read;
    const json::Value* existing = find_member(doc, "permissions");
    if (existing && !existing->is_object()) return std::unexpected(std::string("permissions is not a JSON object"));
    // False just for a `permissions` the user wrote as {}, which is therefore kept when it ends up
    // empty again.
    const bool vanish_when_empty = !existing || !existing->as_object().empty();
    json::Value& permissions = member_or_insert(doc, "permissions", json::Object{});
    const json::Value* mode = find_member(permissions, "defaultMode");
    // In this mode the ask entries are taken out even while the set-up is enabled; the allow entry
    // stays.
    const bool bypass = mode && mode->is_string() && mode->as_string() == "bypassPermissions";
    const std::array<std::string, 1> allow{"mcp__wendro"};
    if (auto set = set_managed_list_entries(permissions, "allow", allow, context.enabled); !set)
      return std::unexpected(std::move(set.error()));
    if (auto set = set_managed_list_entries(permissions, "ask", ask_entries(), context.enabled && !bypass); !set)
      return std::unexpected(std::move(set.error()));
    if (vanish_when_empty && permissions.as_object().empty()) erase_member(doc, "permissions");
    return settings_text_if_changed(*read, std::move(doc));
  });
  if (!merged) return fail(std::move(merged.error()));
  // Looked at after the merge, because the same merge does the removal; a failed removal shows as
  // an error, not as Disabled.
  if (!context.enabled) return check(AiSetupCheckState::Disabled);
  return check(AiSetupCheckState::Ok, fmt::format("Wendro tools allowed, deletes still ask, in {}", file->path.string()));
}

AiSetupCheck scroll_check(const SetupContext& context) {
  auto check = [](AiSetupCheckState state, std::optional<std::string> detail = std::nullopt) {
    return make_setup_check("scroll:claude", "Claude Code smooth scrolling", state, std::move(detail));
  };
  auto fail = [&](std::string detail) { return check(AiSetupCheckState::Error, std::move(detail)); };
  if (!present_tool_dir(context, "claude")) return check(AiSetupCheckState::NotApplicable);
  if (!context.enabled) return check(AiSetupCheckState::Disabled);
  auto file = tool_file(context, "claude", "settings.json");
  if (!file) return check(AiSetupCheckState::NotApplicable);
  constexpr std::string_view kWheel = "wheelScrollAccelerationEnabled", kSpeed = "CLAUDE_CODE_SCROLL_SPEED";
  bool ours = false;
  auto merged = merge_tool_file(context, *file, 0600, [&](const std::optional<std::string>& text) -> MergeResult {
    auto read = parse_settings(text);
    if (!read) return std::unexpected(std::move(read.error()));
    json::Value doc = *read;
    // Adds the value when the member is missing and leaves one that is there, whatever its type.
    member_or_insert(doc, kWheel, json::Value(false));
    json::Value& env = member_or_insert(doc, "env", json::Object{});
    if (!env.is_object()) return std::unexpected(std::string("env is not a JSON object"));
    member_or_insert(env, kSpeed, json::Value("1"));
    // Both lookups come after the last insert, so no pointer is held while an object grows, and
    // both find a member because the inserts made sure of it.
    const json::Value* speed = env.find(kSpeed);
    const json::Value* wheel = doc.find(kWheel);
    // Compares values, not who wrote them: a user's own false and "1" count as ours, while a speed
    // of "3" or the number 1 gives the "kept" row.
    ours = wheel->is_bool() && !wheel->as_bool() && speed->is_string() && speed->as_string() == "1";
    return settings_text_if_changed(*read, std::move(doc));
  });
  if (!merged) return fail(std::move(merged.error()));
  const std::string path = file->path.string();
  if (ours) return check(AiSetupCheckState::Ok, fmt::format("wheel acceleration off, 1 line per report in {}", path));
  return check(AiSetupCheckState::Ok, fmt::format("your own {} / {} in {} kept", kWheel, kSpeed, path));
}

}  // namespace wendro::knowledge
