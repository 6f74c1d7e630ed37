#pragma once
// The node's history key (history.key): seals the secrets of stored configuration versions and
// keys their fingerprints. Two subkeys are derived from the file's 32 bytes, one per purpose.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "util/crypto/bytes.hpp"
#include "util/error.hpp"

namespace wendro::history {

inline constexpr std::string_view kSealingLabel = "wendro-config-history-seal-v1";   // 29 bytes
inline constexpr std::string_view kFingerprintLabel = "wendro-config-history-fp-v1";  // 27 bytes

class HistoryKey {
 public:
  static HistoryKey from_bytes(const crypto::Key32& k);
  HistoryKey(const HistoryKey&) = default;
  HistoryKey& operator=(const HistoryKey&) = default;
  ~HistoryKey();

  const crypto::Key32& sealing_key() const { return sealing_; }
  const crypto::Key32& fingerprint_key() const { return fingerprint_; }
  // First 8 bytes of HMAC-SHA256 under the fingerprint key, as 16 lowercase hex digits.
  std::string fingerprint(crypto::ByteView bytes) const;

 private:
  HistoryKey() = default;
  crypto::Key32 sealing_{};
  crypto::Key32 fingerprint_{};
};

inline HistoryKey history_key_from_bytes(const crypto::Key32& k) { return HistoryKey::from_bytes(k); }

// The writer that places a key or version file (the daemon passes its private-file writer).
using FileWriter = std::function<Result<void>(const std::filesystem::path&, std::string_view)>;

std::filesystem::path history_key_path(const std::filesystem::path& data_dir);
// None exactly when the file does not exist.
Result<std::optional<HistoryKey>> load_history_key(const std::filesystem::path& path);
// An existing file is never overwritten, however damaged.
Result<HistoryKey> load_or_create_history_key(const std::filesystem::path& path, const FileWriter& write);

}  // namespace wendro::history
