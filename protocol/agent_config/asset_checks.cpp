#include "protocol/agent_config/asset_checks.hpp"

#include <algorithm>
#include <set>
#include <string>

#include <fmt/format.h>

#include "protocol/agent/derived_ids.hpp"
#include "protocol/agent_config/coding_tools.hpp"
#include "protocol/rec/enum_name.hpp"

namespace wendro {

namespace {

std::optional<std::string_view> asset_folder(const CodingToolRow& tool, AgentAssetKind kind, bool user) {
  switch (kind) {
    case AgentAssetKind::Skill: return user ? tool.user_skills : tool.project_skills;
    case AgentAssetKind::Agent: return user ? tool.user_agents : tool.project_agents;
    case AgentAssetKind::Command: return user ? tool.user_commands : tool.project_commands;
  }
  return std::nullopt;
}

}  // namespace

const Uuid kUserAgentDocId = *Uuid::parse("11f70d0c-0a9e-4d0c-a9e4-d0ca9e4d0ca9");

std::optional<std::string> validate_agent_doc(const AgentDocRecord& doc) {
  const auto* project = std::get_if<AgentDocScope::Project>(&doc.scope.v);
  if (doc.id != (project ? project->project_id : kUserAgentDocId)) return "agent doc id does not match its scope";
  if (doc.shared.size() > kMaxAgentDocBytes) return fmt::format("shared body exceeds {} bytes", kMaxAgentDocBytes);
  std::set<std::string> seen;
  for (const auto& t : doc.targets) {
    if (!seen.insert(t.key).second) return fmt::format("duplicate agent doc target '{}'", t.key);
    const auto* tool = agent_tool_by_name(t.key);
    if (!tool) return fmt::format("unknown agent doc target '{}'", t.key);
    const bool has_file = project ? tool->project_instructions.has_value() : tool->user_instructions && tool->user_folder;
    if (!has_file) return fmt::format("{} has no instruction file in this scope", tool->label);
    if (t.content.size() > kMaxAgentDocBytes) return fmt::format("agent doc target '{}' exceeds {} bytes", t.key, kMaxAgentDocBytes);
  }
  return std::nullopt;
}

bool safe_relative_path(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.find('\\') != std::string_view::npos || p.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const auto slash = p.find('/', start);
    const auto part = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<AgentAssetRecord> validate_agent_asset(AgentAssetRecord asset) {
  const auto kind = std::string(rec::enum_name(asset.kind));
  if (!safe_relative_path(asset.name) || (asset.kind != AgentAssetKind::Command && asset.name.find('/') != std::string::npos))
    return failf("invalid {} name '{}'", kind, asset.name);
  if (asset.files.empty() || asset.files.size() > kMaxAssetFiles) return failf("an asset needs between 1 and {} files", kMaxAssetFiles);
  std::set<std::string> paths;
  std::size_t total = 0;
  for (const auto& f : asset.files) {
    if (!safe_relative_path(f.path)) return failf("unsafe asset file path '{}'", f.path);
    if (!paths.insert(f.path).second) return failf("duplicate asset file '{}'", f.path);
    if (f.binary) {
      if (asset.kind != AgentAssetKind::Skill) return failf("a {} cannot hold binary files", kind);
      auto bytes = decode_asset_file(f.path, f.content);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      if (bytes->size() > kMaxBinaryAssetBytes) return failf("binary file '{}' exceeds {} bytes", f.path, kMaxBinaryAssetBytes);
    } else if (f.content.size() > kMaxAssetTextBytes) {
      return failf("asset file '{}' exceeds {} bytes", f.path, kMaxAssetTextBytes);
    }
    total += f.content.size();
  }
  if (total > kMaxAssetTotalBytes) return failf("{} '{}' exceeds {} bytes in total", kind, asset.name, kMaxAssetTotalBytes);
  if (asset.kind != AgentAssetKind::Skill && asset.files.size() != 1) return failf("a {} is a single file", kind);
  if (asset.kind == AgentAssetKind::Skill && !paths.contains("SKILL.md")) return fail("a skill needs a SKILL.md");
  std::sort(asset.providers.begin(), asset.providers.end());
  asset.providers.erase(std::unique(asset.providers.begin(), asset.providers.end()), asset.providers.end());
  if (asset.providers.empty()) return fail("choose at least one tool");
  const bool user = std::holds_alternative<AgentDocScope::User>(asset.scope.v);
  for (const auto& key : asset.providers) {
    const auto* tool = agent_tool_by_name(key);
    if (!tool) return failf("unknown tool '{}'", key);
    if (!asset_folder(*tool, asset.kind, user) || (user && !tool->user_folder))
      return failf("{} has no {} location in this scope", tool->label, kind);
  }
  asset.id = agent_asset_key(asset.scope, asset.kind, asset.name);
  return asset;
}

}  // namespace wendro
