/*
 * Collects the user-level instruction files and assets found on the node into records, and tells
 * whether the store already holds any of user scope. Discovery builds the document first and the
 * assets second, both adding to one list of what was left out, so the document's entries come
 * first in it. Nothing is stored here: the caller gets the records and the reasons.
 */
#include "daemon/agent_config_files/setup_import.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "daemon/agent_config_files/assets.hpp"
#include "daemon/agent_config_files/doc_targets.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "daemon/db/agents/doc_records.hpp"
#include "protocol/agent_config/asset_checks.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"
#include "util/text/ascii.hpp"
#include "util/text/trim_end.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent_config_files {

namespace {

namespace fs = std::filesystem;

bool is_user_scope(const AgentDocScope& scope) { return std::holds_alternative<AgentDocScope::User>(scope.v); }

// The real file behind a discovered path (the path itself when it cannot be resolved).
fs::path real_file(const std::string& path) {
  std::error_code ec;
  auto real = fs::weakly_canonical(path, ec);
  return ec ? fs::path(path) : real;
}

std::optional<AgentDocRecord> instructions_doc(const AgentFileEnv& env, const SecretCheck& holds_secret, Timestamp now,
                                               std::vector<std::string>& skipped) {
  AgentDocRecord doc{.id = kUserAgentDocId, .scope = {AgentDocScope::User{}}, .created_at = now, .updated_at = now};
  auto files = discover_instruction_files(env);
  std::map<std::string, std::pair<std::string, fs::path>> where;  // tool key -> (path, real file)
  // Filled before `files` is moved away below. Each key that comes back from agent_doc_texts is
  // one of these, so the lookup by key finds its entry.
  for (const auto& file : files) where.emplace(file.key, std::pair{file.abs_path, real_file(file.abs_path)});
  std::map<fs::path, std::pair<std::string, std::string>> taken;  // real file -> (path, text)
  bool first = true;
  for (auto& [key, text] : agent_doc_texts(std::move(files))) {
    // One such text drops the whole document, not just that tool's target.
    if (holds_secret(text)) {
      skipped.emplace_back("global instructions");
      return std::nullopt;
    }
    // Two tools reading one file through a link would each get the other's text written back.
    const auto& [path, real] = where[key];
    // Remembers the first path and text for each real file. A later tool with the same file and
    // the same text still gets its target; with a different text it is left out and the loop goes
    // on.
    auto [seen, fresh] = taken.try_emplace(real, path, text);
    if (!fresh && seen->second.second != text) {
      skipped.push_back(fmt::format(
          "same file as {} through a symbolic link, with different content; give each tool its own file or the same content",
          seen->second.first));
      continue;
    }
    // The first text kept becomes the shared body, and later ones are measured against it: texts
    // A, B, A give the modes Shared, Custom with B as content, Shared. A Shared target stores no
    // text of its own.
    if (first) doc.shared = text;
    first = false;
    const bool same = text == doc.shared;
    doc.targets.push_back({.key = key, .mode = same ? AgentDocTargetMode::Shared : AgentDocTargetMode::Custom,
                           .content = same ? std::string() : std::move(text), .enabled = true, .applies_to = {}});
  }
  if (doc.targets.empty()) return std::nullopt;
  if (auto invalid = validate_agent_doc(doc)) {
    skipped.push_back(fmt::format("global instructions: {}", *invalid));
    return std::nullopt;
  }
  return doc;
}

std::string asset_label(AgentAssetKind kind, std::string_view name) { return fmt::format("{} {}", rec::enum_name(kind), name); }

// A found asset as a record of the user scope: its text files in their stored form and its
// binary files as found; why not when one of its files could not be read or is too large to keep.
Result<AgentAssetRecord> asset_record(const DiscoveredAgentAsset& found, Timestamp now) {
  AgentAssetRecord asset{.scope = {AgentDocScope::User{}}, .kind = found.kind, .name = found.name, .providers = {found.provider},
                         .created_at = now, .updated_at = now};
  for (const auto& file : found.files) {
    // Asked before the content, so a file that is both too large and without content is reported
    // for its size.
    if (file.too_large) return failf("{} is too large", file.path);
    if (!file.content) return failf("{} could not be read", file.path);
    if (file.binary) {
      asset.files.push_back({.path = file.path, .content = *file.content, .executable = file.executable, .binary = true});
    } else if (auto stored = to_agent_asset_file(file)) {
      asset.files.push_back(std::move(*stored));
    }
  }
  return asset;
}

bool asset_holds_secret(const AgentAssetRecord& asset, const SecretCheck& holds_secret) {
  return std::ranges::any_of(asset.files, [&](const AgentAssetFile& f) { return !f.binary && holds_secret(f.content); });
}

std::vector<AgentAssetRecord> found_assets(const AgentFileEnv& env, const SecretCheck& holds_secret, Timestamp now,
                                           std::vector<std::string>& skipped) {
  // Positions, not pointers, are remembered for the assets in here, since the vector may move its
  // elements as it grows.
  std::vector<AgentAssetRecord> out;
  // (kind, name) -> its place in `out`, or none once it was left out.
  std::map<std::tuple<AgentAssetKind, std::string>, std::optional<std::size_t>> seen;
  for (const auto& found : discover_agent_assets(env)) {
    const auto key = std::make_tuple(found.kind, found.name);
    // The first copy found decides for its kind and name. When it was left out, later copies are
    // passed over without a word, so an asset is named just once in `skipped`.
    if (auto it = seen.find(key); it != seen.end()) {
      // Another tool's copy: the asset serves that tool too, with the first copy's files.
      if (it->second) out[*it->second].providers.push_back(found.provider);
      continue;
    }
    auto asset = asset_record(found, now);
    if (asset && asset_holds_secret(*asset, holds_secret)) {
      seen.emplace(key, std::nullopt);
      skipped.push_back(asset_label(found.kind, found.name));
      continue;
    }
    // An asset that could not be built skips this check and falls into the same report below,
    // which thus covers both kinds of failure with their reason.
    if (asset) asset = validate_agent_asset(std::move(*asset));
    if (!asset) {
      seen.emplace(key, std::nullopt);
      skipped.push_back(fmt::format("{}: {}", asset_label(found.kind, found.name), asset.error().to_string()));
      continue;
    }
    seen.emplace(key, out.size());
    out.push_back(std::move(*asset));
  }
  for (auto& asset : out) {
    // Done after the loop, as providers are still being added during it. Sorting comes first
    // because std::unique only drops neighbours that are equal.
    std::ranges::sort(asset.providers);
    asset.providers.erase(std::unique(asset.providers.begin(), asset.providers.end()), asset.providers.end());
  }
  return out;
}

}  // namespace

