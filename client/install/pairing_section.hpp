#pragma once
// The `[pairing]` section the client writes into a node's config.toml: made from a generated
// pairing code, a code the desktop application left in a file, or a custom password. Only a
// verifier (PBKDF2-HMAC-SHA256, 600000 rounds, a fresh 16-byte salt) is stored; the code is
// kept in memory for the install to show.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/console.hpp"
#include "util/crypto/bytes.hpp"
#include "util/error.hpp"
#include "util/pairing/proofs.hpp"

namespace wendro::client::install {

inline constexpr std::int64_t kPairingCodeLifetimeMs = 86400000;  // 24 hours

struct NewPairing {
  crypto::Key32 verifier{};
  pairing::Salt salt{};
  std::int64_t created_at = 0;  // Unix ms
  std::optional<std::int64_t> expires_at;
  bool custom = false;
  bool single_use = false;
  std::optional<std::string> code;  // display form, XXXXX-XXXXX-XXXXX-XXXXX
  bool from_file = false;
};

// No expiry, reusable, no code. The secret goes through the rule of its kind first.
Result<NewPairing> new_pairing(bool custom, std::string_view secret, std::int64_t created_at);
// Single use, valid for 24 hours from `now_ms`, the code kept in its display form.
Result<NewPairing> pairing_from_code(std::string_view code, std::int64_t now_ms);
Result<NewPairing> pairing_from_code(std::string_view code);
// Reads the code and deletes the file, also when the code is invalid (a failed delete is a
// warning on standard error).
Result<NewPairing> read_pairing_code_file(const std::filesystem::path& path, const Console& console);

std::string render_pairing_section(const NewPairing& pairing);
// `config` with its `pairing` key replaced by the section (the text is rewritten with sorted
// keys; comments do not survive).
Result<std::string> insert_pairing_section(std::string_view config, const NewPairing& pairing);

}  // namespace wendro::client::install
