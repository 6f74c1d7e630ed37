/*
 * Finds the home of the agent account and reads from the programs' settings files which model and
 * effort they would use. read_provider_defaults drives the work: for each wanted program it starts
 * with an entry holding the name alone and replaces it only when the file was read and parsed. The
 * two parsers take text and touch no files, and they report broken syntax to the caller, which
 * logs it.
 */
#include "daemon/model_catalog/provider_defaults.hpp"

#include <fstream>
#include <iterator>

#include "daemon/config/programs/sandbox_registry.hpp"
#include "daemon/core/logging.hpp"
#include "util/json/parser.hpp"
#include "util/platform/os_users.hpp"
#include "util/text/ascii.hpp"
#include "util/toml/parser.hpp"

namespace wendro::daemon::model_catalog {

namespace {

const Log& defaults_log() {
  static const Log log("wendro_daemon::model_catalog");
  return log;
}

// Serves JSON values and TOML nodes alike. A null pointer, a non-string and a blank string all
// count as unset, so a setting of "  " still lets the caller's fallback apply.
template <class V>
std::optional<std::string> trimmed_text(const V* v) {
  if (!v || !v->is_string()) return std::nullopt;
  auto t = text::trim_space(v->as_string());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::optional<std::string> read_provider_config(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload keeps a failed check from throwing.
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    defaults_log().warn("could not read provider config", {kv("path", path.string()), kv("error", std::strerror(errno))});
    return std::nullopt;
  }
  // An empty file gives an empty string, not none, so it still reaches the parser.
  return std::string{std::istreambuf_iterator<char>(in), {}};
}

Result<ProviderDefault> claude_default_model(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return fail(json::describe(text, v.error()));
  ProviderDefault d{.provider = "claude"};
  // Valid JSON that is not an object gives an entry without values, not a failure.
  if (!v->is_object()) return d;
  const auto* env = v->find("env");
  // The variable in the "env" object wins over the top-level "model", which is read only when the
  // variable is absent, blank or not a string.
  d.model = trimmed_text(env && env->is_object() ? env->find("ANTHROPIC_MODEL") : nullptr);
  if (!d.model) d.model = trimmed_text(v->find("model"));
  d.effort = trimmed_text(v->find("effortLevel"));
  return d;
}

Result<ProviderDefault> codex_default_model(std::string_view text) {
  auto doc = toml::parse(text);
  if (!doc) return fail(doc.error().message);
  ProviderDefault d{.provider = "codex"};
  // Stays null unless "profile" is a string that names a table inside "profiles"; the top-level
  // keys then decide alone.
  const toml::Node* profile = nullptr;
  if (const auto* name = doc->find("profile"); name && name->is_string())
    if (const auto* profiles = doc->find("profiles"); profiles && profiles->is_table())
      if (const auto* p = profiles->find(name->as_string()); p && p->is_table()) profile = p;
  if (profile) {
    d.model = trimmed_text(profile->find("model"));
    d.effort = trimmed_text(profile->find("model_reasoning_effort"));
  }
  // The fallback works per field: a profile with just model "a", over top-level model "b" and
  // effort "high", gives "a" with "high".
  if (!d.model) d.model = trimmed_text(doc->find("model"));
  if (!d.effort) d.effort = trimmed_text(doc->find("model_reasoning_effort"));
  return d;
}

ProviderDefault unknown_provider_default(std::string_view provider) { return ProviderDefault{.provider = std::string(provider)}; }

std::vector<ProviderDefault> read_provider_defaults(const std::optional<std::string>& agent_account,
                                                    const std::optional<std::string>& provider) {
  auto home = platform::home_dir_for_user(platform::OsUsers::current(), agent_account,
                                           [](std::string_view user) { return config::sandbox_for_user(user).has_value(); });
  // Without a home the result is empty, unlike a missing settings file, which still yields an
  // entry with the program's name.
  if (!home) {
    defaults_log().warn("no home directory for the agent account; provider defaults unknown", {kv("user", agent_account.value_or(""))});
    return {};
  }
  std::vector<ProviderDefault> out;
  // The filter is matched exactly, so callers must pass the lower-case provider name.
  if (!provider || *provider == "claude") {
    const auto path = *home / ".claude" / "settings.json";
    ProviderDefault d = unknown_provider_default("claude");
    if (auto text = read_provider_config(path)) {
      if (auto parsed = claude_default_model(*text)) d = std::move(*parsed);
      else
        defaults_log().warn("unreadable Claude settings; default model unknown", {kv("path", path.string()), kv("error", parsed.error().to_string())});
    }
    out.push_back(std::move(d));
  }
  if (!provider || *provider == "codex") {
    const auto path = *home / ".codex" / "config.toml";
    ProviderDefault d = unknown_provider_default("codex");
    if (auto text = read_provider_config(path)) {
      if (auto parsed = codex_default_model(*text)) d = std::move(*parsed);
      else
        defaults_log().warn("unreadable Codex config; default model unknown", {kv("path", path.string()), kv("error", parsed.error().to_string())});
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace wendro::daemon::model_catalog
