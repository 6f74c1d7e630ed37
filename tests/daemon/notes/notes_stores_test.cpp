// The stores of a notes vault: the client settings a vault gives, the bucket store with its key
// prefix, the folder store, the key of a file inside a vault, and the object keys of backups.

#include <stdlib.h>

#include <array>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "daemon/notes/stores.hpp"
#include "tests/fixtures/fake_s3/fake_s3.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::config::test {
namespace {
namespace fs = std::filesystem;
using object_store::testing::FakeS3;

// The standard variables of S3 clients, cleared for each test and restored afterwards.
class NotesStores : public ::testing::Test {
 protected:
  // Holds the names SetUp clears and TearDown puts back. A test here may set only names from this
  // list, since any other name would stay in the process and reach the tests that run after it.
  static constexpr std::array kVars = {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                                       "AWS_REGION",        "AWS_DEFAULT_REGION",    "AWS_ENDPOINT_URL",
                                       "AWS_ENDPOINT",      "AWS_ALLOW_HTTP"};
  void SetUp() override {
    for (const char* v : kVars) {
      // getenv returns a pointer into the environment, so the value is copied into a string before
      // unsetenv can invalidate it. A variable that was not set gets no entry in saved_, which
      // differs from one set to an empty string.
      if (const char* old = std::getenv(v)) saved_.emplace_back(v, old);
      ::unsetenv(v);
    }
  }
  // Clearing comes before restoring because saved_ knows only the variables that existed earlier.
  // A name the test set itself, with no earlier value, would otherwise leak into the next test.
  void TearDown() override {
    for (const char* v : kVars) ::unsetenv(v);
    for (auto& [name, value] : saved_) ::setenv(name, value.c_str(), 1);
  }
  static void set_env(const char* name, const char* value) { ::setenv(name, value, 1); }

  // The smallest vault that names a bucket: no keys, region, endpoint or prefix, so each test adds
  // just what it is about. The id and the bucket turn up again in the expected error texts, as
  // "vault team" and "S3 store for notes".
  static VaultSection vault() {
    VaultSection v;
    v.id = "team";
    v.bucket = "notes";
    return v;
  }

