/*
 * Resolves a tool name and a set-up scope to a path and the root that bounds access to it, then
 * reads, merges or removes that file. A caller gets a ToolFile from tool_file and passes it on to
 * merge_tool_file or remove_tool_file. Inside a merge step, parse_settings gives the document, the
 * member helpers edit a copy, and settings_text_if_changed decides whether there is anything to
 * write.
 */
#include "daemon/knowledge/setup/tool_files.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "daemon/agent_config_files/config_text.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/managed_scope/managed_scope.hpp"
#include "util/managed_scope/replace_if_unchanged.hpp"
#include "util/text/unicode.hpp"

namespace wendro::knowledge {

namespace fs = std::filesystem;

namespace {

// Component by component, so "/home/ab" does not count as inside "/home/a".
bool lies_inside(const fs::path& path, const fs::path& folder) {
  // The four-iterator form stops at the end of the shorter path, so a path with fewer components
  // than the folder gives false without an overrun. Equal paths count as inside.
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

}  // namespace

std::optional<fs::path> present_tool_dir(const SetupContext& context, std::string_view tool) {
  if (context.project) {
    // In a project scope only the tool's name is checked; whether the project folder exists is not
    // tested here.
    if (!agent_tool_by_name(tool)) return std::nullopt;
    return context.project->folder;
  }
  return user_tool_dir(context, tool);
}

std::optional<fs::path> user_tool_dir(const SetupContext& context, std::string_view tool) {
  const CodingToolRow* row = agent_tool_by_name(tool);
  if (!row) return std::nullopt;
  auto dir = agent_config_dir(context.target, *row);
  std::error_code ec;
  // With the error code a failed look-up gives false and does not throw, so a folder that cannot
  // be examined counts as absent.
  if (!dir || !fs::is_directory(*dir, ec)) return std::nullopt;
  return dir;
}

std::optional<ToolFile> tool_file(const SetupContext& context, std::string_view tool, std::string_view relative) {
  auto dir = present_tool_dir(context, tool);
  if (!dir) return std::nullopt;
  if (context.project) {
    // Each tool's own folder of the project (".claude", ".gemini", ...): Claude Code and Gemini
    // CLI both name a "settings.json", which one shared file would make them take from each other.
    fs::path folder = *dir;
    // Only the first component is taken: ".claude/skills" gives ".claude". A tool with no project
    // skills folder has its files directly in the project folder.
    if (const CodingToolRow* row = agent_tool_by_name(tool); row && row->project_skills)
      folder /= fs::path(std::string(*row->project_skills)).begin()->string();
    return ToolFile{scope::join_slash_path(folder, relative), *dir};
  }
  // Both paths are normalised because lies_inside compares components as written, and a "." or
  // ".." would upset the match.
  const fs::path home = context.target.home.lexically_normal();
  return ToolFile{scope::join_slash_path(*dir, relative), lies_inside(dir->lexically_normal(), home) ? home : *dir};
}

std::expected<std::optional<std::string>, std::string> read_tool_file(const SetupContext& context, const ToolFile& file) {
  return daemon::agent_config_files::read_optional_text(file.root, file.path, context.target.owner);
}

std::expected<json::Value, std::string> parse_settings(const std::optional<std::string>& text) {
  json::Value doc = json::Object{};
  if (text && !text::trim_unicode_space(*text).empty()) {
    auto parsed = json::Parser(*text).parse_document();
    if (!parsed) return std::unexpected("cannot parse: " + json::describe(*text, parsed.error()));
    doc = std::move(*parsed);
  }
  if (!doc.is_object()) return std::unexpected(std::string("settings file is not a JSON object"));
  // settings_text_if_changed normalises the edited copy before comparing, so this side must be
  // normalised too, or mere key order would count as a change.
  json::normalise(doc);
  return doc;
}

std::expected<bool, std::string> merge_tool_file(const SetupContext& context, const ToolFile& file, std::optional<mode_t> mode,
                                                 const daemon::agent_config_files::MergeStep& merge) {
  return daemon::agent_config_files::merge_into_config_file(
      {.scope = file.root, .path = file.path, .owner = context.target.owner, .mode = mode}, merge);
}

std::expected<void, std::string> remove_tool_file(
    const SetupContext& context, const ToolFile& file,
    const std::function<std::optional<std::string>(const std::string& current)>& refusal) {
  for (int attempt = 0; attempt < daemon::agent_config_files::kMergeTries; ++attempt) {
    auto current = read_tool_file(context, file);
    if (!current) return std::unexpected(std::move(current.error()));
    if (!*current) return {};
    // Judged on every attempt, because text that was fine to remove a moment ago may have been
    // edited since.
    if (auto refused = refusal(**current)) return std::unexpected(std::move(*refused));
    daemon::agent_config_files::testing::between_read_and_write(file.path);
    auto removed = scope::remove_if_unchanged_in_managed_scope(file.root, file.path, **current);
    if (!removed) return std::unexpected(std::move(removed.error()));
    if (*removed == scope::ReplaceOutcome::Replaced) return {};
  }
  return std::unexpected(fmt::format("{} kept changing while Wendro removed it; it was left as it is", file.path.string()));
}

std::optional<std::string> settings_text_if_changed(const json::Value& read, json::Value edited) {
  json::normalise(edited);
  // Documents are compared, not texts, so a file that differs only in spacing or key order is not
  // rewritten.
  if (edited == read) return std::nullopt;
  return json::to_pretty(edited) + "\n";
}

// The value must already be an object. The pointer leads into its member list, so do not keep it
// across an insertion or removal.
json::Value* find_member(json::Value& object, std::string_view key) {
  for (json::Member& m : object.as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}

// A member already there is returned whatever its type and `initial` is dropped, so the caller
// still has to check the type.
json::Value& member_or_insert(json::Value& object, std::string_view key, json::Value initial) {
  if (json::Value* found = find_member(object, key)) return *found;
  object.as_object().push_back({std::string(key), std::move(initial)});
  return object.as_object().back().value;
}

void erase_member(json::Value& object, std::string_view key) {
  std::erase_if(object.as_object(), [&](const json::Member& m) { return m.key == key; });
}

}  // namespace wendro::knowledge
