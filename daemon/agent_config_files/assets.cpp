/*
 * Works out where stored skills, agents and commands belong for each coding tool, compares them
 * with the disk, writes them and removes those no longer wanted. plan_agent_asset is the centre:
 * it renders one asset for one tool and gives each file a state, and the status, apply and prune
 * functions all build on its plans. A ClaimedFiles map shared across one run reveals when two
 * plans end at the same real file. The applied log in the database records the hash of what was
 * written, which lets later runs tell an untouched file from an edited one.
 */
#include "daemon/agent_config_files/assets.hpp"

#include <set>

#include <fmt/format.h>

#include "daemon/agent_config_files/doc_targets.hpp"
#include "daemon/agent_config_files/managed_file_write.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "protocol/agent_config/asset_file_forms.hpp"
#include "protocol/rec/enum_name.hpp"
#include "util/base64.hpp"
#include "util/managed_scope/managed_scope.hpp"

namespace wendro::daemon::agent_config_files {

namespace fs = std::filesystem;

namespace {

// Counts the raw bytes. As base64 the same content is about a third longer, so this must not be
// compared with the length of the stored text.
constexpr std::size_t kMaxBinaryAssetFileBytes = 1'048'576;

const Log& config_log() {
  static const Log l("wendro_daemon::agent_config");
  return l;
}

// Gives nullopt when the tool has no folder for this kind in the scope, which plan_agent_asset
// reports as having no location.
std::optional<std::string_view> kind_folder(const CodingToolRow& tool, AgentAssetKind kind, bool project) {
  switch (kind) {
    case AgentAssetKind::Skill: return project ? tool.project_skills : tool.user_skills;
    case AgentAssetKind::Agent: return project ? tool.project_agents : tool.user_agents;
    case AgentAssetKind::Command: return project ? tool.project_commands : tool.user_commands;
  }
  return std::nullopt;
}

// The asset's place below the kind's folder: the skill folder, or the single file.
std::string asset_relative(const CodingToolRow& tool, const AgentAssetRecord& asset, std::string_view folder) {
  // For an agent "review" in the folder "agents" with the suffix ".md" this gives
  // "agents/review.md". A skill gets no suffix, since its name is a folder.
  std::string out = std::string(folder) + "/" + asset.name;
  if (asset.kind == AgentAssetKind::Agent) out += tool.agent_suffix;
  if (asset.kind == AgentAssetKind::Command) out += tool.command_format == CommandFileFormat::Toml ? ".toml" : ".md";
  return out;
}

// The file as it stands, in the form it is compared in (base64 text for a binary file); none
// when missing, unreadable, or a binary file beyond its limit.
std::optional<std::string> current_text(const ScopedToolPath& where, bool binary) {
  const std::size_t limit = binary ? kMaxBinaryAssetFileBytes : scope::kTextFileCap;
  auto read = scope::read_in_managed_scope(where.root, where.path, limit);
  if (!read || !*read) return std::nullopt;
  // Compared again after the read so that content longer than the limit counts as absent and is
  // not taken for the full file.
  if ((*read)->bytes.size() > limit) return std::nullopt;
  if (binary) return base64::encode(std::string_view((*read)->bytes));
  return std::move((*read)->bytes);
}

// The files the asset renders to for the tool: (relative path inside the location, text,
// executable, binary), or the render failure.
struct Expected {
  std::string path;  // empty: the location itself (a single-file asset)
  std::string text;
  bool executable = false;
  bool binary = false;
};
std::expected<std::vector<Expected>, std::string> render_asset(const AgentFileEnv& env, const CodingToolRow& tool,
                                                               const AgentAssetRecord& asset, const fs::path& location) {
  auto renv = agent_render_env(env, tool);
  std::vector<Expected> out;
  if (asset.kind == AgentAssetKind::Skill) {
    // The variable points at the place the skill will have for this tool, so the same skill text
    // renders to a different path for each tool.
    renv.vars["skill_dir"] = location.string();
    for (const auto& file : asset.files) {
      if (file.binary) {
        // Binary content is already base64 text and skips the template step. It stays in that form
        // for the comparison with current_text and for the write.
        out.push_back({file.path, file.content, file.executable, true});
        continue;
      }
      auto rendered = render_agent_template({.text = file.content, .env = renv});
      if (!rendered) return std::unexpected(fmt::format("{}: {}", file.path, rendered.error()));
      out.push_back({file.path, std::move(*rendered), file.executable, false});
    }
    return out;
  }
  // An agent or command is a single file, so the first entry is used and having none is an error.
  // A skill without files is allowed and gives an empty list.
  if (asset.files.empty()) return std::unexpected(std::string("the asset has no file"));
  const auto& file = asset.files.front();
  auto rendered = render_agent_template({.text = file.content, .env = renv});
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  std::string text;
  if (asset.kind == AgentAssetKind::Agent) {
    // The template is rendered first and the result converted, so the converter sees the final
    // text with blocks and variables already settled.
    text = agent_file_for_tool(*rendered, tool.agent_format, asset.name);
  } else {
    auto converted = markdown_to_gemini_command(*rendered, tool.command_format == CommandFileFormat::Toml);
    if (!converted) return std::unexpected(converted.error().to_string());
    text = std::move(*converted);
  }
  // The empty path tells file_place to use the location itself and not a file below it.
  out.push_back({std::string(), std::move(text), file.executable, false});
  return out;
}

// The plan's state from its files: the worst first.
AgentFileState overall_state(const std::vector<AssetFilePlan>& files) {
  // The order of this list is the ranking. With one file Missing, one LocalEdit and the rest
  // InSync, the plan is LocalEdit. A plan without files counts as InSync.
  for (const AgentFileState s : {AgentFileState::RenderError, AgentFileState::LocalEdit, AgentFileState::Diverged,
                                 AgentFileState::Outdated, AgentFileState::Missing})
    for (const auto& f : files)
      if (f.status.state == s) return s;
  return AgentFileState::InSync;
}

ScopedToolPath file_place(const ScopedToolPath& location, const std::string& relative) {
  if (relative.empty()) return location;
  return ScopedToolPath{location.root, location.path / relative};
}

}  // namespace

// Checks run from the cheapest to the one that needs rendering, and each early return leaves
// plan.files empty. Callers must therefore look at plan.where and the state before relying on
// files. The claimed map has to be the same one for all plans of a run, because a clash shows only
// against earlier plans.
AgentAssetPlan plan_agent_asset(db::Database& db, const AgentFileEnv& env, const AgentAssetRecord& asset,
                                std::string_view tool_key, ClaimedFiles& claimed) {
  AgentAssetPlan plan;
  plan.tool_label = std::string(tool_key);
  const std::string kind_word(rec::enum_name(asset.kind));
  const auto* tool = agent_tool_by_name(tool_key);
  if (!tool) {
    plan.detail = "unknown tool";
    return plan;
  }
  plan.tool_label = std::string(tool->label);
  plan.display_name = plan.tool_label + " " + asset.name;
  const auto folder = kind_folder(*tool, asset.kind, env.project_scope);
  // For a user the tool must also have a user folder of its own; otherwise where stays empty and
  // the plan ends just below.
  if (folder && (env.project_scope || tool->user_folder)) plan.where = tool_scope_path(env, *tool, asset_relative(*tool, asset, *folder));
  if (!plan.where) {
    plan.detail = fmt::format("{} has no {} location here", plan.tool_label, kind_word);
    return plan;
  }
  // A missing tool folder means the tool is not in use for this account, so nothing is planned and
  // the folder is not created just to hold an asset.
  if (!env.project_scope) {
    std::error_code ec;
    auto user_folder = tool_user_dir(env, *tool);
    if (!user_folder || !fs::is_directory(*user_folder, ec)) {
      plan.state = AgentFileState::NotInstalled;
      plan.detail = fmt::format("{} is not set up for this user", plan.tool_label);
      return plan;
    }
  }
  // Asked before rendering, so an asset meant for other nodes cannot raise a render error on this
  // one.
  if (auto reason = check_applicability(env, asset.applies_to, tool->key)) {
    plan.state = AgentFileState::NotApplicable;
    plan.detail = std::move(*reason);
    return plan;
  }
  auto expected = render_asset(env, *tool, asset, plan.where->path);
  if (!expected) {
    plan.state = AgentFileState::RenderError;
    plan.detail = std::move(expected.error());
    return plan;
  }
  const auto scope = scope_key(asset.scope);
  for (auto& e : *expected) {
    const auto place = file_place(*plan.where, e.path);
    AssetFilePlan file;
    file.binary = e.binary;
    auto& s = file.status;
    s.path = e.path.empty() ? place.path.filename().string() : e.path;
    s.abs_path = place.path.string();
    s.executable = e.executable;
    s.current = current_text(place, e.binary);
    // The log is keyed by scope and the path as planned, not by the path with links resolved, so
    // writing, adopting and pruning must all use this same abs_path string.
    s.state = agent_file_state(e.text, s.current, lookup_applied_hash(db, env, scope, s.abs_path));
    if (auto real = scope::resolve_in_managed_scope(place.root, place.path); !real) {
      // Only the first reason is kept, and it blocks the whole plan, not just this file.
      if (!plan.blocked) plan.blocked = real.error();
    } else {
      // The first plan to reach a real file claims it together with its text. A later one with
      // equal text is fine, since both want the same content; with different text each apply would
      // undo the other, so the later plan is blocked and names the first.
      auto [it, fresh] = claimed.try_emplace(*real, plan.display_name, e.text);
      if (!fresh && it->second.second != e.text && !plan.blocked)
        plan.blocked = fmt::format("same file as {} through a symbolic link; remove the link so each tool gets its own copy",
                                   it->second.first);
    }
    // Moved only now, because the state check and the claim above still need the text.
    s.expected = std::move(e.text);
    plan.files.push_back(std::move(file));
  }
  plan.state = overall_state(plan.files);
  return plan;
}

// Reads the disk and the log but writes nothing. The map is created once outside the loops so that
// links between tools and between assets are both noticed.
std::vector<AgentAssetStatusItem> list_agent_asset_statuses(db::Database& db, const AgentFileEnv& env,
                                                            const std::vector<AgentAssetRecord>& assets) {
  std::vector<AgentAssetStatusItem> items;
  ClaimedFiles claimed;
  for (const auto& asset : assets) {
    for (const auto& tool : asset.providers) {
      auto plan = plan_agent_asset(db, env, asset, tool, claimed);
      AgentAssetStatusItem item{.id = asset.id, .kind = asset.kind, .name = asset.name, .provider = tool,
                                .abs_path = plan.where ? plan.where->path.string() : std::string(), .state = plan.state,
                                .files = {}, .detail = std::move(plan.detail), .apply_blocked_reason = std::move(plan.blocked)};
      for (auto& f : plan.files) item.files.push_back(std::move(f.status));
      items.push_back(std::move(item));
    }
  }
  return items;
}

std::vector<AgentApplyResult> apply_agent_assets(db::Database& db, const AgentFileEnv& env,
                                                 const std::vector<AgentAssetRecord>& assets, bool overwrite) {
  std::vector<AgentApplyResult> results;
  ClaimedFiles claimed;
  for (const auto& asset : assets) {
    const auto scope = scope_key(asset.scope);
    const auto id = asset.id.to_string();
    for (const auto& tool : asset.providers) {
      // Planned right before its own writes and not all in advance, so a plan sees the files that
      // earlier assets in this run have just written.
      auto plan = plan_agent_asset(db, env, asset, tool, claimed);
      const std::string location = plan.where ? plan.where->path.string() : std::string();
      // Reports a failure that concerns the whole asset for this tool, with the location in place
      // of a single file's path.
      auto whole = [&](std::string error) {
        results.push_back({.item = id, .provider = tool, .abs_path = location, .written = false, .error = std::move(error)});
      };
      switch (plan.state) {
        // These states mean there is nothing to do here, so they add no result at all. The
        // continue statements in this switch go on to the next tool.
        case AgentFileState::NotApplicable:
        case AgentFileState::NotInstalled:
        case AgentFileState::Unsupported:
          continue;
        case AgentFileState::RenderError:
          whole(plan.detail.value_or(std::string()));
          continue;
        default:
          break;
      }
      if (plan.blocked) {
        whole(std::move(*plan.blocked));
        continue;
      }
      for (const auto& file : plan.files) {
        const auto& s = file.status;
        // Set for every file a plan holds, so the optional needs no check here.
        const std::string& content = *s.expected;
        // The gate has three outcomes: false means the file needs no write, true means write it,
        // and an error is the reason this file is refused. A refusal affects one file, and the
        // others of the asset are still handled.
        auto gate = apply_gate(s.state, overwrite);
        if (gate && !*gate) {
          // Already as it should be: a file this system did not write is adopted.
          if (!lookup_applied_hash(db, env, scope, s.abs_path))
            if (auto r = db::record_applied_agent_file(db, scope, env.context.user, s.abs_path, sha256_text(content)); !r)
              config_log().warn("failed to record adopted agent asset",
                                {kv("message", std::string("failed to record adopted agent asset")), kv("error", r.error().to_string())});
          continue;
        }
        AgentApplyResult result{.item = id, .provider = tool, .abs_path = s.abs_path, .written = false, .error = std::nullopt};
        if (!gate) {
          result.error = std::move(gate.error());
        } else {
          const ManagedTarget target{.root = plan.where->root, .path = fs::path(s.abs_path)};
          // For a binary file the content is still base64, which is why the flag goes along with
          // it. The path is the abs_path from the plan, so the log entry matches later lookups.
          auto written = write_recorded_file(db, ManagedWriter{.user = env.context.user, .options = {.mode = std::nullopt, .owner = env.owner}}, scope, target, content,
                                             s.executable, file.binary);
          if (written) result.written = true;
          else result.error = std::move(written.error());
        }
        results.push_back(std::move(result));
      }
    }
  }
  return results;
}

namespace {

// True for the states in which the target should have this file, even if it is missing or edited
// now. States such as NotApplicable or NotInstalled are left out, so files written earlier for
// them become candidates for pruning.
bool still_wanted_state(AgentFileState s) {
  return s == AgentFileState::Missing || s == AgentFileState::InSync || s == AgentFileState::Outdated ||
         s == AgentFileState::LocalEdit || s == AgentFileState::Diverged;
}

// Whether the file still holds what was logged: as text, else (how binary asset files are
// logged) as the base64 of its bytes.
bool unchanged_since_written(const fs::path& path, std::string_view hash) {
  // A missing file fails both reads and counts as changed, so it is neither listed as pruned nor
  // deleted. The log does not say which form was hashed, hence the two attempts.
  if (auto text = scope::read_text_file_capped(path); text && sha256_text(*text) == hash) return true;
  auto bytes = scope::read_file_limited(path, kMaxBinaryAssetFileBytes);
  return bytes && sha256_text(base64::encode(std::string_view(*bytes))) == hash;
}

}  // namespace

// Compares the applied log with what the document and assets still want and returns the paths of
// unwanted files that are unchanged. With remove false it is a dry run that leaves both disk and
// log alone. The wanted set is complete before the first deletion, so a render error stops the
// call with nothing removed; a failure later in the loop leaves the earlier deletions in place.
std::expected<std::vector<std::string>, std::string> prune_applied_files(db::Database& db, const AgentFileEnv& env,
                                                                         const AgentDocScope& scope,
                                                                         const std::optional<AgentDocRecord>& doc,
                                                                         const std::vector<AgentAssetRecord>& assets,
                                                                         bool remove) {
  // What is still wanted; a render error hides a target's paths, so nothing may go then.
  std::set<std::string> wanted;
  if (doc) {
    for (const auto& target : list_agent_doc_statuses(db, env, *doc)) {
      if (target.state == AgentFileState::RenderError) return std::unexpected(fmt::format("fix the render error in {} first", target.label));
      // A disabled target does not protect its file, so switching one off lets the file written
      // for it go.
      if (target.enabled && still_wanted_state(target.state)) wanted.insert(target.abs_path);
    }
  }
  ClaimedFiles claimed;
  for (const auto& asset : assets) {
    for (const auto& tool : asset.providers) {
      auto plan = plan_agent_asset(db, env, asset, tool, claimed);
      if (plan.state == AgentFileState::RenderError)
        return std::unexpected(fmt::format("fix the render error in {} first", plan.display_name));
      for (const auto& file : plan.files)
        if (still_wanted_state(file.status.state)) wanted.insert(file.status.abs_path);
    }
  }
  const auto key = scope_key(scope);
  // Only rows of this scope and user are read, so files recorded for other projects or accounts
  // are not considered.
  auto rows = db::list_applied_files(db, key, env.context.user);
  if (!rows) return std::unexpected(fmt::format("failed to read the applied log: {}", rows.error().to_string()));
  std::vector<std::string> pruned;
  for (const auto& [path, hash] : *rows) {
    // Paths are compared as text, which works because the log was written with the same abs_path
    // that the plans produce.
    if (wanted.contains(path)) continue;
    const bool unchanged = unchanged_since_written(path, hash);
    if (unchanged) pruned.push_back(path);
    if (!remove) continue;
    // The file is deleted before its log row. If the log update then fails, the next run finds the
    // file missing and only drops the row; the other order could leave a file behind that no row
    // claims.
    if (unchanged) {
      auto root = managed_root_for_path(env, path);
      if (!root) return std::unexpected(fmt::format("cannot place {} under a managed root", path));
      if (auto gone = scope::delete_in_managed_scope(*root, path, *root); !gone)
        return std::unexpected(fmt::format("failed to delete {}: {}", path, gone.error()));
    }
    // An edited or missing file stays; this system stops claiming it.
    if (auto r = db::forget_applied_file(db, key, env.context.user, path); !r)
      return std::unexpected(fmt::format("failed to update the applied log: {}", r.error().to_string()));
  }
  return pruned;
}

}  // namespace wendro::daemon::agent_config_files
