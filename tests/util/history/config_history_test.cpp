/*
 * Checks the history kept for a config file: recording the replaced text, listing, finding and
 * pruning versions, summarising a change and restoring an old text. The fixture works in a
 * temporary directory and passes in the key, the timestamp and the file writer, so version names
 * and their order can be predicted. A version is a .toml text with its secrets sealed plus a
 * metadata file. Restoring opens the secrets with the key and keeps certain values from the
 * current config.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "util/history/config_history.hpp"
#include "util/history/sealed_secrets.hpp"
#include "util/toml/parser.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::history {
namespace {
namespace fs = std::filesystem;

HistoryKey test_key() {
  crypto::Key32 k;
  k.fill(9);
  return history_key_from_bytes(k);
}

class ConfigHistory : public ::testing::Test {
 protected:

  fs::path config() const { return dir_ / "config.toml"; }
  fs::path history() const { return dir_ / "config-history"; }
  // The timestamp is an argument, not read from a clock; it becomes the first part of the version
  // name and the instant from which pruning measures age.
  Result<std::optional<std::string>> record(std::string_view old_text, std::string_view new_text, std::int64_t at,
                                            ChangeOrigin origin = daemon_change_origin()) {
    return record_config_version(config(), old_text, new_text, origin, key_, at, writer_);
  }
  // Counts directory entries of any kind and throws if the history folder does not exist yet.
  std::size_t files() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(history()), fs::directory_iterator()));
  }

  // Must stay above dir_, which is initialised from it: members are built in declaration order.
  platform::testing::TempDir temp_;
  fs::path dir_ = temp_.path();
  HistoryKey key_ = test_key();
  // Creates no folders. The tests mostly record without making the history folder first, so
  // recording has to do it.
  FileWriter writer_ = [](const fs::path& p, std::string_view bytes) -> Result<void> {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) return failf("writing {}", p.string());
    return {};
  };
};

TEST_F(ConfigHistory, WhatGetsRecorded) {
  // Blank old text leaves nothing to keep, and equal texts are no change. These three calls use up
  // no name either, as the first version below is still 1000-0.
  EXPECT_EQ(*record("", "port = 1\n", 1000), std::nullopt);
  EXPECT_EQ(*record(" \n\t", "port = 1\n", 1000), std::nullopt);
  EXPECT_EQ(*record("port = 1\n", "port = 1\n", 1000), std::nullopt);
  ChangeOrigin snap{"self_update", "", VersionAction::pre_update};
  // A pre_update snapshot is recorded even though the text is unchanged.
  EXPECT_EQ(*record("port = 1\n", "port = 1\n", 1000, snap), "1000-0");
  // Same timestamp, so the number after the dash goes up by one.
  EXPECT_EQ(*record("port = 1\n", "port = 2\n", 1000), "1000-1");
  auto versions = list_config_versions(history());
  ASSERT_EQ(versions.size(), 2u);
  // The listing runs from newest to oldest.
  EXPECT_EQ(versions[0].name, "1000-1");
  EXPECT_EQ(versions[0].meta.summary, "port");
  EXPECT_EQ(versions[0].meta.actor, "daemon");
  EXPECT_EQ(versions[1].meta.summary, "snapshot");
  EXPECT_EQ(versions[1].meta.action, VersionAction::pre_update);
  EXPECT_EQ(versions[0].meta.id.size(), 36u);

  // A version is found by its name or by the id in its metadata; anything else gives nullopt.
  EXPECT_EQ(find_config_version(config(), "1000-0")->meta.summary, "snapshot");
  EXPECT_EQ(find_config_version(config(), versions[0].meta.id)->name, "1000-1");
  EXPECT_EQ(find_config_version(config(), "nothing"), std::nullopt);
}

TEST_F(ConfigHistory, StoredVersionHoldsSealedSecretsOnly) {
  // The stored text is the old one, about to be replaced, so the token must be sealed on its way
  // to disk.
  ASSERT_TRUE(record("token = \"admin-secret\"\nport = 1\n", "port = 2\n", 5));
  auto v = *find_config_version(config(), "5-0");
  auto text = read_config_version(v);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("admin-secret"), std::string::npos);
  EXPECT_NE(text->find("enc:v1:"), std::string::npos);
}

TEST_F(ConfigHistory, MetaIsPrettyJson) {
  VersionMeta m{"00000000-0000-4000-8000-000000000000", 12, VersionAction::restored, "cli", "why", "port"};
  EXPECT_EQ(write_version_meta(m),
            "{\n  \"id\": \"00000000-0000-4000-8000-000000000000\",\n  \"at\": 12,\n  \"action\": \"restored\",\n"
            "  \"actor\": \"cli\",\n  \"reason\": \"why\",\n  \"summary\": \"port\"\n}");
  EXPECT_EQ(*read_version_meta(write_version_meta(m)), m);
  // A repeated key ("at") and a missing one ("summary") are refused, while an unknown key ("x") is
  // ignored.
  EXPECT_FALSE(read_version_meta(R"({"id":"a","at":1,"action":"updated","actor":"a","reason":"","summary":"s","at":2})"));
  EXPECT_FALSE(read_version_meta(R"({"id":"a","at":1,"action":"updated","actor":"a","reason":""})"));
  EXPECT_TRUE(read_version_meta(R"({"id":"a","at":1,"action":"updated","actor":"a","reason":"","summary":"s","x":0})"));
}

TEST_F(ConfigHistory, NamesPerMillisecond) {
  fs::create_directories(history());
  // Takes 7-0 to 7-1000, the 1001 names one millisecond allows. Empty files without metadata
  // occupy a name too, and removing the last one frees exactly that name.
  for (int n = 0; n <= 1000; ++n) std::ofstream(history() / ("7-" + std::to_string(n) + ".toml")) << "";
  EXPECT_EQ(record("port = 1\n", "port = 2\n", 7).error().to_string(), "too many config versions in one millisecond");
  fs::remove(history() / "7-1000.toml");
  EXPECT_EQ(*record("port = 1\n", "port = 2\n", 7), "7-1000");
}

TEST_F(ConfigHistory, ListingOrderWithinOneMillisecond) {
  // Eleven records give the suffixes 0 to 10. Sorted downwards as text, 50-10 falls between 50-2
  // and 50-1 instead of coming first.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(record("port = 1\n", "port = " + std::to_string(i + 2) + "\n", 50));
  auto versions = list_config_versions(history());
  ASSERT_EQ(versions.size(), 11u);
  EXPECT_EQ(versions[0].name, "50-9");  // byte order: "50-9" > "50-10"
  EXPECT_EQ(versions[1].name, "50-8");
}

TEST_F(ConfigHistory, Pruning) {
  // Timestamps are in milliseconds: 24 * 60 * 60 * 1000 = 86,400,000.
  const std::int64_t day = 86400000;
  std::int64_t now = 400 * day;
  // A version older than 180 days goes even though it is among the newest 100.
  ASSERT_TRUE(record("port = 1\n", "port = 2\n", now - 181 * day));
  ASSERT_TRUE(record("port = 1\n", "port = 2\n", now - 1));
  // Recording also prunes, with age measured from the timestamp of the new version: the first one
  // is 181 days less 1 ms older, past the limit of 180.
  EXPECT_EQ(list_config_versions(history()).size(), 1u);
  // A .toml without readable metadata is neither listed nor removed.
  std::ofstream(history() / "1-0.toml") << "port = 1\n";
  // With the version at now - 1 this makes 101, so the limit of 100 drops that one and the version
  // at now becomes the oldest.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(record("port = 1\n", "port = 2\n", now + i));
  auto versions = list_config_versions(history());
  ASSERT_EQ(versions.size(), 100u);
  EXPECT_EQ(versions.back().meta.at, now);  // the oldest of 101 is gone
  EXPECT_TRUE(fs::exists(history() / "1-0.toml"));
  // 100 versions of two files each, plus the stray 1-0.toml.
  EXPECT_EQ(files(), 201u);
}

TEST(ChangeSummary, Cases) {
  // A changed value is named by its path: d under a.b.c gives a.b.c, and a key added under x gives
  // x.added. Secrets are marked but their values are not shown. Nine added keys list six names and
  // count the other three. If either text fails to parse, there is no comparison, and equal values
  // in another order count as formatting.
  struct Case {
    std::string_view old_text, new_text, summary;
  } cases[] = {
      {"[a.b.c]\nd = 1\n", "[a.b.c]\nd = 2\n", "a.b.c"},
      {"list = [1, 2]\n", "list = [1, 3]\n", "list"},
      {"token = \"a\"\n", "token = \"b\"\n", "token (secret)"},
      {"[env]\nX = \"1\"\n", "[env]\nX = \"2\"\n", "env (secret)"},
      {"a = 1\nb = 2\n", "b = 2\n# comment\na = 1\n", "formatting only"},
      {"a = 1\n", "a = ", "unparsable config"},
      {"a = ", "a = 1\n", "unparsable config"},
      {"", "a = 1\nb = 2\nc = 3\nd = 4\ne = 5\nf = 6\ng = 7\nh = 8\ni = 9\n", "a, b, c, d, e, f +3 more"},
      {"[x]\nkept = 1\n", "[x]\nkept = 1\nadded = 2\n", "x.added"},
  };
  for (const auto& c : cases) EXPECT_EQ(change_summary(c.old_text, c.new_text), c.summary) << c.new_text;
}

TEST(Restore, SecretsAndProtectedKeys) {
  HistoryKey key = test_key();
  std::string old_config =
      "token = \"old-admin\"\napi_key = \"old-api\"\nport = 1\n[cluster]\nnode_id = \"old-node\"\ncluster_token = \"old-c\"\n";
  // Restoring expects the stored form, so the old text is sealed first with the same key.
  auto version = *seal_config(old_config, key);
  std::string current = "token = \"new-admin\"\nport = 2\n[cluster]\nnode_id = \"new-node\"\ncluster_token = \"new-c\"\n";

  // The last argument decides about token and cluster_token: false keeps the current values, true
  // brings back the old ones. node_id stays current either way, and api_key comes back even though
  // the current file has none.
  auto with_key = restore_config_version(version, current, &key, false);
  ASSERT_TRUE(with_key) << with_key.error().to_string();
  EXPECT_TRUE(with_key->unresolved.empty());
  auto doc = *toml::parse(with_key->text);
  EXPECT_EQ(doc.find("api_key")->as_string(), "old-api");
  EXPECT_EQ(doc.find("port")->as_integer(), 1);
  EXPECT_EQ(doc.find("token")->as_string(), "new-admin");
  EXPECT_EQ(doc.find("cluster")->find("node_id")->as_string(), "new-node");
  EXPECT_EQ(doc.find("cluster")->find("cluster_token")->as_string(), "new-c");

  doc = *toml::parse(restore_config_version(version, current, &key, true)->text);
  EXPECT_EQ(doc.find("token")->as_string(), "old-admin");
  EXPECT_EQ(doc.find("cluster")->find("cluster_token")->as_string(), "old-c");
  EXPECT_EQ(doc.find("cluster")->find("node_id")->as_string(), "new-node");

  // Without a key every sealed value takes the current value, or goes when there is none.
  auto no_key = restore_config_version(version, current, nullptr, true);
  ASSERT_TRUE(no_key);
  // The paths that could not be opened come back dotted and sorted, not in file order. api_key has
  // no current value to fall back on and is dropped, while token takes the current one.
  EXPECT_EQ(no_key->unresolved, (std::vector<std::string>{"api_key", "cluster.cluster_token", "token"}));
  doc = *toml::parse(no_key->text);
  EXPECT_EQ(doc.find("api_key"), nullptr);
  EXPECT_EQ(doc.find("token")->as_string(), "new-admin");

  // A current file without a token gives a restored text without one.
  doc = *toml::parse(restore_config_version(version, "port = 3\n", &key, false)->text);
  EXPECT_EQ(doc.find("token"), nullptr);
  // The outermost context tells which of the two texts failed to parse.
  EXPECT_EQ(restore_config_version("x = ", current, &key, false).error().chain().front(), "parsing the version");
  EXPECT_EQ(restore_config_version(version, "x = ", &key, false).error().chain().front(), "parsing the current config");
}

TEST(ValuePaths, LookupAndSet) {
  auto doc = *toml::parse("[[a]]\nx = 1\n[[a]]\nx = 2\n");
  // A path part that meets an array is read as a decimal index from zero, so "1" is the second
  // [[a]].
  EXPECT_EQ(lookup_value_path(doc, {"a", "1", "x"})->as_integer(), 2);
  EXPECT_EQ(lookup_value_path(doc, {"a", "+1", "x"})->as_integer(), 2);
  // A negative index, a bare sign, an index past the two entries and a number too large for an
  // integer all mean not found, not an error.
  for (std::string bad : {"-1", "+", "2", "99999999999999999999999"}) EXPECT_EQ(lookup_value_path(doc, {"a", bad}), nullptr);
  toml::Node five(std::int64_t{5});
  set_value_path(doc, {"a", "0", "y"}, &five);
  EXPECT_EQ(lookup_value_path(doc, {"a", "0", "y"})->as_integer(), 5);
  // A null value removes the key.
  set_value_path(doc, {"a", "0", "x"}, nullptr);
  EXPECT_EQ(lookup_value_path(doc, {"a", "0", "x"}), nullptr);
  set_value_path(doc, {"a", "0", "x", "deeper"}, &five);  // holder is not a table: nothing changes
  EXPECT_EQ(lookup_value_path(doc, {"a", "0", "x"}), nullptr);
}

TEST(DataDir, ConfigFolderGoesOneUp) {
  // A parent folder named config is stepped over, here with a capital letter too, while configs is
  // just another folder.
  EXPECT_EQ(*history_data_dir("/n/Config/config.toml"), fs::path("/n/data"));
  EXPECT_EQ(*history_data_dir("/n/config.toml"), fs::path("/n/data"));
  EXPECT_EQ(*history_data_dir("/n/configs/config.toml"), fs::path("/n/configs/data"));
  // The relative path has nothing above config, so data stays inside it.
  EXPECT_EQ(*history_data_dir("config/config.toml"), fs::path("config/data"));
  EXPECT_EQ(history_data_dir("config.toml").error().to_string(), "--config path has no parent directory");
  // Unlike the data folder, the history folder can be named without a parent in the path.
  EXPECT_EQ(config_history_dir("config.toml"), fs::path("config-history"));
}

}  // namespace
}  // namespace wendro::history
