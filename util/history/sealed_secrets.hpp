#pragma once
// Keeping secrets out of stored configuration versions: every value under a secret-named key
// is sealed (AES-256-GCM under the history key, bound to its dotted path) with a keyed
// fingerprint beside it, so versions can be compared secret by secret without opening them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/history/history_key.hpp"
#include "util/toml/document.hpp"
#include "util/toml/secret_keys.hpp"

namespace wendro::history {

using toml::is_secret_key;

// Visits every value under a secret key, depth first in key byte order; the visitor may replace
// the value. Values beneath a secret key are not visited on their own.
using SecretVisitor = std::function<Result<void>(const std::string& dotted_path, toml::Node& value)>;
Result<void> walk_secret_values(toml::Node& document, const SecretVisitor& visit);

// The TOML text of a table whose only key is `v`, holding the value.
Result<std::string> secret_payload_text(const toml::Node& value);

struct SealedParts {
  std::string_view sealed_bytes_base64;
  std::string_view fingerprint;
};
// Recognises "enc:v1:" + B + "|fp:" + F.
std::optional<SealedParts> parse_sealed_value(std::string_view text);

Result<void> seal_secret_value(const HistoryKey& key, const std::string& path, toml::Node& value);
// Opens a sealed text in place; a value that cannot be opened stays and its path is listed.
void open_secret_value(const HistoryKey* key, const std::string& path, toml::Node& value,
                       std::vector<std::string>& unresolved);

Result<std::string> seal_config(std::string_view text, const HistoryKey& key);
Result<std::string> mask_current_config(std::string_view text, const HistoryKey* key);
Result<std::string> mask_config_version(std::string_view text);
// Opens every sealed value of a parsed document; returns the paths that failed to open.
std::vector<std::string> open_secret_values(toml::Node& document, const HistoryKey* key);

// "<encrypted secret, fp {}>" with the fingerprint of the bytes exactly as passed.
std::string secret_fingerprint_text(const HistoryKey& key, std::string_view bytes);

// The document laid out the way stored versions are written.
Result<std::string> write_config_document(const toml::Node& document);

}  // namespace wendro::history
