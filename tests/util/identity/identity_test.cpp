/*
 * Checks how a node's key file is created, loaded or migrated from a legacy setting, and how the
 * key is then written as hex or DER and used to sign. The file tests share a fixture whose
 * temporary folder starts without a key, so a test either writes the file with chosen bytes and
 * mode or lets the loader create it. Results are read from the returned source and public key,
 * from the error chain and from the captured log. Seeds made of one repeated byte keep the keys
 * predictable.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "util/base64.hpp"
#include "util/crypto/hex.hpp"
#include "util/identity/identity_file.hpp"
#include "util/identity/private_file.hpp"
#include "util/log/capture.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::identity {
namespace {
namespace fs = std::filesystem;

// A fresh folder per test and a captured log.
class IdentityFile : public ::testing::Test {
 protected:
  fs::path key_path() const { return dir_ / "identity.key"; }
  void write_key(const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    // The unnamed stream closes at the end of this statement, so the bytes are written before the
    // mode is set.
    std::ofstream(key_path(), std::ios::binary) << text;
    fs::permissions(key_path(), perms);
  }
  std::vector<std::string> logs() const { return log_.messages(); }

  // Members are built in declaration order, so temp_ must come before dir_, whose initialiser asks
  // it for the path.
  platform::testing::TempDir temp_;
  fs::path dir_ = temp_.path();
  log::Capture log_;
};

// Gives 44 base64 characters for 32 equal bytes, the last one padding, without the line feed that
// the stored file has.
std::string seed_text(std::uint8_t fill) {
  crypto::Key32 seed;
  seed.fill(fill);
  return base64::encode(seed);
}

TEST_F(IdentityFile, GeneratesOnceThenLoadsTheSameKey) {
  auto first = load_or_create_identity(key_path(), std::nullopt);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->source, IdentitySource::generated);
  // The 44 base64 characters and a line feed make 45.
  EXPECT_EQ(fs::file_size(key_path()), 45u);
  EXPECT_EQ(fs::status(key_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto second = load_or_create_identity(key_path(), std::string_view("   "));  // blank legacy is absent
  ASSERT_TRUE(second);
  EXPECT_EQ(second->source, IdentitySource::loaded);
  EXPECT_EQ(second->pair.public_key(), first->pair.public_key());
  // No stray temporary file is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// White space around the key is trimmed, but padding and length are strict. Cutting 44 characters
// to 43 removes only the padding sign and fails as base64, while 31 and 33 bytes decode well and
// fail on length.
TEST_F(IdentityFile, KeyTextForms) {
  struct Case {
    std::string text;
    std::string error;  // empty: loads
  } cases[] = {
      {seed_text(1) + "\r\n", ""},
      {"  \t" + seed_text(1) + "  ", ""},
      {seed_text(1).substr(0, 43), "identity key is not valid base64"},
      {base64::encode(crypto::Bytes(31, 1)), "identity key must be 32 bytes"},
      {base64::encode(crypto::Bytes(33, 1)), "identity key must be 32 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_key(c.text);
    auto r = load_or_create_identity(key_path(), std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->source, IdentitySource::loaded);
      continue;
    }
    ASSERT_FALSE(r);
    auto chain = r.error().chain();
    // The chain runs from outer context to cause: first what the operator can do, then what was
    // wrong with the text.
    EXPECT_EQ(chain.front(), "identity file " + key_path().string() +
                                 " is corrupt; restore it from a backup or remove it to generate a new identity (peers "
                                 "and clients will then refuse this node until they trust the new one)");
    EXPECT_EQ(chain.at(1), c.error);
    // The file is left for the operator.
    std::ifstream in(key_path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text);
  }
}

TEST_F(IdentityFile, RefusesAFileOthersCanRead) {
  // Owner read and write plus group read is 0640. The key text is good, so only the mode can cause
  // the refusal.
  write_key(seed_text(1) + "\n", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto r = load_or_create_identity(key_path(), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "failed to read " + key_path().string());
  EXPECT_NE(r.error().message().find("mode 0640"), std::string::npos) << r.error().to_string();
}

// Byte 0xff cannot occur in UTF-8, so this fails as a read error and not with the corrupt-file
// advice that bad base64 gets.
TEST_F(IdentityFile, TextThatIsNotUtf8IsAReadFailure) {
  write_key("\xff" + seed_text(1) + "\n");
  auto r = load_or_create_identity(key_path(), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "failed to read " + key_path().string());
}

TEST_F(IdentityFile, RefusesAFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  write_key(seed_text(1) + "\n");
  // The mode stays 0600 and root could read the file anyway, so only an explicit owner check can
  // refuse it.
  ASSERT_EQ(::chown(key_path().c_str(), 65534, 65534), 0);
  auto r = load_or_create_identity(key_path(), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "failed to read " + key_path().string() + ": " + key_path().string() +
                                       " belongs to another user (uid 65534)");
}

// The link leads to a good key with mode 0600, so the link itself is the only ground for refusal.
TEST_F(IdentityFile, RefusesASymbolicLink) {
  write_key(seed_text(1) + "\n");
  fs::rename(key_path(), dir_ / "elsewhere");
  fs::create_symlink(dir_ / "elsewhere", key_path());
  EXPECT_FALSE(load_or_create_identity(key_path(), std::nullopt));
}

TEST_F(IdentityFile, MigratesAValidLegacyKey) {
  auto legacy = *parse_identity_key_text(seed_text(7));
  auto r = load_or_create_identity(key_path(), seed_text(7));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, IdentitySource::migrated);
  EXPECT_EQ(r->pair.public_key(), legacy.public_key());
  std::ifstream in(key_path());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), seed_text(7) + "\n");
}

// Without a file, a bad legacy key is an error and not a reason to generate, since a new key would
// change the node's identity.
TEST_F(IdentityFile, RefusesAnUnreadableLegacyKeyWithoutWriting) {
  auto r = load_or_create_identity(key_path(), std::string_view("not a key"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "[tunnel] secret_key cannot be migrated to identity.key");
  EXPECT_FALSE(fs::exists(key_path()));
}

// Once a file exists it decides, and the legacy value can only add a log message: none for the
// same key, one naming both public keys when they differ, one more when the text is unreadable.
// Messages pile up over the test, hence the counts 1 and 2.
TEST_F(IdentityFile, AnExistingFileWinsOverTheLegacyKey) {
  write_key(seed_text(1) + "\n");
  auto file_pair = *parse_identity_key_text(seed_text(1));
  auto other = *parse_identity_key_text(seed_text(2));

  auto same = load_or_create_identity(key_path(), seed_text(1));
  ASSERT_TRUE(same);
  EXPECT_TRUE(logs().empty());

  auto differs = load_or_create_identity(key_path(), seed_text(2));
  ASSERT_TRUE(differs);
  EXPECT_EQ(differs->source, IdentitySource::loaded);
  EXPECT_EQ(differs->pair.public_key(), file_pair.public_key());
  ASSERT_EQ(logs().size(), 1u);
  EXPECT_NE(logs()[0].find("differs from identity.key"), std::string::npos);
  EXPECT_NE(logs()[0].find(public_key_hex(file_pair)), std::string::npos);
  EXPECT_NE(logs()[0].find(public_key_hex(other)), std::string::npos);

  ASSERT_TRUE(load_or_create_identity(key_path(), std::string_view("garbage")));
  ASSERT_EQ(logs().size(), 2u);
  EXPECT_NE(logs()[1].find("ignoring an unreadable [tunnel] secret_key"), std::string::npos);
}

TEST_F(IdentityFile, ConcurrentCreatorsEndWithOneKey) {
  constexpr int kThreads = 8;
  // Each thread writes only its own slot, so no lock is needed, and all are joined before any slot
  // is read. An empty slot means a failed call.
  std::vector<std::optional<LoadedIdentity>> results(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // The threads spin until go is set so that their calls overlap.
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      auto r = load_or_create_identity(key_path(), std::nullopt);
      if (r) results[i].emplace(std::move(*r));
    });
  go = true;
  for (auto& t : threads) t.join();
  int generated = 0;
  for (auto& r : results) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pair.public_key(), results[0]->pair.public_key());
    generated += r->source == IdentitySource::generated;
  }
  // One creator wins, and the others must return the winner's key and not one of their own.
  EXPECT_EQ(generated, 1);
}

// The missing folder is created with mode 0700. The second call fails at its final move, and
// already_exists lets a caller tell this from other failures.
TEST_F(IdentityFile, CreatePrivateFileNeverOverwrites) {
  ASSERT_TRUE(create_private_file(dir_ / "sub" / "a.key", crypto::as_bytes("one")));
  auto again = create_private_file(dir_ / "sub" / "a.key", crypto::as_bytes("two"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().already_exists);
  EXPECT_EQ(again.error().error.chain().front(), "failed to move the new file into " + (dir_ / "sub" / "a.key").string());
  EXPECT_EQ(**read_owner_only_file(dir_ / "sub" / "a.key"), "one");
  EXPECT_EQ(fs::status(dir_ / "sub").permissions() & fs::perms::all, fs::perms::owner_all);
  auto no_name = create_private_file(dir_ / "sub" / "", crypto::as_bytes("x"));
  ASSERT_FALSE(no_name);
  EXPECT_FALSE(no_name.error().already_exists);
  EXPECT_EQ(no_name.error().error.message(), "path " + (dir_ / "sub" / "").string() + " has no file name");
}

TEST(IdentityText, HexAndFingerprint) {
  auto pair = *parse_identity_key_text(seed_text(3));
  std::string hex = public_key_hex(pair);
  EXPECT_EQ(hex.size(), 64u);
  auto parsed = parse_identity_hex(hex);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->key, pair.public_key());
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The last two texts still have 64 characters, so a length check alone would accept them. Unlike
  // key file text, hex input is not trimmed.
  for (const std::string& bad : {upper, hex.substr(1), hex + "0", " " + hex.substr(1), hex.substr(1) + " "}) {
    auto r = parse_identity_hex(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(),
              "identity must be 64 lowercase hex characters: expected 64 lowercase hex characters");
  }
  std::string fp = key_pair_fingerprint(pair);
  EXPECT_EQ(fp, hex.substr(0, 4) + "-" + hex.substr(4, 4) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4));
}

TEST(IdentityDer, FormsAndPeerIdentity) {
  auto pair = *parse_identity_key_text(seed_text(4));
  auto spki = public_key_der(pair.public_key());
  // These are the 12 bytes before the key. The 0x2a is 42, the 10 remaining header bytes plus 32
  // key bytes.
  EXPECT_EQ(crypto::hex_encode(spki).substr(0, 24), "302a300506032b6570032100");
  EXPECT_EQ(crypto::hex_encode(private_key_der(pair)).substr(0, 32), "302e020100300506032b657004220420");

  // Exactly one entry is accepted, and it must be the whole DER form: the bare 32 bytes are
  // refused.
  crypto::ByteView one[] = {spki};
  ASSERT_TRUE(identity_from_certificates(one));
  EXPECT_EQ(identity_from_certificates(one)->key, pair.public_key());
  crypto::ByteView two[] = {spki, spki};
  EXPECT_FALSE(identity_from_certificates(two));
  EXPECT_FALSE(identity_from_certificates({}));
  crypto::ByteView bare[] = {crypto::ByteView(pair.public_key())};
  EXPECT_FALSE(identity_from_certificates(bare));
  // Index 8 is the last byte of the algorithm identifier, the 70 in the prefix above, so length
  // and structure stay intact.
  auto wrong_oid = spki;
  wrong_oid[8] = 0x71;  // X448's arc instead of Ed25519's
  crypto::ByteView other[] = {wrong_oid};
  EXPECT_FALSE(identity_from_certificates(other));
}

TEST(IdentitySigning, SignaturesVerifyOnlyForTheSigner) {
  auto a = *parse_identity_key_text(seed_text(5));
  auto b = *parse_identity_key_text(seed_text(6));
  auto sig = sign_with_identity(a, crypto::as_bytes("message"));
  EXPECT_TRUE(verify_identity_signature(a.identity(), crypto::as_bytes("message"), sig));
  EXPECT_FALSE(verify_identity_signature(b.identity(), crypto::as_bytes("message"), sig));
}

}  // namespace
}  // namespace wendro::identity
