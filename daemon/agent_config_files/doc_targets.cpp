#include "daemon/agent_config_files/doc_targets.hpp"

#include <algorithm>
#include <map>

#include "daemon/agent_config_files/templates.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "daemon/small_operations/knowledge_block.hpp"
#include "protocol/rec/enum_name.hpp"
#include "util/managed_scope/managed_scope.hpp"

namespace wendro::daemon::agent_config_files {

namespace fs = std::filesystem;

namespace {

const Log& config_log() {
  static const Log l("wendro_daemon::agent_config");
  return l;
}

std::string_view trim_newlines_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}
std::string_view trim_newlines_start(std::string_view s) {
  while (!s.empty() && (s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  return s;
}

// A status with what the writer needs beside it.
struct Plan {
  AgentDocTargetStatus status;
  std::optional<ScopedToolPath> where;
};

Plan plan_target(db::Database& db, const AgentFileEnv& env, const AgentDocRecord& doc, const AgentDocTarget& target) {
  Plan plan;
  auto& s = plan.status;
  s.key = target.key;
  s.label = target.key;
  s.enabled = target.enabled;
  const auto* tool = agent_tool_by_name(target.key);
  if (!tool) {
    s.state = AgentFileState::Unsupported;
    s.detail = "unknown tool";
    return plan;
  }
  s.label = std::string(tool->label);
  const auto& file = env.project_scope ? tool->project_instructions : tool->user_instructions;
  std::optional<ScopedToolPath> where;
  if (file && (env.project_scope || tool->user_folder)) where = tool_scope_path(env, *tool, *file);
  if (!where) {
    s.state = AgentFileState::Unsupported;
    s.detail = fmt::format("{} has no instruction file in this scope", s.label);
    return plan;
  }
  s.abs_path = where->path.string();
  if (!env.project_scope) {
    std::error_code ec;
    auto folder = tool_user_dir(env, *tool);
    if (!folder || !fs::is_directory(*folder, ec)) {
      s.state = AgentFileState::NotInstalled;
      s.detail = fmt::format("{} is not set up for this user", s.label);
      return plan;
    }
  }
  if (auto reason = check_applicability(env, target.applies_to, target.key)) {
    s.state = AgentFileState::NotApplicable;
    s.detail = std::move(*reason);
    return plan;
  }
  const auto body = target_body(doc.shared, target);
  const auto renv = agent_render_env(env, *tool);
  auto rendered = render_agent_template({.text = body, .env = renv});
  if (!rendered) {
    s.state = AgentFileState::RenderError;
    s.detail = std::move(rendered.error());
    return plan;
  }
  std::optional<std::string> current;
  if (auto read = scope::read_in_managed_scope(where->root, where->path, scope::kTextFileCap); read && *read)
    current = small_operations::remove_knowledge_block((*read)->bytes);
  s.symlink_target = scope::symlink_target_text(where->path);
  s.state = agent_file_state(*rendered, current, lookup_applied_hash(db, env, scope_key(doc.scope), s.abs_path));
  s.current = std::move(current);
  if (rendered->empty())
    s.apply_blocked_reason = fmt::format(
        "Agent Docs has no instructions for {} on this node; nothing written (Wendro never writes an empty instruction file)", s.label);
  else if (auto resolved = scope::resolve_in_managed_scope(where->root, where->path); !resolved)
    s.apply_blocked_reason = resolved.error();
  s.expected = std::move(*rendered);
  plan.where = std::move(where);
  return plan;
}

std::vector<Plan> plan_all(db::Database& db, const AgentFileEnv& env, const AgentDocRecord& doc) {
  std::vector<Plan> plans;
  std::map<fs::path, std::pair<std::string, std::string>> real_files;  // real file -> (label, expected)
  for (const auto& target : doc.targets) {
    auto plan = plan_target(db, env, doc, target);
    auto& s = plan.status;
    if (s.enabled && plan.where && s.expected) {
      if (auto real = scope::resolve_in_managed_scope(plan.where->root, plan.where->path)) {
        auto [it, fresh] = real_files.try_emplace(*real, s.label, *s.expected);
        if (!fresh && it->second.second != *s.expected && !s.apply_blocked_reason)
          s.apply_blocked_reason = fmt::format(
              "same file as {} through a symbolic link, with different content; give each tool its own file or the same content", it->second.first);
      }
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

}  // namespace

AgentRenderEnv agent_render_env(const AgentFileEnv& env, const CodingToolRow& tool) {
  const auto& c = env.context;
  AgentRenderEnv out{.vars = c.vars, .provider = std::string(tool.key), .os = c.os, .arch = c.arch, .node_name = c.node, .node_id = c.node_id,
                     .user = c.user};
  out.vars["home"] = c.home;
  out.vars["user"] = c.user;
  out.vars["os"] = std::string(rec::enum_name(c.os));
  out.vars["arch"] = c.arch;
  out.vars["node"] = c.node;
  out.vars["shell"] = c.shell;
  out.vars["sep"] = c.os == AgentOs::Windows ? "\\" : "/";
  out.vars["provider"] = std::string(tool.key);
  if (auto folder = tool_user_dir(env, tool)) out.vars["provider_home"] = folder->string();
  return out;
}

std::string target_body(std::string_view shared, const AgentDocTarget& target) {
  switch (target.mode) {
    case AgentDocTargetMode::Shared: return std::string(shared);
    case AgentDocTargetMode::Custom: return target.content;
    case AgentDocTargetMode::Overlay: break;
  }
  const auto head = trim_newlines_end(shared);
  const auto tail = trim_newlines_start(target.content);
  if (head.empty()) return std::string(tail);
  if (tail.empty()) return std::string(head);
  return std::string(head) + "\n\n" + std::string(tail);
}

std::optional<DiscoveredAgentFile> discover_agent_file(const AgentFileEnv& env, const CodingToolRow& tool) {
  const auto& file = env.project_scope ? tool.project_instructions : tool.user_instructions;
  if (!file || (!env.project_scope && !tool.user_folder)) return std::nullopt;
  auto where = tool_scope_path(env, tool, *file);
  if (!where) return std::nullopt;
  DiscoveredAgentFile found{.key = std::string(tool.key), .label = std::string(tool.label), .abs_path = where->path.string(), .exists = false,
                            .content = std::nullopt, .templated = std::nullopt, .symlink_target = scope::symlink_target_text(where->path),
                            .apply_blocked_reason = std::nullopt};
  if (auto resolved = scope::resolve_in_managed_scope(where->root, where->path); !resolved) found.apply_blocked_reason = resolved.error();
  if (auto read = scope::read_in_managed_scope(where->root, where->path, scope::kTextFileCap); read && *read) {
    found.exists = true;
    found.content = small_operations::remove_knowledge_block((*read)->bytes);
    std::vector<std::pair<std::string, std::string>> vars(env.context.vars.begin(), env.context.vars.end());
    vars.emplace_back("home", env.context.home);
    if (auto folder = tool_user_dir(env, tool)) vars.emplace_back("provider_home", folder->string());
    auto templated = templatise_paths(*found.content, vars);
    if (templated != *found.content) found.templated = std::move(templated);
  }
  return found;
}

std::vector<DiscoveredAgentFile> discover_instruction_files(const AgentFileEnv& env) {
  std::vector<DiscoveredAgentFile> out;
  for (const auto& tool : coding_tools())
    if (auto found = discover_agent_file(env, tool)) out.push_back(std::move(*found));
  return out;
}

AgentDocTargetStatus agent_doc_target_status(db::Database& db, const AgentFileEnv& env, const AgentDocRecord& doc, const AgentDocTarget& target) {
  return plan_target(db, env, doc, target).status;
}

std::vector<AgentDocTargetStatus> list_agent_doc_statuses(db::Database& db, const AgentFileEnv& env, const AgentDocRecord& doc) {
  std::vector<AgentDocTargetStatus> out;
  for (auto& plan : plan_all(db, env, doc)) out.push_back(std::move(plan.status));
  return out;
}

std::vector<AgentApplyResult> apply_agent_doc_targets(db::Database& db, const AgentFileEnv& env, const AgentDocRecord& doc,
                                                      const std::optional<std::vector<std::string>>& keys, bool overwrite) {
  std::vector<AgentApplyResult> results;
  const auto scope = scope_key(doc.scope);
  for (auto& plan : plan_all(db, env, doc)) {
    auto& s = plan.status;
    if (!s.enabled || (keys && std::find(keys->begin(), keys->end(), s.key) == keys->end())) continue;
    AgentApplyResult result{.item = s.key, .provider = s.key, .abs_path = s.abs_path, .written = false, .error = std::nullopt};
    const bool unwritable = s.state == AgentFileState::NotApplicable || s.state == AgentFileState::NotInstalled ||
                            s.state == AgentFileState::Unsupported || (s.expected && s.expected->empty());
    if (unwritable) {
      if (!keys) continue;
      result.error = s.detail ? s.detail : s.apply_blocked_reason;
      results.push_back(std::move(result));
      continue;
    }
    if (!s.expected || !plan.where) {
      result.error = s.detail.value_or("the target could not be rendered");
      results.push_back(std::move(result));
      continue;
    }
    if (s.apply_blocked_reason) {
      result.error = s.apply_blocked_reason;
      results.push_back(std::move(result));
      continue;
    }
    auto gate = apply_gate(s.state, overwrite);
    if (!gate) {
      result.error = std::move(gate.error());
    } else if (!*gate) {
      // Already as it should be: a file the system did not write is adopted.
      if (s.state == AgentFileState::InSync && !lookup_applied_hash(db, env, scope, s.abs_path))
        if (auto r = db::record_applied_agent_file(db, scope, env.context.user, s.abs_path, sha256_text(*s.expected)); !r)
          config_log().warn("failed to record adopted agent doc", {kv("error", r.error().to_string())});
    } else {
      // The knowledge block the file holds stays in it.
      std::string text = *s.expected;
      if (auto read = scope::read_in_managed_scope(plan.where->root, plan.where->path, scope::kTextFileCap); read && *read)
        text = small_operations::copy_knowledge_block(text, std::string_view((*read)->bytes));
      auto written = write_and_record_agent_file(db, env, scope, *plan.where, text);
      if (!written) {
        result.error = std::move(written.error());
      } else {
        result.written = true;
        if (text != *s.expected)
          if (auto r = db::record_applied_agent_file(db, scope, env.context.user, s.abs_path, sha256_text(*s.expected)); !r)
            config_log().warn("failed to record applied agent doc", {kv("error", r.error().to_string())});
      }
    }
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace wendro::daemon::agent_config_files
