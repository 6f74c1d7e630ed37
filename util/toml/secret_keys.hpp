#pragma once
// The one rule that decides which configuration key names hold secrets (tokens, keys,
// passwords, secrets): stored versions seal their values, error excerpts leave them out.

#include <string_view>

namespace wendro::toml {

bool is_secret_key(std::string_view name);

}  // namespace wendro::toml
