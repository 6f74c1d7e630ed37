#pragma once
// The environment of a program started as another account.
//
// The base is the account's own environment (HOME, USER, LOGNAME, SHELL from its entry, the
// system PATH). The caller's product variables (names starting "WENDRO_" or "ZAPH_", in any
// letter case) always pass and replace the account's own; a caller variable "WENDRORUNAS_NAME"
// supplies NAME when the account's environment lacks it. Nothing else of the caller's
// environment reaches the program: it may hold another account's secrets.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendro::runas {

inline constexpr std::string_view kPassThroughPrefix = "WENDRORUNAS_";

// The name of a "NAME=VALUE" entry: up to the first "=" that is not its first character.
std::string_view environment_entry_name(std::string_view entry);
// "WENDRO_..." or "ZAPH_...", the prefix in any letter case.
bool is_product_variable(std::string_view name);
// Orders by name with ASCII letters upper-cased, a name before the longer names it begins.
bool environment_name_less(std::string_view a, std::string_view b);

// The entries to pass: `account_entries` ("NAME=VALUE", the account's base) merged with the
// caller's `own` variables as described above, sorted by name (stable).
std::vector<std::string> merge_environment(const std::vector<std::string>& account_entries,
                                           const std::vector<std::pair<std::string, std::string>>& own);

// This process's variables, leaving out any whose name or value is not valid UTF-8.
std::vector<std::pair<std::string, std::string>> own_environment();

}  // namespace wendro::runas
