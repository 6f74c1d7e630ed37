/*
 * Decides by name alone whether a configuration key holds a secret: the name is lowercased, then
 * tried against whole names, one substring and a list of endings.
 */
#include "util/toml/secret_keys.hpp"

#include <algorithm>
#include <string>

namespace wendro::toml {

bool is_secret_key(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Matched as whole names only: `pat` hits, `path` and `my_pat` do not.
  static constexpr std::string_view kExact[] = {"token",      "tokens",      "secret",     "password",
                                                "passphrase", "credential",  "credentials", "pat",
                                                "api_key",    "private_key", "access_key",  "verifier",
                                                "salt",       "env"};
  // The leading underscore keeps the match at a word boundary: `GitHub_Token` becomes
  // `github_token` and hits, `mytoken` does not.
  static constexpr std::string_view kSuffixes[] = {"_token",   "_tokens",       "_password",
                                                   "_api_key", "_private_key",  "_access_key"};
  std::string_view l = lower;
  if (std::find(std::begin(kExact), std::end(kExact), l) != std::end(kExact)) return true;
  if (l.find("secret") != std::string_view::npos) return true;
  return std::any_of(std::begin(kSuffixes), std::end(kSuffixes), [&](std::string_view s) { return l.ends_with(s); });
}

}  // namespace wendro::toml