 private:
  // The names point at the string literals of kVars, which live as long as the program, so only
  // the values need to be owned.
  std::vector<std::pair<const char*, std::string>> saved_;
};

// The environment holds a full set of settings for the whole table. Its values differ from those
// the rows give the vault, so each result shows which side it came from.
TEST_F(NotesStores, ClientSettingsFromTheVault) {
  set_env("AWS_ACCESS_KEY_ID", "ENVID");
  set_env("AWS_SECRET_ACCESS_KEY", "ENVSECRET");
  set_env("AWS_REGION", "env-region");
  set_env("AWS_ENDPOINT_URL", "https://env.example.test");

  struct Case {
    const char* name;
    std::function<void(VaultSection&)> change;
    std::optional<std::string> key_id;  // none: no credentials
    // None means the setting must stay unset in the result, which is not the same as an empty
    // string.
    std::optional<std::string> region, endpoint;
    bool allow_http = false;
  };
  const Case cases[] = {
      {"both keys: nothing from the environment",
       [](VaultSection& v) {
         // With both keys in the vault the environment is skipped as a whole: region and endpoint
         // are expected to stay unset although AWS_REGION and AWS_ENDPOINT_URL are set.
         v.access_key = "VID";
         v.secret_key = "VSECRET";
       },
       "VID", std::nullopt, std::nullopt},
      {"only the access key: the environment", [](VaultSection& v) { v.access_key = "VID"; }, "ENVID", "env-region",
       "https://env.example.test"},
      {"only the secret key: the environment", [](VaultSection& v) { v.secret_key = "VSECRET"; }, "ENVID",
       "env-region", "https://env.example.test"},
      {"empty keys: the environment",
       [](VaultSection& v) {
         // Empty strings count as missing, so this row expects the same result as a vault without
         // keys.
         v.access_key = "";
         v.secret_key = "";
       },
       "ENVID", "env-region", "https://env.example.test"},
      {"vault region and endpoint win",
       [](VaultSection& v) {
         // Region and endpoint are chosen one by one and apart from the credentials: the vault's
         // values win here while the key pair still comes from the environment.
         v.region = "eu-west-1";
         v.endpoint = "https://minio.local:9000";
       },
       "ENVID", "eu-west-1", "https://minio.local:9000"},
      {"empty region and endpoint are unset",
       [](VaultSection& v) {
         v.region = "";
         v.endpoint = "";
       },
       "ENVID", "env-region", "https://env.example.test"},
      {"plain http endpoint allows plain http", [](VaultSection& v) { v.endpoint = "http://127.0.0.1:9000"; },
       "ENVID", "env-region", "http://127.0.0.1:9000", true},
      {"the scheme prefix is lower case", [](VaultSection& v) { v.endpoint = "HTTP://127.0.0.1:9000"; }, "ENVID",
       "env-region", "HTTP://127.0.0.1:9000", false},
  };
  for (const Case& c : cases) {
    // Each row starts from a fresh vault, so a change made by one row cannot carry over into the
    // next.
    VaultSection v = vault();
    c.change(v);
    object_store::S3Config got = notes_s3_config(v);
    EXPECT_EQ(got.bucket, "notes") << c.name;
    // Has to stop the test on a mismatch, since the block below dereferences the credentials.
    ASSERT_EQ(got.credentials.has_value(), c.key_id.has_value()) << c.name;
    if (c.key_id) {
      EXPECT_EQ(got.credentials->access_key_id, *c.key_id) << c.name;
    }
    EXPECT_EQ(got.region, c.region) << c.name;
    EXPECT_EQ(got.endpoint, c.endpoint) << c.name;
    EXPECT_EQ(got.allow_http, c.allow_http) << c.name;
  }
}

// Relies on the fixture having cleared the environment: in the row with one key there is then no
// second source of credentials, and the build has to fail.
TEST_F(NotesStores, BuildErrors) {
  struct Case {
    const char* name;
    std::function<void(VaultSection&)> change;
    // Only the start of the message, so a row can leave the detail that follows it open.
    std::string error;
  };
  // The two bucket rows have no keys either and still expect the bucket message, which fixes the
  // order of the checks: bucket first, credentials after it.
  const Case cases[] = {
      {"no bucket", [](VaultSection& v) { v.bucket.reset(); }, "vault team has no S3 bucket"},
      {"empty bucket", [](VaultSection& v) { v.bucket = ""; }, "vault team has no S3 bucket"},
      {"one key and no environment", [](VaultSection& v) { v.access_key = "VID"; },
       "failed to build S3 store for notes: no credentials"},
      {"endpoint of another scheme",
       [](VaultSection& v) {
         // Both keys are given so that the endpoint is the only thing left to refuse. The rows
         // with a bad prefix do the same.
         v.access_key = "VID";
         v.secret_key = "VSECRET";
         v.endpoint = "ftp://host";
       },
       "failed to build S3 store for notes: the endpoint must be an http or https address"},
      {"invalid prefix",
       [](VaultSection& v) {
         v.access_key = "VID";
         v.secret_key = "VSECRET";
         v.prefix = "/a/../b/";
       },
       "invalid vault key prefix: object path"},
      {"prefix with an empty segment",
       [](VaultSection& v) {
         v.access_key = "VID";
         v.secret_key = "VSECRET";
         // The empty segment lies between two names. Slashes at the ends are no error:
         // PrefixPlacesEveryKey accepts "//" and "/team/notes/".
         v.prefix = "a//b";
       },
       "invalid vault key prefix: object path"},
  };
  for (const Case& c : cases) {
    VaultSection v = vault();
    c.change(v);
    auto built = build_notes_s3_store(v);
    ASSERT_FALSE(built) << c.name;
    std::string text = built.error().to_string();
    EXPECT_TRUE(text.starts_with(c.error)) << c.name << ": " << text;
    // An error text may be shown or logged, so it must not carry the secret key. The check has
    // meaning in the rows that set one.
    EXPECT_EQ(text.find("VSECRET"), std::string::npos) << c.name;
  }
}

// The request path is a slash, the bucket, the cleaned prefix and the key. For "/team/notes/" and
// "k.md" that gives "/notes/team/notes/k.md", where the first "notes" is the bucket.
TEST_F(NotesStores, PrefixPlacesEveryKey) {
  FakeS3 fake("notes", "VID", "VSECRET");
  struct Case {
    std::optional<std::string> prefix;
    std::string path;
  };
  // No prefix, an empty one and one made of slashes alone must give the same path, without a
  // doubled slash.
  const Case cases[] = {
      {std::nullopt, "/notes/k.md"}, {"", "/notes/k.md"},         {"//", "/notes/k.md"},
      {"/team/notes/", "/notes/team/notes/k.md"}, {"team", "/notes/team/k.md"},
  };
  for (const Case& c : cases) {
    VaultSection v = vault();
    v.access_key = "VID";
    v.secret_key = "VSECRET";
    v.endpoint = fake.endpoint();
    v.prefix = c.prefix;
    auto store = build_notes_s3_store(v);
    ASSERT_TRUE(store) << store.error().to_string();
    ASSERT_TRUE((*store)->put("k.md", "x")) << c.path;
    // The fake is shared by the rows and its request list keeps growing, so the last entry is the
    // one that belongs to the put just made.
    EXPECT_EQ(fake.requests().back().path, c.path);
  }

  // Builds on what the loop left in the bucket: its row with this same prefix stored
  // team/notes/k.md, while other rows stored k.md and team/k.md, which must not be listed.
  VaultSection v = vault();
  v.access_key = "VID";
  v.secret_key = "VSECRET";
  v.endpoint = fake.endpoint();
  v.prefix = "/team/notes/";
  // Shares the letters "team/notes" but lies in another folder. A listing that compared the prefix
  // without its closing slash would return this object too.
  fake.put_object("team/notesx/other.md", "y");
  auto store = build_notes_s3_store(v).value();
  auto listed = store->list("");
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 1u) << "only keys below the prefix";
  EXPECT_EQ((*listed)[0].key, "k.md") << "keys relative to the prefix";
  // Listing and reading must agree on relative keys, so that a key taken from one can be handed to
  // the other.
  EXPECT_EQ(store->get("k.md").value()->meta.key, "k.md");
}

