#pragma once
// The former variable prefix ZAPH_ beside WENDRO_: the start-up pass that makes both names of
// every suffix hold the same value (the WENDRO_ value winning), and the reader of one suffix.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace wendro {

// Run once, first thing in a process entry, while it is the only thread: for every suffix set
// under either prefix, both names are set afterwards. Pairs whose name or value is not valid
// UTF-8 are left out of the pass; nothing is removed and no other variable changes.
void reconcile_legacy_env();

struct EnvNotUnicode {};
// The value, absent (nullopt in the variant's first member), or a value that is not UTF-8.
using EnvValue = std::variant<std::optional<std::string>, EnvNotUnicode>;

// WENDRO_<suffix> when it exists (even when it is not UTF-8), else ZAPH_<suffix>.
EnvValue env_var_with_legacy(std::string_view suffix);

}  // namespace wendro
