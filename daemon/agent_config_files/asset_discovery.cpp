/*
 * Finds skills, agent definitions and commands that already exist in the folders of the known
 * coding tools and returns them in a common form. For each tool, discover_agent_assets takes the
 * places from tool_locations and sends each to discover_skills or discover_single_files, which
 * append to one shared list. File texts go through text_file, which adds a version with variable
 * references where paths were recognised. The shared list is also what the overall limit is
 * measured against, so tools and locations earlier in the order are served first.
 */
#include "daemon/agent_config_files/assets.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/agent_config_files/templates.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/agent_config/asset_file_forms.hpp"
#include "util/base64.hpp"
#include "util/managed_scope/managed_scope.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent_config_files {

namespace fs = std::filesystem;

namespace {

// This limit covers the whole result, over all tools and locations. The other two apply to one
// skill's file count and to one binary file's size before base64 encoding.
constexpr std::size_t kMaxDiscoveredAssets = 1000;
constexpr std::size_t kMaxSkillFiles = 200;
constexpr std::size_t kMaxBinaryBytes = 1'048'576;

const Log& config_log() {
  static const Log l("wendro_daemon::agent_config");
  return l;
}

// The legacy flag travels into the asset found and also changes how single files are read: an old
// place is searched for ".md" files whatever format the tool uses now.
struct Location {
  AgentAssetKind kind;
  ScopedToolPath where;
  bool legacy = false;
};

// The tool's folders for each kind in the scope, then its older places.
std::vector<Location> tool_locations(const AgentFileEnv& env, const CodingToolRow& tool) {
  std::vector<Location> out;
  const bool project = env.project_scope;
  const std::pair<AgentAssetKind, std::optional<std::string_view>> kinds[] = {
      {AgentAssetKind::Skill, project ? tool.project_skills : tool.user_skills},
      {AgentAssetKind::Agent, project ? tool.project_agents : tool.user_agents},
      {AgentAssetKind::Command, project ? tool.project_commands : tool.user_commands}};
  // A tool without a folder for a kind, or one whose path cannot be worked out, simply adds no
  // location.
  for (const auto& [kind, folder] : kinds)
    if (folder)
      if (auto where = tool_scope_path(env, tool, *folder)) out.push_back({kind, std::move(*where), false});
  for (const auto& legacy : tool.legacy)
    if ((legacy.level == ToolLevel::Project) == project)
      if (auto where = tool_scope_path(env, tool, legacy.path)) out.push_back({legacy.kind, std::move(*where), true});
  return out;
}

bool is_hidden(const fs::path& p) { return p.filename().string().starts_with("."); }

// A file's text when it is one (within the text limit and UTF-8), read without following links
// out of the managed root.
std::optional<std::string> read_text(const ScopedToolPath& root, const fs::path& path) {
  auto read = scope::read_in_managed_scope(root.root, path, scope::kTextFileCap);
  // Not found, failed, too long and not UTF-8 all give nullopt, so callers cannot tell them apart.
  // discover_skills then tries the file as binary, while discover_single_files leaves it out.
  if (!read || !*read || (*read)->bytes.size() > scope::kTextFileCap || !text::is_valid_utf8((*read)->bytes)) return std::nullopt;
  return std::move((*read)->bytes);
}

// The order matters when two variables hold the same path: templatise_paths uses the name that
// comes first, so the context's own variables win over home and provider_home.
std::vector<std::pair<std::string, std::string>> path_vars(const AgentFileEnv& env, const CodingToolRow& tool) {
  std::vector<std::pair<std::string, std::string>> vars(env.context.vars.begin(), env.context.vars.end());
  vars.emplace_back("home", env.context.home);
  if (auto folder = tool_user_dir(env, tool)) vars.emplace_back("provider_home", folder->string());
  return vars;
}

DiscoveredAssetFile text_file(std::string path, std::string content, const std::vector<std::pair<std::string, std::string>>& vars) {
  DiscoveredAssetFile file{.path = std::move(path), .content = std::move(content)};
  auto templated = templatise_paths(*file.content, vars);
  // The templated form is set only when a path was replaced, so its absence means the content has
  // nothing to exchange.
  if (templated != *file.content) file.templated = std::move(templated);
  return file;
}

// Agent definitions (directly in the folder) or commands (through subfolders): (name, file).
std::vector<std::pair<std::string, fs::path>> single_files(const fs::path& folder, std::string_view suffix, bool recursive) {
  std::vector<std::pair<std::string, fs::path>> found;
  // A folder that cannot be opened sets this code and gives an empty list, not an exception. The
  // file type checks use a code of their own, so one odd entry does not disturb the loop.
  std::error_code ec;
  auto consider = [&](const fs::directory_entry& entry, const fs::path& relative) {
    std::error_code type_ec;
    // A link has to be asked for separately, because is_regular_file follows it and would accept a
    // link to a file.
    if (!entry.is_regular_file(type_ec) || entry.is_symlink(type_ec)) return;
    const auto name = relative.generic_string();
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return;
    // The name is the path below the folder without the suffix, so "git/commit.md" becomes
    // "git/commit". The entry keeps the full path for reading.
    found.emplace_back(name.substr(0, name.size() - suffix.size()), entry.path());
  };
  if (recursive) {
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (is_hidden(it->path())) {
        // Without this a hidden folder would be passed over itself but its contents would still be
        // visited.
        if (it->is_directory(ec)) it.disable_recursion_pending();
        continue;
      }
      consider(*it, it->path().lexically_relative(folder));
    }
  } else {
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (!is_hidden(it->path())) consider(*it, it->path().filename());
  }
  // Directory iteration has no fixed order. Sorting makes the result repeatable and decides which
  // entries remain when the overall limit cuts in.
  std::sort(found.begin(), found.end());
  return found;
}

