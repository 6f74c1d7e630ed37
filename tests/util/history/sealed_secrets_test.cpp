/*
 * Checks how secret values in a TOML config text are sealed, opened again and masked, and how the
 * key for this is kept in a file. Most tests seal a short config with a key made from one repeated
 * byte, parse the result and look up single values by path. Opening works in place on a parsed
 * document and returns the paths that failed, so an empty list means success. Masking takes either
 * the plain config or a sealed version and yields the same text for both. The key file tests work
 * in a temporary directory and count the writes.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "util/base64.hpp"
#include "util/crypto/hex.hpp"
#include "util/history/sealed_secrets.hpp"
#include "util/toml/parser.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::history {
namespace {
namespace fs = std::filesystem;

// Equal fill bytes give equal keys, so a test gets a wrong key by changing the number, as with 3
// and 4 in the opening test.
HistoryKey key_of(std::uint8_t fill) {
  crypto::Key32 k;
  k.fill(fill);
  return history_key_from_bytes(k);
}

// The value under `path` (keys joined by ".") in a document text.
std::string string_at(const std::string& text, std::vector<std::string> path) {
  auto doc = toml::parse(text);
  EXPECT_TRUE(doc) << text;
  const toml::Node* n = &*doc;
  for (auto& p : path) {
    // In an array the path part is read as a decimal index: "0" after "list" takes its first
    // table. A part that is not a number makes stoul throw.
    if (n->is_array()) n = &n->as_array()[std::stoul(p)];
    else n = n->find(p);
    // A missing key comes back as text, so the caller's comparison fails and prints it.
    if (!n) return "<missing>";
  }
  return n->is_string() ? n->as_string() : "<not text>";
}

TEST(SecretNames, Rule) {
  // Case is ignored. Names such as env and salt count as whole names, so x_env and x_salt do not
  // match. The word secret counts inside a name, as in mysecretvalue, while token must end it:
  // A_TOKEN matches, token_x does not.
  for (std::string_view yes : {"env", "pat", "salt", "tokens", "verifier", "credentials", "A_TOKEN", "Private_Key",
                               "mysecretvalue", "Token", "API_KEY", "client_secret", "secret_key", "ssh_private_key",
                               "ssh_secret_key_owner", "access_key"})  // a vault's two storage keys among them
    EXPECT_TRUE(is_secret_key(yes)) << yes;
  // 76 characters in all, so a long name is still searched to its end.
  std::string long_name = std::string(70, 'x') + "secret";
  EXPECT_TRUE(is_secret_key(long_name));
  for (std::string_view no : {"x_env", "pats", "salty", "passwords", "api_keys", "token_x", "my_passphrase", "x_salt",
                              "db_credentials", "apikey", "api-key", "key", "cluster_token_rotated_at"})
    EXPECT_FALSE(is_secret_key(no)) << no;
}

TEST(Sealing, SealedTextForm) {
  HistoryKey key = key_of(1);
  auto sealed = seal_config("token = \"abc\"\nport = 9\n", key);
  ASSERT_TRUE(sealed) << sealed.error().to_string();
  std::string s = string_at(*sealed, {"token"});
  ASSERT_TRUE(s.starts_with("enc:v1:"));
  auto bar = s.find("|fp:");
  ASSERT_NE(bar, std::string::npos);
  EXPECT_EQ(s.find("|fp:", bar + 1), std::string::npos);
  std::string fp = s.substr(bar + 4);
  EXPECT_TRUE(crypto::is_lower_hex_of(fp, 16)) << fp;
  auto payload = secret_payload_text(toml::Node("abc"));
  // The prefix "enc:v1:" is 7 characters long, so the base64 part starts at 7 and has bar - 7
  // characters.
  auto bytes = base64::decode(s.substr(7, bar - 7));
  ASSERT_TRUE(bytes);
  // The sealed bytes grow one for one with the payload, on top of a fixed 28.
  EXPECT_EQ(bytes->size(), 12 + payload->size() + 16);
  // The fingerprint is taken over the plain payload, not over the sealed bytes, so two sealings of
  // one value can share it.
  EXPECT_EQ(fp, key.fingerprint(crypto::as_bytes(*payload)));
  EXPECT_EQ(*parse_sealed_value(s)->fingerprint.data(), fp[0]);
}

TEST(Sealing, TwiceGivesNewTextsWithTheSameFingerprint) {
  HistoryKey key = key_of(1);
  std::string config = "token = \"abc\"\n[cluster]\ncluster_token = \"c\"\n";
  auto a = *seal_config(config, key), b = *seal_config(config, key);
  EXPECT_NE(string_at(a, {"token"}), string_at(b, {"token"}));
  // The plain config needs the key here, since its fingerprints must be computed. A sealed version
  // carries them in its text, so mask_config_version takes no key.
  auto masked_now = *mask_current_config(config, &key);
  auto masked_a = *mask_config_version(a), masked_b = *mask_config_version(b);
  EXPECT_EQ(masked_now, masked_a);
  EXPECT_EQ(masked_a, masked_b);
  EXPECT_TRUE(string_at(masked_now, {"token"}).starts_with("<encrypted secret, fp "));
  EXPECT_EQ(string_at(*mask_current_config(config, nullptr), {"token"}), "<encrypted secret, fp unknown>");
}

// A stored version keeps the previous text whole (comments, layout, order): only the secret
// values are replaced, each in its place. A large commented file once came back as a 32-byte
// version.
TEST(Sealing, TheTextStaysAsWrittenButForTheSecrets) {
  HistoryKey key = key_of(6);
  const std::string comments(200000, '#');
  const std::string config = "# my settings\n" + comments + "\nport   = 9  # the port\ntoken = 'abc' # admin\n\n"
                             "[cluster]\n  cluster_token = \"c\"\n  peers = { api_key = [1, 2] }\n";
  auto sealed = seal_config(config, key);
  ASSERT_TRUE(sealed) << sealed.error().to_string();
  const std::string token = string_at(*sealed, {"token"});
  const std::string cluster_token = string_at(*sealed, {"cluster", "cluster_token"});
  const std::string api_key = string_at(*sealed, {"cluster", "peers", "api_key"});
  // The quotes belong to what is replaced: 'abc' in single quotes becomes a double-quoted string,
  // and the array [1, 2] becomes one string. Spaces and comments around them stay.
  EXPECT_EQ(*sealed, "# my settings\n" + comments + "\nport   = 9  # the port\ntoken = \"" + token + "\" # admin\n\n"
                     "[cluster]\n  cluster_token = \"" + cluster_token + "\"\n  peers = { api_key = \"" + api_key + "\" }\n");
  auto doc = *toml::parse(*sealed);
  EXPECT_TRUE(open_secret_values(doc, &key).empty());
  // Opening brings back the types as well, so api_key is an array of two integers again and the
  // documents compare equal.
  EXPECT_EQ(doc, *toml::parse(config));
}

TEST(Sealing, TablesUnderSecretKeysAndArraysOfTables) {
  HistoryKey key = key_of(2);
  std::string config =
      "[agents.x.env]\nA = \"1\"\nB = \"2\"\n\n[[agents.list]]\nname = \"n\"\ntoken = \"t0\"\n";
  auto sealed = seal_config(config, key);
  ASSERT_TRUE(sealed) << sealed.error().to_string();
  // A table under a secret key is sealed whole: env becomes one string instead of a table with A
  // and B sealed apart.
  EXPECT_TRUE(string_at(*sealed, {"agents", "x", "env"}).starts_with("enc:v1:"));
  EXPECT_TRUE(string_at(*sealed, {"agents", "list", "0", "token"}).starts_with("enc:v1:"));
  EXPECT_EQ(string_at(*sealed, {"agents", "list", "0", "name"}), "n");

  auto doc = *toml::parse(*sealed);
  EXPECT_TRUE(open_secret_values(doc, &key).empty());
  EXPECT_EQ(doc.find("agents")->find("x")->find("env")->find("B")->as_string(), "2");
  EXPECT_EQ(doc.find("agents")->find("list")->as_array()[0].find("token")->as_string(), "t0");
}

TEST(Opening, FailuresListThePathAndKeepTheText) {
  HistoryKey key = key_of(3);
  auto sealed = *seal_config("token = \"abc\"\n", key);
  std::string token = string_at(sealed, {"token"});
  // Moved to another path, a wrong key, no key, or not base64: listed, left in place.
  std::string moved = "api_key = \"" + token + "\"\n";
  auto doc = *toml::parse(moved);
  // The key is the right one here, so the path alone makes it fail: a value sealed under token
  // does not open under api_key.
  EXPECT_EQ(open_secret_values(doc, &key), std::vector<std::string>{"api_key"});
  EXPECT_EQ(doc.find("api_key")->as_string(), token);
  HistoryKey other = key_of(4);
  doc = *toml::parse(sealed);
  EXPECT_EQ(open_secret_values(doc, &other), std::vector<std::string>{"token"});
  doc = *toml::parse(sealed);
  EXPECT_EQ(open_secret_values(doc, nullptr), std::vector<std::string>{"token"});
  doc = *toml::parse("token = \"enc:v1:@@@|fp:0\"\n");
  EXPECT_EQ(open_secret_values(doc, &key), std::vector<std::string>{"token"});
  // A text with the prefix but no fingerprint marker is not sealed at all.
  doc = *toml::parse("token = \"enc:v1:abc\"\n");
  EXPECT_TRUE(open_secret_values(doc, &key).empty());
  // Masking goes by the key's name, so a secret that was never sealed is hidden too. With no
  // fingerprint in the text, it reads unknown.
  EXPECT_EQ(string_at(*mask_config_version("token = \"enc:v1:abc\"\nsecret = 5\n"), {"token"}),
            "<encrypted secret, fp unknown>");
  EXPECT_EQ(string_at(*mask_config_version("secret = 5\n"), {"secret"}), "<encrypted secret, fp unknown>");
}

TEST(Sealing, NumbersAndParseErrors) {
  HistoryKey key = key_of(5);
  auto sealed = *seal_config("salt = 42\n", key);
  auto doc = *toml::parse(sealed);
  EXPECT_TRUE(open_secret_values(doc, &key).empty());
  // The number comes back as an integer, not as the text "42".
  EXPECT_EQ(doc.find("salt")->as_integer(), 42);
  // The front of the chain is the outermost message, so the test does not depend on the parser's
  // own wording.
  EXPECT_EQ(seal_config("token = ", key).error().chain().front(), "parsing config");
  EXPECT_EQ(mask_config_version("[[").error().chain().front(), "parsing config version");
  EXPECT_EQ(secret_fingerprint_text(key, "\"x\""), "<encrypted secret, fp " + key.fingerprint(crypto::as_bytes("\"x\"")) + ">");
}

class HistoryKeyFile : public ::testing::Test {
 protected:
  void write(std::string_view text) {
    std::ofstream(dir_ / "history.key") << text;
    // Sets the mode outright, so it does not depend on the umask of the test run.
    fs::permissions(dir_ / "history.key", fs::perms::owner_read | fs::perms::owner_write);
  }
  platform::testing::TempDir temp_;
  // Must stay below temp_: members are initialized in order of declaration, and this one reads
  // temp_.
  fs::path dir_ = temp_.path();
};

TEST_F(HistoryKeyFile, Texts) {
  crypto::Key32 k;
  k.fill(7);
  write(base64::encode(k) + "\n");
  auto loaded = load_history_key(history_key_path(dir_));
  // There are two layers: the result tells whether loading failed, the optional inside it whether
  // there is a key.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->sealing_key(), history_key_from_bytes(k).sealing_key());
  std::string path = (dir_ / "history.key").string();
  // 31 and 33 bytes are valid base64 on either side of the required 32, so the length check alone
  // refuses them.
  write(base64::encode(crypto::Bytes(31, 1)));
  EXPECT_EQ(load_history_key(dir_ / "history.key").error().to_string(), path + " must hold 32 bytes");
  write(base64::encode(crypto::Bytes(33, 1)));
  EXPECT_EQ(load_history_key(dir_ / "history.key").error().to_string(), path + " must hold 32 bytes");
  write("!!!!");
  EXPECT_EQ(load_history_key(dir_ / "history.key").error().chain().front(), path + " is not base64");
  // The bytes ff and fe never occur in UTF-8. The failure is reported as one of reading, before
  // base64 is considered.
  write("\xff\xfe" + base64::encode(k));
  EXPECT_EQ(load_history_key(dir_ / "history.key").error().chain().front(), "reading " + path);
}

TEST_F(HistoryKeyFile, CreatedThroughTheWriterOnce) {
  int writes = 0;
  FileWriter writer = [&](const fs::path& p, std::string_view bytes) -> Result<void> {
    ++writes;
    std::ofstream(p) << bytes;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    return {};
  };
  // The data directory does not exist yet and the writer does not make it, so
  // load_or_create_history_key has to create it before it calls the writer.
  fs::path path = dir_ / "data" / "history.key";
  auto first = load_or_create_history_key(path, writer);
  ASSERT_TRUE(first) << first.error().to_string();
  // 32 bytes make 11 base64 groups of 4 characters, 44 in all, which leaves no room for a newline.
  EXPECT_EQ(fs::file_size(path), 44u);
  auto second = load_or_create_history_key(path, writer);
  ASSERT_TRUE(second);
  // The second call must read the stored key. A newly made one would differ here and raise the
  // write count to 2.
  EXPECT_EQ(second->fingerprint_key(), first->fingerprint_key());
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(kSealingLabel.size(), 29u);
  EXPECT_EQ(kFingerprintLabel.size(), 27u);
}

}  // namespace
}  // namespace wendro::history
