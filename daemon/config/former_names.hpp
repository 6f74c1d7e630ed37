#pragma once
// What the former product's installations left under other names: the notes folder and
// "zaph-" keys.

#include <filesystem>

#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::config {

// Moves a notes folder to its new place; nothing when it is already there.
Result<void> move_notes_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// "zaph-" keys of a JSON object renamed to "wendro-"; true when there was one.
bool rename_former_keys(json::Value& object);

}  // namespace wendro::config
