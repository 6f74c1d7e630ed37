// The change-history list and its entries: ordering and capping, routing by node, the masking
// of secrets in stored records, config versions as entries and the kind filter over both
// sources.

#include <gtest/gtest.h>

#include <fstream>

#include "daemon/change_history/change_entries.hpp"
#include "daemon/change_history/change_requests.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "util/history/sealed_secrets.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::change_history {
namespace {

namespace fs = std::filesystem;

// Puts the argument in the first byte and leaves the other fifteen zero, so ids order the way
// their arguments do: id_of(2) sorts before id_of(3).
Uuid id_of(std::uint8_t first) {
  std::array<std::uint8_t, 16> b{};
  b[0] = first;
  return Uuid(b);
}

// Sets only the id and the time, the two fields the ordering depends on; the rest keep their
// defaults.
ChangeEntry entry(std::uint8_t id, std::int64_t at) {
  ChangeEntry e;
  e.id = id_of(id);
  e.at = at;
  return e;
}

// With a limit of 3, the entry at 20 leads, the two at 10 follow with id 2 before id 3, although 3
// came first in the input, and the one at 5 is cut. Sorting must therefore come before capping.
TEST(ChangeEntries, NewestFirstEqualTimesByIdAndTheLimitClamped) {
  std::vector<ChangeEntry> entries = {entry(3, 10), entry(1, 20), entry(2, 10), entry(9, 5)};
  sort_and_cap_entries(entries, 3);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].id, id_of(1));
  EXPECT_EQ(entries[1].id, id_of(2));
  EXPECT_EQ(entries[2].id, id_of(3));

  // A limit is forced into 1 to 1000: 0 still keeps one entry and 5000 keeps 1000. The 1200 input
  // entries exceed the upper bound, so the size that remains comes from the clamp and not from
  // running out of entries.
  struct Case {
    std::uint32_t limit;
    std::size_t kept;
  } cases[] = {{0, 1}, {1, 1}, {1000, 1000}, {5000, 1000}};
  for (const auto& c : cases) {
    std::vector<ChangeEntry> many(1200, entry(0, 1));
    sort_and_cap_entries(many, c.limit);
    EXPECT_EQ(many.size(), c.kept) << c.limit;
  }
}

// Resolving has three outcomes: an error, an empty value when this node answers itself, or the id
// of another node. The cluster check comes before the id is parsed, so "not-a-node" outside a
// cluster gets the clustering message and not the UUID one. Naming this node's own id counts as
// local.
TEST(ChangeRequests, AnExplicitNodeIsRoutedOnlyInACluster) {
  const Uuid self = id_of(1), other = id_of(2);
  struct Case {
    std::optional<Uuid> cluster;
    std::optional<std::string> node_id;
    std::optional<Uuid> remote;  // when it resolves
    std::string error;           // when it is refused
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {std::nullopt, other.to_string(), std::nullopt,
       "cannot route change history to an explicit node while this daemon is not clustered"},
      {std::nullopt, "not-a-node", std::nullopt,
       "cannot route change history to an explicit node while this daemon is not clustered"},
      {self, "not-a-node", std::nullopt, "invalid node_id: expected a UUID"},
      {self, self.to_string(), std::nullopt, ""},
      {self, other.to_string(), other, ""},
      {self, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto route = resolve_request_node(c.cluster, c.node_id, "change history");
    // An empty error text marks a case that must resolve. Refused cases leave the loop body here
    // because a failed result has no value to dereference below.
    if (!c.error.empty()) {
      ASSERT_FALSE(route) << c.node_id.value_or("none");
      EXPECT_EQ(route.error().to_string(), c.error);
      continue;
    }
    ASSERT_TRUE(route) << route.error().to_string();
    EXPECT_EQ(*route, c.remote) << c.node_id.value_or("none");
  }
}

TEST(ChangeEntries, SecretMembersOfStoredRecordsAreMasked) {
  crypto::Key32 bytes{};
  bytes[0] = 7;
  const auto key = history::history_key_from_bytes(bytes);
  // The fingerprint covers the value's JSON text, quotes included. Computing it from the bare word
  // would give a marker that does not match the masked records.
  const std::string marker = history::secret_fingerprint_text(key, "\"s3cret\"");
  // Masking reaches members nested in arrays and objects, and a null secret stays null, so a
  // reader can still tell unset from set. Without a key the secret is hidden all the same, only
  // with an unknown fingerprint.
  struct Case {
    std::string record;
    bool with_key;
    std::string shown;  // compact
  } cases[] = {
      {R"({"name":"a","token":"s3cret"})", false, R"({"name":"a","token":"<encrypted secret, fp unknown>"})"},
      {R"({"name":"a","token":"s3cret"})", true, R"({"name":"a","token":")" + marker + R"("})"},
      {R"({"password_enc":null,"key_enc":"s3cret"})", true, R"({"password_enc":null,"key_enc":")" + marker + R"("})"},
      {R"([{"auth":{"password":"s3cret"}},{"host":"h"}])", true,
       R"([{"auth":{"password":")" + marker + R"("}},{"host":"h"}])"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.record);
    ASSERT_TRUE(value);
    mask_record_secrets(*value, c.with_key ? &key : nullptr);
    EXPECT_EQ(json::to_compact(*value), c.shown) << c.record;
  }
  // Text that does not parse is replaced whole by a placeholder, since its secret members cannot
  // be located. An absent record stays absent, and a readable one is printed with two-space
  // indentation.
  EXPECT_EQ(render_masked_record(std::string("{not json"), &key), "<unreadable record>");
  EXPECT_EQ(render_masked_record(std::nullopt, &key), std::nullopt);
  EXPECT_EQ(render_masked_record(std::string(R"({"a":1})"), nullptr), "{\n  \"a\": 1\n}");
}

// The summary joins reason and summary with a colon, but shows the summary alone when the reason
// is empty or the two are equal, as in the "before update" case.
TEST(ChangeEntries, ConfigVersionsBecomeRestorableConfigEntries) {
  const std::string id = Uuid::v4().to_string();
  struct Case {
    history::VersionAction action;
    std::string reason, summary;
    ChangeAction expected;
    std::string shown;
  } cases[] = {
      {history::VersionAction::updated, "edited in settings", "port changed", ChangeAction::Updated,
       "edited in settings: port changed"},
      {history::VersionAction::updated, "", "port changed", ChangeAction::Updated, "port changed"},
      {history::VersionAction::pre_update, "before update to 2.0.0", "before update to 2.0.0", ChangeAction::PreUpdate,
       "before update to 2.0.0"},
      {history::VersionAction::restored, "restored version 1-0", "port changed", ChangeAction::Restored,
       "restored version 1-0: port changed"},
  };
  for (const auto& c : cases) {
    history::HistoryVersion v{.name = "1700000000000-0",
                              .meta = {.id = id, .at = 17, .action = c.action, .actor = "me", .reason = c.reason,
                                       .summary = c.summary}};
    auto e = config_version_entry(v);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->action, c.expected);
    EXPECT_EQ(e->summary, c.shown);
    // The target is the version's name, while the entry's own id comes from the metadata.
    EXPECT_EQ(e->target_id, "1700000000000-0");
    EXPECT_EQ(e->target_name, "config.toml");
    EXPECT_EQ(e->kind, ChangeKind::Config);
    EXPECT_TRUE(e->restorable);
  }
  // An entry needs a UUID as its id, so a version whose metadata id does not parse yields no
  // entry.
  history::HistoryVersion odd{.name = "x", .meta = {.id = "not-a-uuid"}};
  EXPECT_FALSE(config_version_entry(odd));
}

