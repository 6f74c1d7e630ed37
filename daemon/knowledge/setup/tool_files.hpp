#pragma once
// The shared rules of the set-up checks for finding, reading and writing a coding tool's own
// files: a tool counts only when its user folder exists, a file is read and written inside its
// scope root (the home folder, or the tool's folder outside it) beneath a handle of it, and a
// JSON settings file is compared as a document and written back only when it changed.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/agent_config_files/config_text.hpp"
#include "daemon/knowledge/setup/setup_context.hpp"
#include "util/json/value.hpp"

namespace wendro::knowledge {

using daemon::agent_config_files::MergeResult;

struct ToolFile {
  std::filesystem::path path;
  std::filesystem::path root;  // reads, writes and removals stay below it
};

// The tool's user folder when it resolves and is an existing folder, whatever the scope.
std::optional<std::filesystem::path> user_tool_dir(const SetupContext& context, std::string_view tool);
// The folder the tool's files lie in for the context's scope: its user folder (user_tool_dir),
// or in a project scope the project's folder for every tool (none without one).
std::optional<std::filesystem::path> present_tool_dir(const SetupContext& context, std::string_view tool);

// `relative` ("/"-separated) inside the tool's folder for the scope: in a project scope the
// tool's own folder of the project (the top of its project skills folder, such as ".claude"),
// rooted at the project folder; else rooted at the home folder when the tool's user folder lies inside it, else at that
// folder; none when the tool is not present.
std::optional<ToolFile> tool_file(const SetupContext& context, std::string_view tool, std::string_view relative);

// The file's text, none when it does not exist; "cannot read <path>: <cause>" or the scope's refusal.
std::expected<std::optional<std::string>, std::string> read_tool_file(const SetupContext& context, const ToolFile& file);

// Absent or blank text is an empty object; else "cannot parse: ..." or "settings file is not a
// JSON object". The document comes back with every object sorted by key.
std::expected<json::Value, std::string> parse_settings(const std::optional<std::string>& text);

// Reads the file, merges and writes it only while it still holds what was read (else reads and
// merges again: an edit its user made in between is kept); `merge` as for
// agent_config_files::merge_into_config_file. True when the file was written.
std::expected<bool, std::string> merge_tool_file(const SetupContext& context, const ToolFile& file, std::optional<mode_t> mode,
                                                 const daemon::agent_config_files::MergeStep& merge);

// Removes the file unless `refusal` finds a reason to keep it (its text comes back as the
// error), and only while the file still holds what was read; one changed in between is read and
// judged again (kMergeTries reads, then "<path> kept changing ..."). A missing file is fine.
std::expected<void, std::string> remove_tool_file(
    const SetupContext& context, const ToolFile& file,
    const std::function<std::optional<std::string>(const std::string& current)>& refusal);

// The text of `edited` (two-space indentation, sorted keys, one final line feed), none when it
// equals `read`.
std::optional<std::string> settings_text_if_changed(const json::Value& read, json::Value edited);

// Members of a JSON object by key.
json::Value* find_member(json::Value& object, std::string_view key);
// The member, inserted with `initial` when absent.
json::Value& member_or_insert(json::Value& object, std::string_view key, json::Value initial);
void erase_member(json::Value& object, std::string_view key);

}  // namespace wendro::knowledge
