/*
 * Turns records of older builds into the current form for the schema steps. Document targets pass
 * through three functions in turn: the JSON text is parsed strictly, one body is picked as the
 * shared one and the targets are marked against it, and the result is written back as compact
 * JSON. Assets go another way: a callback, kept behind a mutex, makes rows of them, and a separate
 * upsert stores one row at a time. The callback has to be set before assets are converted.
 */
#include "daemon/db/schema/legacy_records.hpp"

#include <mutex>

#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/time_text.hpp"

namespace wendro::db {

// One bad element fails the whole parse. A null content or enabled reads like a missing one, but
// key must be a string.
Result<std::vector<LegacyDocTarget>> parse_legacy_doc_targets(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return fail("expected value");
  if (!v->is_array()) return fail("invalid type: expected a sequence");
  std::vector<LegacyDocTarget> out;
  for (const json::Value& e : v->as_array()) {
    if (!e.is_object()) return fail("invalid type: expected struct LegacyDocTarget");
    LegacyDocTarget t;
    const json::Value* key = e.find("key");
    if (!key) return fail("missing field `key`");
    if (!key->is_string()) return fail("invalid type for `key`: expected a string");
    t.key = key->as_string();
    if (const json::Value* c = e.find("content"); c && !c->is_null()) {
      if (!c->is_string()) return fail("invalid type for `content`: expected a string");
      t.content = c->as_string();
    }
    if (const json::Value* en = e.find("enabled"); en && !en->is_null()) {
      if (!en->is_bool()) return fail("invalid type for `enabled`: expected a boolean");
      t.enabled = en->as_bool();
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::pair<std::string, std::vector<AgentDocTarget>> migrate_legacy_doc_targets(const std::vector<LegacyDocTarget>& targets) {
  std::vector<std::pair<std::string, int>> weights;  // in order of first appearance
  for (const auto& t : targets) {
    if (t.content.empty()) continue;
    auto it = std::find_if(weights.begin(), weights.end(), [&](const auto& w) { return w.first == t.content; });
    if (it == weights.end()) it = weights.insert(weights.end(), {t.content, 0});
    it->second += t.enabled ? 2 : 1;
  }
  std::string shared;
  int best = 0;
  for (const auto& [text, weight] : weights) {
    // The strict comparison keeps the first body on a tie: A enabled once weighs 2, B in two
    // disabled targets weighs 1 + 1 = 2, and A wins.
    if (weight > best) {
      best = weight;
      shared = text;
    }
  }
  std::vector<AgentDocTarget> out;
  for (const auto& t : targets) {
    // An empty body counts as shared, so a target without text of its own never becomes custom.
    bool is_shared = t.content.empty() || t.content == shared;
    out.push_back({t.key, is_shared ? "shared" : "custom", is_shared ? std::string() : t.content, t.enabled});
  }
  return {shared, out};
}

std::string write_agent_doc_targets(const std::vector<AgentDocTarget>& targets) {
  json::Array items;
  for (const auto& t : targets) {
    json::Object o;
    o.push_back({"key", json::Value(t.key)});
    o.push_back({"mode", json::Value(t.mode)});
    o.push_back({"content", json::Value(t.content)});
    o.push_back({"enabled", json::Value(t.enabled)});
    o.push_back({"applies_to", json::Value(json::Array{})});
    items.emplace_back(std::move(o));
  }
  return json::to_compact(json::Value(std::move(items)));
}

namespace {
std::mutex converter_mutex;
// A function-local static is built on first use, so setting the converter during static
// initialisation works too.
LegacyAssetConverter& converter() {
  static LegacyAssetConverter c;
  return c;
}
}  // namespace

void set_legacy_asset_converter(LegacyAssetConverter c) {
  std::lock_guard lock(converter_mutex);
  converter() = std::move(c);
}

Result<std::vector<AgentAssetRow>> legacy_assets_to_records(const std::vector<LegacyAsset>& assets) {
  LegacyAssetConverter c;
  {
    std::lock_guard lock(converter_mutex);
    // Copied out so that the callback runs without the lock; a converter that called the setter
    // would otherwise deadlock.
    c = converter();
  }
  if (!c) return fail("legacy agent assets are stored but no converter for them is installed");
  return c(assets);
}

Result<void> upsert_agent_asset_row(Connection& c, const AgentAssetRow& row) {
  auto st = c.prepare(
      "INSERT INTO agent_assets (id, scope_kind, project_id, kind, name, record, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"
      " ON CONFLICT(id) DO UPDATE SET scope_kind = excluded.scope_kind, project_id = excluded.project_id,"
      " kind = excluded.kind, name = excluded.name, record = excluded.record, updated_at = excluded.updated_at");
  if (!st) return std::unexpected(Error(st.error()).context("failed to upsert agent asset"));
  // The scope is derived from project_id, so the two columns agree in each row written here.
  st->bind(1, row.id).bind(2, row.project_id ? "project" : "user").bind(3, row.project_id);
  st->bind(4, row.kind).bind(5, row.name).bind(6, row.record).bind(7, format_time_offset(row.updated_at));
  return with_context(st->run(), "failed to upsert agent asset");
}

}  // namespace wendro::db
