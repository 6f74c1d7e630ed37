/*
 * Answers clients that change the feature flag settings or read and change the shared preferences.
 * Flag settings are checked against the catalog, stored through a configuration edit and then
 * handed to the apply hook. The preferences are a record in memory guarded by a shared mutex: a
 * whole replacement goes straight to the store step, while a patch first builds a candidate from
 * the held record under the same lock. The store step writes the file before it touches the
 * record, and both writers publish and answer after the lock is released.
 */
#include "daemon/node_admin/shared_settings/shared_settings.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "daemon/node_admin/config_edit.hpp"
#include "daemon/node_admin/shared_settings/members_policy.hpp"
#include "protocol/feature/feature_spec.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "util/json/text_forms.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::node_admin {

namespace {

const log::Log& features_log() {
  static const log::Log l("wendro_daemon::server::cluster_features");
  return l;
}

ServerMessage error_reply(std::string message) { return ServerMessage::make(server_message::Error{std::move(message)}); }

// Values that are not a JSON object are replaced by an empty one. The reference points into
// `prefs`, so it holds only while `prefs.values` is not assigned anew.
json::Object& object_of(config::ClusterPreferences& prefs) {
  if (!prefs.values.is_object()) prefs.values = json::Value(json::Object{});
  return prefs.values.as_object();
}

// Entries under the former prefix move to the current one; a current-prefix entry already
// there wins over the moved one.
void migrate_preference_keys(json::Object& values) {
  // Entries are split first and merged afterwards, so that a current-prefix entry wins whether it
  // stands before or after the old one in the list.
  json::Object kept;
  std::vector<json::Member> moved;
  for (auto& m : values) {
    // The old prefix is five characters long, so "zaph-theme" becomes "wendro-theme".
    if (m.key.starts_with("zaph-")) moved.push_back({"wendro-" + m.key.substr(5), std::move(m.value)});
    else kept.push_back(std::move(m));
  }
  for (auto& m : moved) {
    // `kept` grows during this loop, so if two old entries share a name, the first one stays.
    const bool present = std::ranges::any_of(kept, [&](const json::Member& k) { return k.key == m.key; });
    if (!present) kept.push_back(std::move(m));
  }
  values = std::move(kept);
}

// The prefix alone is refused: "wendro-" has 7 bytes, so a name needs at least 8. The upper limit
// also counts bytes, not characters.
Result<void> check_setting_name(const std::string& name) {
  if (!name.starts_with(kPreferencePrefix) || name.size() <= kPreferencePrefix.size())
    return fail(fmt::format("{} is not a setting: setting keys start with {}", json::debug_string(name), kPreferencePrefix));
  bool valid = name.size() <= kMaxPreferenceNameBytes;
  // The loop has no step of its own; next_code_point moves `pos` forward, and the first bad code
  // point ends it.
  for (std::size_t pos = 0; valid && pos < name.size();) {
    const auto cp = text::next_code_point(name, pos);
    // Refuses text that does not decode, control characters and the space (up to 32), the range
    // 127 to 159, and the other Unicode spaces.
    if (!cp || *cp <= 32 || (*cp >= 127 && *cp <= 159) || text::is_unicode_space(*cp)) valid = false;
  }
  if (!valid) return fail(fmt::format("{} is not a valid setting key", json::debug_string(name)));
  return {};
}

}  // namespace

// If the record holds a name twice, the later value overwrites the earlier one. Values that are
// not an object give an empty map with the stamp kept.
ClusterPreferences preferences_to_wire(const config::ClusterPreferences& prefs) {
  ClusterPreferences out{.values = {}, .updated_at = prefs.updated_at};
  if (prefs.values.is_object())
    for (const auto& m : prefs.values.as_object()) out.values[m.key] = rec::AnyJson{m.value};
  return out;
}

// The stamp is taken over as sent. That matters for a peer's copy; for a client's replacement,
// store_cluster_preferences overwrites it.
config::ClusterPreferences preferences_from_wire(const ClusterPreferences& prefs) {
  json::Object values;
  for (const auto& [name, value] : prefs.values) values.push_back(json::Member{name, value.value});
  return {.values = json::Value(std::move(values)), .updated_at = prefs.updated_at};
}

std::vector<ServerMessage> save_cluster_features(const NodeAdminServices& services,
                                                 const client_message::SetClusterFeatureConfig& request,
                                                 std::int64_t now_ms, config::ClusterFeatureConfig* stored_out) {
  // Gathers all unknown ids before refusing, so one reply names them all and nothing has been
  // stored yet.
  std::vector<std::string> unknown;
  const auto catalog = feature_catalog();
  for (const auto& [id, state] : request.overrides)
    if (std::ranges::none_of(catalog, [&](const FeatureSpec& f) { return f.id == id; })) unknown.push_back(id);
  if (!unknown.empty()) return {error_reply("unknown feature flag: " + fmt::format("{}", fmt::join(unknown, ", ")))};

  config::ClusterFeatureConfig stored;
  auto edit = edit_config_if_saved(
      services,
      [&](config::DaemonConfig& c) -> std::optional<std::string> {
        const std::int64_t previous = c.cluster_features ? c.cluster_features->updated_at : 0;
        // The request replaces the settings as a whole: an override it leaves out is gone, not
        // merged from the previous ones.
        stored = {.early_access = request.early_access,
                  .overrides = request.overrides,
                  .updated_at = next_revision(now_ms, previous)};
        c.cluster_features = stored;
        return std::nullopt;
      },
      {"user", "cluster feature flags"});
  if (!edit.saved) return {error_reply("failed to save feature flag settings: " + edit.saved.error().chain().front())};
  features_log().info("cluster feature flag settings changed",
                      {log::kv("early_access", stored.early_access), log::kv("overrides", stored.overrides.size()),
                       log::kv("updated_at", stored.updated_at)});
  // Reached only after the save succeeded, so the running flags do not get ahead of the file. On
  // failure `stored_out` is left untouched too.
  if (services.apply_cluster_features) services.apply_cluster_features(stored);
  if (stored_out) *stored_out = stored;
  return {};
}

