/*
 * Yields the node's key pair from its file, or makes one and stores it on the first start. An
 * existing file takes precedence over a legacy key, which is then only compared with it and
 * logged. When the file is absent, the legacy key or a generated one is written by an exclusive
 * create, and a process that loses that race adopts the winner's key.
 */
#include "util/identity/identity_file.hpp"

#include "util/crypto/secure.hpp"
#include "util/identity/private_file.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"

namespace wendro::identity {
namespace {

const log::Log kLog("wendro_util::identity");

// The advice to remove the file is for one found at start; load_or_create_identity omits it when
// rereading a file another process has just created.
std::string corrupt_text(const std::filesystem::path& path, bool with_advice) {
  std::string text = "identity file " + path.string() + " is corrupt";
  if (with_advice)
    text +=
        "; restore it from a backup or remove it to generate a new identity (peers and clients will then refuse "
        "this node until they trust the new one)";
  return text;
}

// The file's pair, or none when the file does not exist.
Result<std::optional<IdentityKeyPair>> read_key_file(const std::filesystem::path& path, bool with_advice) {
  auto text = read_owner_only_file(path);
  if (!text) return std::unexpected(std::move(text.error()).context("failed to read " + path.string()));
  // A missing file is a normal result, not an error; it is what lets the caller create a key.
  if (!*text) return std::optional<IdentityKeyPair>{};
  // The key file is text; bytes that are not UTF-8 are a read failure, not a corrupt key.
  if (!text::is_valid_utf8(**text))
    return std::unexpected(Error("stream did not contain valid UTF-8").context("failed to read " + path.string()));
  auto pair = parse_identity_key_text(**text);
  if (!pair) return std::unexpected(std::move(pair.error()).context(corrupt_text(path, with_advice)));
  return std::optional<IdentityKeyPair>(std::move(*pair));
}

// A legacy key of blanks only counts as not configured, so a new identity is generated instead of
// failing to parse.
bool has_text(std::optional<std::string_view> legacy) {
  return legacy && !text::trim_unicode_space(*legacy).empty();
}

// Only logs and never fails: once the key file has been read, a broken or different legacy key
// cannot stop the start. The warning shows public keys, not the secret ones.
void compare_with_legacy(const std::filesystem::path& path, const IdentityKeyPair& pair, std::string_view legacy) {
  auto legacy_pair = parse_identity_key_text(legacy);
  if (!legacy_pair) {
    kLog.warn("ignoring an unreadable [tunnel] secret_key; identity.key wins",
              {log::kv("error", legacy_pair.error().to_string())});
    return;
  }
  if (legacy_pair->public_key() != pair.public_key())
    kLog.warn("[tunnel] secret_key differs from identity.key; identity.key wins",
              {log::kv("path", path), log::kv("identity", public_key_hex(pair)),
               log::kv("legacy", public_key_hex(*legacy_pair))});
}

}  // namespace

Result<LoadedIdentity> load_or_create_identity(const std::filesystem::path& path,
                                               std::optional<std::string_view> legacy_key_text) {
  auto existing = read_key_file(path, true);
  // Any read or parse failure stops here, so creation below is reached only when the file did not
  // exist.
  if (!existing) return std::unexpected(existing.error());
  if (*existing) {
    if (has_text(legacy_key_text)) compare_with_legacy(path, **existing, *legacy_key_text);
    return LoadedIdentity{std::move(**existing), IdentitySource::loaded};
  }

  std::optional<LoadedIdentity> made;
  if (has_text(legacy_key_text)) {
    auto pair = parse_identity_key_text(*legacy_key_text);
    // Falling back to a generated key here would silently change the node's identity.
    if (!pair)
      return std::unexpected(std::move(pair.error()).context("[tunnel] secret_key cannot be migrated to identity.key"));
    made.emplace(LoadedIdentity{std::move(*pair), IdentitySource::migrated});
  } else {
    auto pair = generate_identity();
    if (!pair) return std::unexpected(pair.error());
    made.emplace(LoadedIdentity{std::move(*pair), IdentitySource::generated});
  }

  std::string content = identity_key_file_text(made->pair);
  auto created = create_private_file(path, crypto::as_bytes(content));
  // The text holds the secret key, so it is wiped before any of the returns below, on success and
  // failure alike.
  crypto::secure_zero(content);
  if (created) return std::move(*made);
  // Only a lost race goes on; any other failure is returned, and the pair made above is not used
  // without being stored.
  if (!created.error().already_exists) return std::unexpected(created.error().error);

  // Another process created the file first: its key is the node's key.
  auto winner = read_key_file(path, false);
  if (!winner) return std::unexpected(winner.error());
  // The file existed a moment ago but is gone again; this reports an error instead of trying to
  // create it once more.
  if (!*winner) return fail("failed to read " + path.string());
  return LoadedIdentity{std::move(**winner), IdentitySource::loaded};
}

}  // namespace wendro::identity
