/*
 * Merges the copies of an asset that several tools kept in their own folders into one record per
 * scope, kind and name. convert_legacy_asset_rows parses the stored rows and hands them to
 * migrate_legacy_agent_assets, which finds the root folder of each path, brings the content into a
 * common form and groups the copies by tool. The newest copy supplies the files, and all tools
 * that had one become the record's providers. Rows that fit no root are dropped with a warning,
 * but an invalid project id or kind fails the whole conversion.
 */
#include "daemon/agent/config/legacy_assets.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "daemon/core/logging.hpp"
#include "daemon/db/agents/agents.hpp"
#include "protocol/agent/derived_ids.hpp"
#include "protocol/agent_config/front_matter.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"
#include "util/toml/parser.hpp"

namespace wendro::daemon::agent {

namespace {

const Log& db_log() {
  static const Log l("wendro_daemon::db");
  return l;
}

struct Root {
  std::string_view tool, folder;
  AgentAssetKind kind;
  bool user;
};

constexpr AgentAssetKind kSkill = AgentAssetKind::Skill, kAgent = AgentAssetKind::Agent, kCommand = AgentAssetKind::Command;
// The user flag separates the user's roots from those of projects, so a folder such as
// ".claude/skills" is listed once for each. Two folders of one tool and kind, such as OpenCode's
// "agents" and "agent", feed the same copy.
constexpr Root kLegacyAssetRoots[] = {
    {"claude", ".claude/skills", kSkill, true},          {"claude", ".claude/agents", kAgent, true},
    {"claude", ".claude/commands", kCommand, true},      {"codex", ".codex/skills", kSkill, true},
    {"codex", ".codex/prompts", kCommand, true},         {"opencode", ".config/opencode/skills", kSkill, true},
    {"opencode", ".config/opencode/agents", kAgent, true}, {"opencode", ".config/opencode/agent", kAgent, true},
    {"opencode", ".config/opencode/commands", kCommand, true}, {"opencode", ".config/opencode/command", kCommand, true},
    {"cursor", ".cursor/commands", kCommand, true},      {"gemini", ".gemini/commands", kCommand, true},
    {"claude", ".claude/skills", kSkill, false},         {"claude", ".claude/agents", kAgent, false},
    {"claude", ".claude/commands", kCommand, false},     {"codex", ".codex/skills", kSkill, false},
    {"opencode", ".opencode/skills", kSkill, false},     {"opencode", ".opencode/agents", kAgent, false},
    {"opencode", ".opencode/agent", kAgent, false},      {"opencode", ".opencode/commands", kCommand, false},
    {"opencode", ".opencode/command", kCommand, false},  {"cursor", ".cursor/commands", kCommand, false},
    {"gemini", ".gemini/commands", kCommand, false},     {"windsurf", ".windsurf/workflows", kCommand, false},
    {"cline", ".clinerules/workflows", kCommand, false},
};

// What one tool held of an asset: several files for a skill, a single one for the other kinds. The
// times span the rows merged into it.
struct Copy {
  std::string tool;
  std::map<std::string, std::string> files;
  Timestamp created_at, updated_at;
};

// Scope (empty for the user), kind, name.
using GroupKey = std::tuple<std::string, int, std::string>;

std::string scope_text(const AgentDocScope& scope) {
  const auto* project = std::get_if<AgentDocScope::Project>(&scope.v);
  return project ? project->project_id.to_string() : std::string();
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// The longer ending has to be tried first: "review.agent.md" becomes "review", where ".md" alone
// would leave "review.agent".
std::string strip_asset_file_extension(std::string_view name) {
  for (std::string_view ext : {".agent.md", ".md", ".toml"})
    if (name.ends_with(ext)) return std::string(name.substr(0, name.size() - ext.size()));
  return std::string(name);
}

// Of OpenCode's front matter just the name and description survive, the name falling back to the
// one taken from the path. Other tools' text passes unchanged.
std::string convert_legacy_opencode_agent(std::string_view text, bool opencode, std::string_view default_name) {
  if (!opencode) return std::string(text);
  const auto fm = parse_front_matter(text);
  std::vector<std::string> lines{front_matter_line("name", front_matter_value(fm.fields, "name").value_or(std::string(default_name)))};
  if (auto description = front_matter_value(fm.fields, "description")) lines.push_back(front_matter_line("description", *description));
  return assemble_front_matter(lines, fm.body);
}

// The prompt becomes the body, so "Fix {{args}}" turns into "Fix $ARGUMENTS". It is required; a
// missing description is simply left out.
Result<std::string> read_gemini_command(std::string_view text, bool gemini) {
  if (!gemini) return std::string(text);
  auto doc = toml::parse(text);
  if (!doc) return fail("invalid Gemini command TOML");
  const auto* prompt = doc->find("prompt");
  if (!prompt || !prompt->is_string()) return fail("Gemini command has no prompt");
  std::vector<std::string> lines;
  if (const auto* d = doc->find("description"); d && d->is_string()) lines.push_back(front_matter_line("description", d->as_string()));
  return assemble_front_matter(lines, replace_all(prompt->as_string(), "{{args}}", "$ARGUMENTS"));
}

std::vector<AgentAssetRecord> migrate_legacy_agent_assets(const std::vector<LegacyAssetRow>& rows) {
  std::map<GroupKey, std::pair<AgentDocScope, std::vector<Copy>>> groups;
  for (const auto& row : rows) {
    const bool user = std::holds_alternative<AgentDocScope::User>(row.scope.v);
    const Root* root = nullptr;
    // The longest matching folder wins. The added slash keeps ".opencode/agent" from claiming
    // ".opencode/agents/x.md".
    for (const auto& r : kLegacyAssetRoots)
      if (r.user == user && r.kind == row.kind && row.rel_path.starts_with(std::string(r.folder) + "/") &&
          (!root || r.folder.size() > root->folder.size()))
        root = &r;
    if (!root) {
      db_log().warn("dropping legacy agent asset outside known roots", {kv("rel_path", row.rel_path)});
      continue;
    }
    const std::string rest = row.rel_path.substr(root->folder.size() + 1);
    std::string name, path, text;
    // A skill is a directory: ".claude/skills/pdf/scripts/run.py" gives the name "pdf" and the
    // path "scripts/run.py".
    if (row.kind == kSkill) {
      const auto slash = rest.find('/');
      if (slash == std::string::npos) {
        db_log().warn("dropping legacy skill file outside a skill directory", {kv("rel_path", row.rel_path)});
        continue;
      }
      name = rest.substr(0, slash);
      path = rest.substr(slash + 1);
      text = row.content;
    } else {
      // Subfolders stay in the name: "git/commit.toml" below a commands root becomes "git/commit",
      // stored as "git/commit.md".
      name = strip_asset_file_extension(rest);
      path = name + ".md";
      if (row.kind == kAgent) {
        text = convert_legacy_opencode_agent(row.content, root->tool == "opencode", name);
      } else {
        auto read = read_gemini_command(row.content, root->tool == "gemini");
        if (!read) {
          db_log().warn("dropping unreadable legacy Gemini command",
                        {kv("rel_path", row.rel_path), kv("error", read.error().to_string())});
          continue;
        }
        text = std::move(*read);
      }
    }
    auto& [scope, copies] = groups[{scope_text(row.scope), static_cast<int>(row.kind), name}];
    // Repeated for each row without harm, since the scope is part of the group's key.
    scope = row.scope;
    auto copy = std::find_if(copies.begin(), copies.end(), [&](const Copy& c) { return c.tool == root->tool; });
    if (copy == copies.end()) {
      copies.push_back({std::string(root->tool), {{path, text}}, row.created_at, row.updated_at});
    } else {
      // When a path comes up again for the same tool, the text of the row later in the input
      // replaces the earlier one.
      copy->files[path] = text;
      copy->created_at = std::min(copy->created_at, row.created_at);
      copy->updated_at = std::max(copy->updated_at, row.updated_at);
    }
  }
  std::vector<AgentAssetRecord> out;
  for (auto& [key, group] : groups) {
    auto& [scope, copies] = group;
    // Newest first, with the tool name breaking ties so that the choice does not depend on row
    // order. A group is created together with its first copy, so front() below has an element.
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
      if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
      return a.tool < b.tool;
    });
    const auto& kept = copies.front();
    const auto kind = static_cast<AgentAssetKind>(std::get<1>(key));
    const auto& name = std::get<2>(key);
    // Compares paths and texts, not times, so tools that held the same files give no warning.
    if (std::any_of(copies.begin() + 1, copies.end(), [&](const Copy& c) { return c.files != kept.files; }))
      db_log().warn("legacy agent asset differed between tools; kept the newest copy",
                    {kv("name", name), kv("kind", std::string(rec::enum_name(kind))), kv("kept", kept.tool)});
    AgentAssetRecord record{.id = agent_asset_key(scope, kind, name), .scope = scope, .kind = kind, .name = name};
    for (const auto& [path, content] : kept.files) record.files.push_back({path, content, false, false});
    // The files come from the kept copy, but the times cover all copies: if the kept one was
    // created at 20 and another at 10, the record says 10.
    record.created_at = kept.created_at;
    record.updated_at = kept.updated_at;
    for (const auto& c : copies) {
      record.providers.push_back(c.tool);
      record.created_at = std::min(record.created_at, c.created_at);
      record.updated_at = std::max(record.updated_at, c.updated_at);
    }
    // The copies are in order of time, so the tool names need a sort of their own.
    std::sort(record.providers.begin(), record.providers.end());
    out.push_back(std::move(record));
  }
  return out;
}

// All rows are parsed before any is migrated, so an error returns no partial result. A row without
// a project id belongs to the user.
Result<std::vector<db::AgentAssetRow>> convert_legacy_asset_rows(const std::vector<db::LegacyAsset>& assets) {
  std::vector<LegacyAssetRow> rows;
  for (const auto& a : assets) {
    LegacyAssetRow row{.rel_path = a.rel_path, .content = a.content, .scope = {AgentDocScope::User{}},
                       .created_at = a.created_at, .updated_at = a.updated_at};
    if (a.project_id) {
      auto id = Uuid::parse(*a.project_id);
      if (!id) return failf("invalid asset project_id {}", *a.project_id);
      row.scope = {AgentDocScope::Project{*id}};
    }
    auto kind = rec::enum_from_name<AgentAssetKind>(a.kind);
    if (!kind) return failf("unknown legacy agent asset kind {}", a.kind);
    row.kind = *kind;
    rows.push_back(std::move(row));
  }
  std::vector<db::AgentAssetRow> out;
  for (const auto& record : migrate_legacy_agent_assets(rows)) {
    const auto* project = std::get_if<AgentDocScope::Project>(&record.scope.v);
    // The columns repeat fields of the record stored as JSON beside them, so both have to be
    // filled from the same record.
    out.push_back({.id = record.id.to_string(),
                   .project_id = project ? std::optional<std::string>(project->project_id.to_string()) : std::nullopt,
                   .kind = std::string(rec::enum_name(record.kind)),
                   .name = record.name,
                   .record = rec::to_json(record),
                   .updated_at = record.updated_at});
  }
  return out;
}

}  // namespace wendro::daemon::agent