// Takes the files by value so that their keys can be moved out. The order is kept, and it matters:
// instructions_doc makes the first text the shared body.
std::vector<std::pair<std::string, std::string>> agent_doc_texts(std::vector<DiscoveredAgentFile> files) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& file : files) {
    const auto& text = file.templated ? file.templated : file.content;
    if (!text) continue;
    std::string kept = text::trim_line_end(*text);
    if (text::trim_unicode_space(kept).empty()) continue;
    out.emplace_back(std::move(file.key), std::move(kept));
  }
  return out;
}

namespace {

// Stops at the first record of user scope, so a row that cannot be read is an error only when it
// comes before one. Documents are gone through before assets, and the flag concerns deleted assets
// alone.
Result<bool> no_user_scope(db::Database& db, bool deleted_assets_count) {
  auto docs = db::load_agent_docs(db);
  if (!docs) return std::unexpected(std::move(docs.error()).context("failed to list agent docs"));
  for (const auto& row : *docs) {
    auto doc = db::agent_doc_record(row);
    if (!doc) return std::unexpected(std::move(doc.error()).context("failed to list agent docs"));
    if (is_user_scope(doc->scope)) return false;
  }
  auto assets = db::load_all_agent_assets(db);
  if (!assets) return std::unexpected(std::move(assets.error()).context("failed to list agent assets"));
  for (const auto& row : *assets) {
    auto asset = rec::read<AgentAssetRecord>(row);
    if (!asset) return std::unexpected(std::move(asset.error()).context("failed to list agent assets"));
    if (is_user_scope(asset->scope) && (deleted_assets_count || !asset->deleted)) return false;
  }
  return true;
}

}  // namespace

// Counts deleted assets, so a user who has deleted the last imported asset does not get the set-up
// imported again. For a store whose one user-scope record is a deleted asset this answers false,
// while user_agent_config_absent answers true.
Result<bool> agent_setup_needs_import(db::Database& db) { return no_user_scope(db, true); }

Result<bool> user_agent_config_absent(db::Database& db) { return no_user_scope(db, false); }

AgentSetupImport discover_user_agent_config(const AgentFileEnv& env, const SecretCheck& holds_secret, Timestamp now) {
  AgentSetupImport out;
  // Neither step returns an error; what goes wrong with a file or an asset is told in `skipped`,
  // and a document left out does not keep the assets from being collected.
  out.doc = instructions_doc(env, holds_secret, now, out.skipped);
  out.assets = found_assets(env, holds_secret, now, out.skipped);
  return out;
}

}  // namespace wendro::daemon::agent_config_files