DiscoveredAgentAsset found_asset(AgentAssetKind kind, std::string name, const CodingToolRow& tool, const fs::path& path,
                                 bool legacy) {
  return {.kind = kind, .name = std::move(name), .provider = std::string(tool.key), .provider_label = std::string(tool.label),
          .abs_path = path.string(), .files = {}, .legacy = legacy, .symlink_target = scope::symlink_target_text(path)};
}

void discover_skills(const AgentFileEnv& env, const CodingToolRow& tool, const Location& at, std::vector<DiscoveredAgentAsset>& out) {
  std::error_code ec;
  std::vector<fs::path> skills;
  // is_directory follows links, so a skill folder that is a link is found as well; found_asset
  // records the link's target for it.
  for (auto it = fs::directory_iterator(at.where.path, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (!is_hidden(it->path()) && it->is_directory(ec)) skills.push_back(it->path());
  std::sort(skills.begin(), skills.end());
  for (const auto& folder : skills) {
    if (out.size() >= kMaxDiscoveredAssets) return;
    auto asset = found_asset(AgentAssetKind::Skill, folder.filename().string(), tool, folder, at.legacy);
    auto vars = path_vars(env, tool);
    // Set per skill, and longer than the tool's folder, so paths into the skill itself become
    // skill_dir and not a longer reference built on provider_home.
    vars.emplace_back("skill_dir", folder.string());
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      // Hidden files inside a skill are included; only the skill folders themselves are filtered
      // by name.
      if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    // Cut after sorting, so a skill with 250 files always keeps the same first 200 by path.
    if (files.size() > kMaxSkillFiles) files.resize(kMaxSkillFiles);
    for (const auto& path : files) {
      const auto relative = path.lexically_relative(folder).generic_string();
      if (auto content = read_text(at.where, path)) {
        asset.files.push_back(text_file(relative, std::move(*content), vars));
        continue;
      }
      // Anything read_text turned down arrives here, including text beyond the text limit. If the
      // second read gives bytes within kMaxBinaryBytes they are stored as base64; otherwise the
      // file is listed without content and with too_large set.
      DiscoveredAssetFile file{.path = relative, .binary = true};
      auto read = scope::read_in_managed_scope(at.where.root, path, kMaxBinaryBytes);
      if (read && *read && (*read)->bytes.size() <= kMaxBinaryBytes) file.content = base64::encode(std::string_view((*read)->bytes));
      else file.too_large = true;
      asset.files.push_back(std::move(file));
    }
    out.push_back(std::move(asset));
  }
}

void discover_single_files(const AgentFileEnv& env, const CodingToolRow& tool, const Location& at,
                           std::vector<DiscoveredAgentAsset>& out) {
  const bool agent = at.kind == AgentAssetKind::Agent;
  // TOML applies only to commands in a tool's present folder. The same flag picks the suffix and
  // tells the converter how to read the text.
  const bool toml = !agent && !at.legacy && tool.command_format == CommandFileFormat::Toml;
  std::string suffix = ".md";
  if (!at.legacy) suffix = agent ? std::string(tool.agent_suffix) : (toml ? ".toml" : ".md");
  const auto vars = path_vars(env, tool);
  // Commands are searched through subfolders, agents only directly in the folder.
  for (auto& [name, path] : single_files(at.where.path, suffix, !agent)) {
    if (out.size() >= kMaxDiscoveredAssets) return;
    auto text = read_text(at.where, path);
    std::optional<std::string> stored;
    if (text && agent) {
      // An agent file that gives no stored text is left out without a log line, whereas an
      // unreadable command is logged with its path.
      stored = agent_file_from_tool(*text, tool.agent_format != AgentFileFormat::Standard, name);
    } else if (text) {
      auto markdown = gemini_command_to_markdown(*text, toml);
      if (markdown) stored = std::move(*markdown);
      else
        config_log().warn("skipping unreadable command", {kv("message", std::string("skipping unreadable command")),
                                                          kv("path", path.string()), kv("error", markdown.error().to_string())});
    } else if (!agent) {
      config_log().warn("skipping unreadable command", {kv("message", std::string("skipping unreadable command")),
                                                        kv("path", path.string()), kv("error", std::string("not a readable text file"))});
    }
    if (!stored) continue;
    auto asset = found_asset(at.kind, name, tool, path, at.legacy);
    // The stored name ends in ".md" whatever the suffix on disk, since the content has been turned
    // into the common form by now.
    asset.files.push_back(text_file(name + ".md", std::move(*stored), vars));
    out.push_back(std::move(asset));
  }
}

}  // namespace

std::vector<DiscoveredAgentAsset> discover_agent_assets(const AgentFileEnv& env) {
  std::vector<DiscoveredAgentAsset> out;
  for (const auto& tool : coding_tools()) {
    if (!env.project_scope) {
      std::error_code ec;
      auto folder = tool_user_dir(env, tool);
      // For a user, a tool whose own folder does not exist is passed over before its locations are
      // looked at. A project has no such folder to test, so only the single locations are checked.
      if (!folder || !fs::is_directory(*folder, ec)) continue;
    }
    for (const auto& at : tool_locations(env, tool)) {
      std::error_code ec;
      if (!fs::is_directory(at.where.path, ec)) continue;
      if (at.kind == AgentAssetKind::Skill) discover_skills(env, tool, at, out);
      else discover_single_files(env, tool, at, out);
      // The helpers stop adding at the limit; this ends the outer loops too, so the remaining
      // tools are not scanned for nothing.
      if (out.size() >= kMaxDiscoveredAssets) return out;
    }
  }
  return out;
}

}  // namespace wendro::daemon::agent_config_files