Result<config::ClusterPreferences> patch_preference_values(const config::ClusterPreferences& held,
                                                           const std::map<std::string, rec::AnyJson>& set,
                                                           const std::vector<std::string>& unset) {
  if (set.empty() && unset.empty()) return fail("nothing to change: name a setting to set or unset");
  // Changes go into a copy, so one bad name or value refuses the whole patch and `held` stays as
  // it was.
  config::ClusterPreferences next = held;
  json::Object& values = object_of(next);
  auto erase = [&](const std::string& name) { std::erase_if(values, [&](const json::Member& m) { return m.key == name; }); };
  for (const auto& name : unset) {
    if (auto ok = check_setting_name(name); !ok) return std::unexpected(std::move(ok.error()));
    // Checking here is enough, since a name in both lists is bound to come up in this loop.
    // Unsetting a name that is not held is no error.
    if (set.contains(name)) return fail(fmt::format("{} is both set and unset in one change", name));
    erase(name);
  }
  for (const auto& [name, value] : set) {
    if (auto ok = check_setting_name(name); !ok) return std::unexpected(std::move(ok.error()));
    if (!value.value.is_string())
      return fail(fmt::format("{}: a setting value must be a string (JSON settings are JSON text)", name));
    if (const auto size = value.value.as_string().size(); size > kMaxPreferenceValueBytes)
      return fail(fmt::format("{}: value is {} bytes, the limit is {}", name, size, kMaxPreferenceValueBytes));
    // Erasing first keeps one entry per name; a changed setting moves to the end of the list.
    erase(name);
    values.push_back(json::Member{name, value.value});
  }
  // Measured on the finished JSON text, names and punctuation included, so an unset in the same
  // patch makes room. Eight values of 524288 bytes already fill the 4194304 and fail once their
  // names are added.
  if (const auto size = json::to_compact(next.values).size(); size > kMaxPreferencesBytes)
    return fail(fmt::format("settings would take {} bytes, the limit is {}", size, kMaxPreferencesBytes));
  return next;
}

Result<config::ClusterPreferences> store_cluster_preferences(config::ClusterPreferences& held,
                                                             config::ClusterPreferences next,
                                                             const std::filesystem::path& dir, std::int64_t now_ms) {
  migrate_preference_keys(object_of(next));
  // Replaces whatever stamp came with `next`: with 500 held and a clock at 400, the result is 501.
  next.updated_at = next_revision(now_ms, held.updated_at);
  // The save comes before the assignment to `held`, so no rollback is needed when it fails.
  if (auto saved = config::save_cluster_preferences(dir, next); !saved)
    return fail("failed to save cluster preferences: " + saved.error().to_string());
  held = next;
  return next;
}

// Both callers have let go of the write lock by now, so the publish hook does not run under it.
std::vector<ServerMessage> finish_cluster_preferences_change(const NodeAdminServices& services,
                                                             Result<config::ClusterPreferences> stored) {
  if (!stored) return {error_reply(stored.error().chain().front())};
  if (services.publish_preferences) services.publish_preferences(*stored);
  return {ServerMessage::make(server_message::ClusterPreferences{preferences_to_wire(*stored)})};
}

// Without a preferences record the answer is an empty one, whereas the two writers reply with an
// error.
std::vector<ServerMessage> serve_cluster_preferences(const NodeAdminServices& services) {
  config::ClusterPreferences copy;
  if (services.preferences) {
    // The lock covers only the copy; converting to the wire form happens after it is released.
    std::shared_lock read(services.preferences->mutex);
    copy = services.preferences->preferences;
  }
  return {ServerMessage::make(server_message::ClusterPreferences{preferences_to_wire(copy)})};
}

std::vector<ServerMessage> set_cluster_preferences(const NodeAdminServices& services,
                                                   const client_message::SetClusterPreferences& request,
                                                   std::int64_t now_ms) {
  if (!services.preferences) return {error_reply("the cluster preferences could not be read on this node")};
  Result<config::ClusterPreferences> stored;
  {
    std::unique_lock write(services.preferences->mutex);
    stored = store_cluster_preferences(services.preferences->preferences, preferences_from_wire(request.preferences),
                                       services.preferences_dir, now_ms);
  }
  return finish_cluster_preferences_change(services, std::move(stored));
}

std::vector<ServerMessage> patch_cluster_preferences(const NodeAdminServices& services,
                                                     const client_message::PatchClusterPreferences& request,
                                                     std::int64_t now_ms) {
  if (!services.preferences) return {error_reply("the cluster preferences could not be read on this node")};
  Result<config::ClusterPreferences> stored;
  {
    // Held across both the patch and the store: if it were released in between, another client's
    // change could be overwritten by a candidate built from the older record.
    std::unique_lock write(services.preferences->mutex);
    stored = patch_preference_values(services.preferences->preferences, request.set, request.unset);
    // A refused patch skips the store and leaves its error in `stored`, which the common tail
    // turns into the reply.
    if (stored)
      stored = store_cluster_preferences(services.preferences->preferences, std::move(*stored), services.preferences_dir,
                                         now_ms);
  }
  return finish_cluster_preferences_change(services, std::move(stored));
}

}  // namespace wendro::daemon::node_admin