// A configuration file with one recorded version, and a store with rows of two kinds.
class LocalList : public ::testing::Test {
 protected:
  // The folders must exist before anything is written, because an ofstream does not create them. A
  // failed assertion here keeps the test body from running.
  void SetUp() override {
    fs::create_directories(dir_.path() / "config");
    services_.config_path = dir_.path() / "config" / "config.toml";
    services_.data_dir = dir_.path() / "data";
    fs::create_directories(services_.data_dir);
    std::ofstream(services_.config_path) << "port = 1\n";
    auto key = history::load_or_create_history_key(history::history_key_path(services_.data_dir), write_file);
    ASSERT_TRUE(key);
    // Time 500 lies between the two store rows at 400 and 600, so the merged order is right only
    // if both sources are sorted together.
    auto recorded = history::record_config_version(services_.config_path, "port = 1\n", "port = 2\n",
                                                   {.actor = "me"}, *key, 500, write_file);
    // Checks both that the call succeeded and that it reports a version as recorded.
    ASSERT_TRUE(recorded && *recorded);
    auto store = db::testing::open_fresh_store(dir_.file("data.sqlite3"));
    ASSERT_TRUE(store);
    services_.db = *store;
    for (auto [kind, at] : {std::pair{ChangeKind::Project, 400}, {ChangeKind::Task, 600}}) {
      db::ChangeEntryRow row{.id = Uuid::v4().to_string(), .at = at, .kind = kind, .action = ChangeAction::Updated,
                             .target_id = "t", .target_name = "n", .actor = "a", .summary = "s", .before = "{}"};
      ASSERT_TRUE(db::record_change(*services_.db, row));
    }
  }
  static Result<void> write_file(const fs::path& p, std::string_view text) {
    std::ofstream(p) << text;
    return {};
  }
  // Uses EXPECT because ASSERT needs a function returning void; on failure the fallback list is
  // empty and the test goes on.
  std::vector<ChangeKind> kinds(const std::optional<ChangeKind>& filter) {
    auto entries = list_local_changes(services_, filter, 100);
    EXPECT_TRUE(entries) << entries.error().to_string();
    std::vector<ChangeKind> out;
    for (const auto& e : entries.value_or(std::vector<ChangeEntry>{})) out.push_back(e.kind);
    return out;
  }
  db::testing::TempDir dir_;
  ChangeHistoryServices services_;
};

TEST_F(LocalList, TheKindFilterPicksTheSource) {
  using K = ChangeKind;
  // Newest first: the task at 600, the configuration version at 500, the project at 400.
  EXPECT_EQ(kinds(std::nullopt), (std::vector<K>{K::Task, K::Config, K::Project}));
  EXPECT_EQ(kinds(K::Config), (std::vector<K>{K::Config}));
  EXPECT_EQ(kinds(K::Project), (std::vector<K>{K::Project}));
  EXPECT_EQ(kinds(K::Team), (std::vector<K>{}));
  // Without a store only the configuration's versions are listed.
  services_.db = nullptr;
  EXPECT_EQ(kinds(std::nullopt), (std::vector<K>{K::Config}));
}

}  // namespace
}  // namespace wendro::daemon::change_history
