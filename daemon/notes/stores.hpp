#pragma once
// The two stores a notes vault is synchronised between (the vault's folder on this node and
// its S3-compatible bucket), and the key rules shared by the notes sync and the knowledge
// backups: backup keys, the key of a file inside a vault, and content digests.

#include <filesystem>
#include <string>
#include <string_view>

#include "daemon/config/sections/notes.hpp"
#include "util/error.hpp"
#include "util/object_store/object_store.hpp"
#include "util/object_store/s3_store.hpp"

namespace wendro::config {

// The client settings of a vault with a bucket: the vault's own keys when both are set and not
// empty (nothing else is then read), else the standard environment variables; then the
// vault's bucket, region and endpoint over those, an "http://" endpoint allowing plain HTTP.
object_store::S3Config notes_s3_config(const VaultSection& vault);

// The vault's bucket as a store, its keys below the vault's `prefix` when one is set.
// Errors: "vault {id} has no S3 bucket"; "failed to build S3 store for notes" over the
// client's error; "invalid vault key prefix" over the key rules' error. Makes no request.
Result<object_store::SharedObjectStore> build_notes_s3_store(const VaultSection& vault);

// The vault's folder on this node (which must exist) as a store.
Result<object_store::SharedObjectStore> local_vault_store(const VaultSection& vault);

// ".wendro-backup/<name>": "invalid backup name {name}" for an empty name, one starting with
// "." or holding "/" or "\"; "invalid backup key" over the key rules' error.
Result<std::string> backup_object_key(std::string_view name);

// The object key of `path` inside `vault_dir`: the relative path with "/" separators.
// Errors: "path {path} is outside the vault"; "invalid note name for S3 key: {relative}".
Result<std::string> vault_key_prefix(const std::filesystem::path& vault_dir, const std::filesystem::path& path);
inline Result<std::string> note_object_key(const std::filesystem::path& vault_dir, const std::filesystem::path& path) {
  return vault_key_prefix(vault_dir, path);
}

}  // namespace wendro::config
