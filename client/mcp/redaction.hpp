#pragma once
// Credentials kept out of what the tools hand an agent: the connection's own token, runs of
// text shaped like published credential formats or long random keys, and the values of
// members whose names say they hold a secret.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/json/value.hpp"

namespace wendro::client::mcp {

// Appends `run` (one run of token characters) to `out`, or "[redacted]" when it looks like a
// credential.
void append_redacted_word(std::string_view run, std::string& out);
// The text with `secret` (when 8 bytes or longer) and every credential-like run replaced.
std::string redact_secrets(std::string_view text, std::optional<std::string_view> secret);
// A member name that says it holds a secret (token, password, api key, ...).
bool is_secret_key(std::string_view name);
// Every string redacted and clipped to `limit` characters; values under secret names hidden.
void redact_value(json::Value& value, std::size_t limit, std::optional<std::string_view> secret);

}  // namespace wendro::client::mcp
