/*
 * Derives, loads and creates the key that seals and fingerprints configuration secrets. The file
 * holds 32 bytes as base64 text; from_bytes turns them into two subkeys, and only those are kept
 * in a HistoryKey. Loading tells a missing file from an unusable one, and
 * load_or_create_history_key relies on that to generate a key only when there is none.
 */
#include "util/history/history_key.hpp"

#include <fmt/format.h>

#include "util/base64.hpp"
#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/crypto/random.hpp"
#include "util/crypto/secure.hpp"
#include "util/identity/private_file.hpp"
#include "util/text/unicode.hpp"

namespace wendro::history {
namespace fs = std::filesystem;

// The raw bytes key two HMACs over different labels. Changing the sealing label would make values
// sealed earlier impossible to open; changing the other would alter every fingerprint.
HistoryKey HistoryKey::from_bytes(const crypto::Key32& k) {
  HistoryKey key;
  key.sealing_ = crypto::hmac_sha256(k, crypto::as_bytes(kSealingLabel));
  key.fingerprint_ = crypto::hmac_sha256(k, crypto::as_bytes(kFingerprintLabel));
  return key;
}

// Each copy wipes its own subkeys when it goes away.
HistoryKey::~HistoryKey() {
  crypto::secure_zero(sealing_);
  crypto::secure_zero(fingerprint_);
}

std::string HistoryKey::fingerprint(crypto::ByteView bytes) const {
  auto tag = crypto::hmac_sha256(fingerprint_, bytes);
  return crypto::hex_encode(crypto::ByteView(tag.data(), 8));
}

fs::path history_key_path(const fs::path& data_dir) { return data_dir / "history.key"; }

Result<std::optional<HistoryKey>> load_history_key(const fs::path& path) {
  auto text = identity::read_owner_only_file(path);
  if (!text) return std::unexpected(std::move(text.error()).context(fmt::format("reading {}", path.string())));
  // Success with an empty optional means no file, which is not an error.
  if (!*text) return std::optional<HistoryKey>{};
  // The key file is text; bytes that are not UTF-8 are a read failure, not a bad key.
  if (!text::is_valid_utf8(**text)) {
    crypto::secure_zero(**text);
    return std::unexpected(Error("stream did not contain valid UTF-8").context(fmt::format("reading {}", path.string())));
  }
  // Trimming allows a trailing newline in the file.
  auto bytes = base64::decode(text::trim_unicode_space(**text));
  crypto::secure_zero(**text);
  if (!bytes) return std::unexpected(std::move(bytes.error()).context(fmt::format("{} is not base64", path.string())));
  if (bytes->size() != 32) {
    crypto::secure_zero(*bytes);
    return failf("{} must hold 32 bytes", path.string());
  }
  crypto::Key32 k{};
  std::copy(bytes->begin(), bytes->end(), k.begin());
  crypto::secure_zero(*bytes);
  HistoryKey key = HistoryKey::from_bytes(k);
  crypto::secure_zero(k);
  return std::optional<HistoryKey>(key);
}

Result<HistoryKey> load_or_create_history_key(const fs::path& path, const FileWriter& write) {
  auto existing = load_history_key(path);
  // A damaged or unreadable file ends here. Replacing it with a new key would leave existing
  // sealed values unopenable.
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return **existing;
  auto k = crypto::random_array<32>();
  if (!k) return std::unexpected(k.error());
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(Error(ec.message()).context(fmt::format("creating {}", path.parent_path().string())));
  }
  std::string text = base64::encode(*k);
  auto written = write(path, text);
  crypto::secure_zero(text);
  // The key is handed out only once it is stored, so nothing gets sealed under a key that was
  // never written.
  if (!written) return std::unexpected(written.error());
  HistoryKey key = HistoryKey::from_bytes(*k);
  crypto::secure_zero(*k);
  return key;
}

}  // namespace wendro::history
