#pragma once
// A store over a folder of this machine: the objects are the regular files below the folder,
// each named by its path relative to the folder with "/" separators. Every key is read by the
// key rules and every file operation is confined to the folder: no key, link or folder swapped
// for a link reaches anything outside it. Links inside the folder are neither listed nor
// followed.

#include <filesystem>

#include "util/object_store/object_store.hpp"

namespace wendro::object_store {

// Opens an existing folder as a store.
Result<SharedObjectStore> open_local_vault_store(const std::filesystem::path& folder);

}  // namespace wendro::object_store
