#pragma once
// Owner-only key files: created once and never overwritten, read only when nobody but the
// owner can reach them.

#include <filesystem>
#include <optional>
#include <string>

#include "util/crypto/bytes.hpp"
#include "util/error.hpp"

namespace wendro::identity {

struct CreateFileError {
  Error error;
  bool already_exists = false;  // the final name was taken (another creator won)
};

// Writes `content` to `path` only when no file of that name exists: a temporary 0600 file in
// the same folder (parents created 0700 when missing), written and flushed, then hard-linked to
// the final name, which never replaces an existing name. Readers see either no file or a
// complete one.
std::expected<void, CreateFileError> create_private_file(const std::filesystem::path& path,
                                                         crypto::ByteView content);

// The whole file, or none when it does not exist. Refuses a file that is not a regular file,
// belongs to another user, or can be read or written by group or others: a key that others
// could read is treated as exposed rather than used quietly.
Result<std::optional<std::string>> read_owner_only_file(const std::filesystem::path& path);

}  // namespace wendro::identity
