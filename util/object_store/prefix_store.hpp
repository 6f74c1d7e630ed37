#pragma once
// A store whose keys all lie under a fixed prefix of another store: key "a.md" of the wrapper
// is "team/notes/a.md" of the inner store, and listings give keys relative to the prefix.

#include <string_view>

#include "util/object_store/object_store.hpp"

namespace wendro::object_store {

// `prefix` is read by the key rules ("/team/notes/" is "team/notes"); an empty prefix gives
// the inner store itself.
Result<SharedObjectStore> with_prefix(SharedObjectStore inner, std::string_view prefix);

}  // namespace wendro::object_store
