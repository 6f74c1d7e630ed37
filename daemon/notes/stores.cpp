/*
 * Builds the two stores a vault's notes live in and the object keys used inside them. For the
 * bucket, the client settings are settled first, the client is built from them, and a key prefix
 * is wrapped around it last. The key functions apply their own rule to a name or path and then
 * hand the text to the object key parser, which has the final say. Failures are returned as
 * errors, most with context added.
 */
#include "daemon/notes/stores.hpp"

#include "daemon/config/vault_paths.hpp"
#include "util/object_store/local_store.hpp"
#include "util/object_store/object_path.hpp"
#include "util/object_store/prefix_store.hpp"
#include "util/text/unicode.hpp"

namespace wendro::config {
namespace fs = std::filesystem;

namespace {

bool has_text(const std::optional<std::string>& v) { return v && !v->empty(); }

constexpr std::string_view kBackupFolder = ".wendro-backup";

}  // namespace

object_store::S3Config notes_s3_config(const VaultSection& vault) {
  object_store::S3Config config;
  // A single key, or an empty one, counts as no keys at all, so a vault key is not paired with one
  // from the environment.
  if (has_text(vault.access_key) && has_text(vault.secret_key)) {
    config.credentials = object_store::sigv4::Credentials{*vault.access_key, *vault.secret_key, std::nullopt};
  } else {
    // This replaces the whole config, so the vault's own fields have to be applied after it.
    config = object_store::s3_config_from_env();
  }
  // Set even when empty, unlike region and endpoint, so a bucket from the environment does not
  // survive.
  config.bucket = vault.bucket.value_or("");
  if (has_text(vault.region)) config.region = vault.region;
  if (has_text(vault.endpoint)) {
    config.endpoint = vault.endpoint;
    config.allow_http = vault.endpoint->starts_with("http://");
  }
  return config;
}

Result<object_store::SharedObjectStore> build_notes_s3_store(const VaultSection& vault) {
  if (!has_text(vault.bucket)) return failf("vault {} has no S3 bucket", vault.id);
  auto store = object_store::build_s3_store(notes_s3_config(vault));
  if (!store) return std::unexpected(std::move(store.error()).context("failed to build S3 store for notes"));
  if (!vault.prefix) return store;
  std::string_view prefix = *vault.prefix;
  while (prefix.starts_with('/')) prefix.remove_prefix(1);
  while (prefix.ends_with('/')) prefix.remove_suffix(1);
  // "/team/notes/" has become "team/notes" here; "" or "/" leaves nothing, and the store then
  // covers the whole bucket.
  if (prefix.empty()) return store;
  auto parsed = object_store::parse_object_path(prefix);
  if (!parsed) return std::unexpected(std::move(parsed.error()).context("invalid vault key prefix"));
  return object_store::with_prefix(std::move(*store), *parsed);
}

Result<object_store::SharedObjectStore> local_vault_store(const VaultSection& vault) {
  auto dir = notes_vaults_dir(vault);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return with_context(object_store::open_local_vault_store(*dir), "opening notes vault {}", dir->string());
}

Result<std::string> backup_object_key(std::string_view name) {
  // Refusing a leading dot also rules out "." and "..", and refusing separators keeps the key one
  // level below the backup folder.
  if (name.empty() || name.starts_with('.') || name.find_first_of("/\\") != std::string_view::npos)
    return failf("invalid backup name {}", name);
  std::string key(kBackupFolder);
  key.append("/").append(name);
  auto parsed = object_store::parse_object_key(key);
  if (!parsed) return std::unexpected(std::move(parsed.error()).context("invalid backup key"));
  return parsed;
}

Result<std::string> vault_key_prefix(const fs::path& vault_dir, const fs::path& path) {
  auto p = path.begin();
  // Whole components are compared, so "/v/notes2/a.md" is not taken as inside "/v/notes", while
  // "/v/notes/a/b.md" leaves "a/b.md".
  for (auto d = vault_dir.begin(); d != vault_dir.end(); ++d) {
    if (d->empty()) continue;  // the trailing "/" of "/v/notes/"
    if (p == path.end() || *p != *d) return failf("path {} is outside the vault", path.string());
    ++p;
  }
  fs::path rel;
  for (; p != path.end(); ++p) rel /= *p;
  std::string text = text::lossy_utf8(rel.native());
  for (char& c : text)
    if (c == '\\') c = '/';
  auto key = object_store::parse_object_key(text);
  if (!key) return failf("invalid note name for S3 key: {}", text::lossy_utf8(rel.native()));
  return key;
}


}  // namespace wendro::config