TEST_F(NotesStores, EnvironmentCredentialsSignRequests) {
  // The fake is given the environment's pair, so the put below is expected to succeed only if the
  // request was signed with that pair and not with the vault's lone "VID".
  FakeS3 fake("notes", "ENVID", "ENVSECRET");
  set_env("AWS_ACCESS_KEY_ID", "ENVID");
  set_env("AWS_SECRET_ACCESS_KEY", "ENVSECRET");
  VaultSection v = vault();
  v.access_key = "VID";  // alone, it is not used
  v.endpoint = fake.endpoint();
  auto store = build_notes_s3_store(v);
  ASSERT_TRUE(store) << store.error().to_string();
  ASSERT_TRUE((*store)->put("k.md", "x"));
  EXPECT_EQ(fake.objects().count("k.md"), 1u);
}

TEST_F(NotesStores, LocalVaultStore) {
  platform::testing::TempDir tmp;
  // The folder has to exist before the store is opened; the second half of the test shows that a
  // missing one is an error and is not created.
  fs::create_directories(tmp / "vault");
  VaultSection v = vault();
  v.local_dir = (tmp / "vault").string();
  auto store = local_vault_store(v);
  ASSERT_TRUE(store) << store.error().to_string();
  // Nobody has created "sub", so the store has to make the parent folders of a key itself.
  ASSERT_TRUE((*store)->put("sub/a.md", "hello"));
  // Reads the file directly and not through the store, which proves that a key maps to the same
  // relative path on disk.
  std::ifstream in(tmp / "vault/sub/a.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello");

  v.local_dir = (tmp / "missing").string();
  auto missing = local_vault_store(v);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("opening notes vault " + (tmp / "missing").string()))
      << missing.error().to_string();
}

TEST(NoteKeys, FileInsideTheVault) {
  struct Case {
    fs::path dir, path;
    std::optional<std::string> key;
    // Compared as a whole, and only in the rows without a key.
    std::string error;
  };
  // A key is the path relative to the vault with forward slashes. A single backslash becomes a
  // slash, so a\b.md gives a/b.md, but two in a row would leave an empty segment and are refused.
  // "/v/notes-2" begins with the same letters as the vault and is still outside, so whole path
  // components count. The byte 0xFF cannot occur in UTF-8 and is replaced by U+FFFD, the three
  // bytes EF BF BD.
  const Case cases[] = {
      {"/v/notes", "/v/notes/Práce/plan.md", "Práce/plan.md", ""},
      {"/v/notes/", "/v/notes/a.md", "a.md", ""},
      {"/v/notes", "/v/notes/a\\b.md", "a/b.md", ""},
      {"/v/notes", "/v/notes-2/a.md", std::nullopt, "path /v/notes-2/a.md is outside the vault"},
      {"/v/notes", "/v", std::nullopt, "path /v is outside the vault"},
      {"/v/notes", "/v/notes", std::nullopt, "invalid note name for S3 key: "},
      {"/v/notes", "/v/notes/a/../../x", std::nullopt, "invalid note name for S3 key: a/../../x"},
      {"/v/notes", "/v/notes/a\\\\b.md", std::nullopt, "invalid note name for S3 key: a\\\\b.md"},
      {"/v/notes", "/v/notes/a\nb.md", std::nullopt, "invalid note name for S3 key: a\nb.md"},
      {"/v/notes", "/v/notes/bad\xff.md", "bad\xEF\xBF\xBD.md", ""},
  };
  for (const Case& c : cases) {
    auto got = vault_key_prefix(c.dir, c.path);
    if (c.key) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().to_string();
      EXPECT_EQ(*got, *c.key);
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().to_string(), c.error);
    }
  }
}

TEST(BackupKey, Names) {
  EXPECT_EQ(backup_object_key("2024-06-01").value(), ".wendro-backup/2024-06-01");
  // A backup name has to stay one visible segment below .wendro-backup/, hence no separators of
  // either kind and no leading dot. For the empty name the message simply ends after its space.
  for (const char* bad : {"", ".hidden", "a/b", "a\\b"}) {
    auto r = backup_object_key(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), std::string("invalid backup name ") + bad);
  }
}

TEST(VaultKeyPrefix, InsideOnly) {
  EXPECT_EQ(vault_key_prefix("/v/notes", "/v/notes/a/b.md").value(), "a/b.md");
  auto outside = vault_key_prefix("/v/notes", "/v/other/a.md");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().to_string(), "path /v/other/a.md is outside the vault");
  // Resolved, this path would be /v/notes/b and inside the vault. It is refused all the same: a
  // ".." is not folded away first.
  EXPECT_FALSE(vault_key_prefix("/v/notes", "/v/notes/a/../b"));
}

}  // namespace
}  // namespace wendro::config::test
