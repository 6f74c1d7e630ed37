#pragma once
// The colours users give to folders of a notes vault, kept in ".wendro-folders.json" at the
// root of the vault. Keys this system does not know are kept with their values and written
// back, so that a file written by a newer node survives an older one.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "util/error.hpp"

namespace wendro {

struct FolderMeta {
  std::optional<std::string> color;
  std::map<std::string, rec::AnyJson> extra;  // kept keys; not a field of the file
};
REC_DECLARE(FolderMeta)

struct FoldersFile {
  std::uint32_t version = 1;  // the folder-colour operations refuse any other number
  std::map<std::string, FolderMeta> folders;  // by the folder's path in the vault
  std::map<std::string, rec::AnyJson> extra;  // kept keys; not a field of the file
};
REC_DECLARE(FoldersFile)

// The file's text read; only an object is accepted.
Result<FoldersFile> read_folders_file(std::string_view text);

// Pretty-printed with two spaces: `version`, `folders` (each folder's `color` first, left out
// when it has none, then its kept keys), then the file's kept keys.
std::string write_folders_file(const FoldersFile& file);

}  // namespace wendro
