// A snapshot written back: records stored with the restore's time and told to peers and
// clients, notes written into the vaults kept here, nothing written outside a vault, and a
// second restore of the same snapshot changing no note.

#include "daemon/knowledge/backup/restore.hpp"

#include "daemon/db/knowledge/knowledge.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/knowledge/backup/knowledge_fixture.hpp"
#include "tests/support/file_text.hpp"

namespace wendro::knowledge {
namespace {

namespace fs = std::filesystem;

TEST(RestoreNotePath, OnlyPlainMarkdownPathsInsideTheVault) {
  // A dot inside a folder name is fine, but a "." or ".." part, an empty part, a leading slash or
  // a control character is not. The ending must be lower-case ".md" with a name before it.
  const std::pair<const char*, bool> cases[] = {
      {"a.md", true},        {"dir/b.md", true},  {"a.b/c.md", true},  {"../x.md", false}, {"/abs.md", false},
      {"./a.md", false},     {"a//b.md", false},  {"a.MD", false},     {"a.txt", false},   {".md", false},
      {"a/../b.md", false},  {"", false},         {"a\nb.md", false},  {std::string_view("a\0b.md", 6).data(), false},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(restore_note_path("/v", path).has_value(), ok) << path;
  // The length is given here because a plain character pointer ends at the zero byte; only this
  // form brings all six characters to the check.
  EXPECT_FALSE(restore_note_path("/v", std::string_view("a\0b.md", 6)));
  EXPECT_EQ(restore_note_path("/v", "dir/b.md"), fs::path("/v/dir/b.md"));
}

class KnowledgeRestore : public testing::KnowledgeFixture {
 protected:
  // The base set-up comes first: it opens the store and creates the configuration that is extended
  // here.
  void SetUp() override {
    KnowledgeFixture::SetUp();
    auto c = config();
    // The order matters: a note that names no vault goes to "first". The fixture's helper also
    // creates each folder.
    c.vaults = {vault("first", dir_.path() / "first"), vault("second", dir_.path() / "second")};
    auto far = vault("far", dir_.path() / "far");
    // The vault is limited to another node, so its notes must be skipped although its folder
    // exists on this disk.
    far.nodes = {"00000000-0000-4000-8000-0000000000ff"};
    c.vaults.push_back(far);
    set_config(std::move(c));
    // Keeps one word per message, enough to show both how many were sent and of which kind.
    services_.gossip = [this](PeerMessage m) { gossiped_.push_back(m.get<peer_message::KnowledgeUpserted>() ? "knowledge_upserted" : "other"); };
    services_.announce = [this](const ServerMessage&) { ++announced_; };
  }
  // The id must be a valid UUID, since the parse result is used unchecked. The times 100 and 200
  // are old, so a new update time stands out from a kept creation time.
  static KnowledgeEntry entry(const char* id, KnowledgeKind kind, std::string name, std::optional<std::string> repo) {
    return KnowledgeEntry{.id = *Uuid::parse(id), .kind = kind, .status = KnowledgeStatus::Approved, .repo = std::move(repo),
                          .name = std::move(name), .body = "body", .created_at = Timestamp(100, 0), .updated_at = Timestamp(200, 0)};
  }
  KnowledgeSnapshot snapshot() const {
    KnowledgeSnapshot s{.version = 1, .created_at = Timestamp(300, 0)};
    s.knowledge = {entry("00000000-0000-4000-8000-000000000001", KnowledgeKind::Lesson, "lesson", std::nullopt),
                   entry("00000000-0000-4000-8000-000000000002", KnowledgeKind::Memory, "topic.md", "github.com/o/r"),
                   entry("00000000-0000-4000-8000-000000000003", KnowledgeKind::Memory, "no-repo.md", std::nullopt)};
    // Two of the six notes can land: the one without a vault and the one in a sub-folder of
    // "second". The others fail on a path that climbs out, a wrong ending, a vault not kept here
    // and an unknown vault.
    s.notes = {{"", "to-first.md", "1"},  {"second", "dir/deep.md", "2"}, {"second", "../escape.md", "x"},
               {"second", "notes.txt", "x"}, {"far", "far.md", "x"},       {"unknown", "u.md", "x"}};
    return s;
  }

  std::vector<std::string> gossiped_;
  int announced_ = 0;
};

TEST_F(KnowledgeRestore, RecordsAndNotesLandWhereTheyBelongAndASecondRestoreChangesNoNote) {
  // The notes that cannot land do not fail the restore; they are simply missing from its count.
  auto first = run(restore_snapshot(services_, snapshot()));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->records, 2u);  // the memory entry without a repository is passed over
  EXPECT_EQ(first->notes, 2u);
  EXPECT_EQ(test_support::read_file(dir_.path() / "first/to-first.md"), "1");
  EXPECT_EQ(test_support::read_file(dir_.path() / "second/dir/deep.md"), "2");
  EXPECT_FALSE(fs::exists(dir_.path() / "escape.md"));
  EXPECT_FALSE(fs::exists(dir_.path() / "second/notes.txt"));
  EXPECT_FALSE(fs::exists(dir_.path() / "far/far.md"));
  // One message for each stored record. The notes are written as files and add no message, for
  // peers or for clients.
  EXPECT_EQ(gossiped_, (std::vector<std::string>{"knowledge_upserted", "knowledge_upserted"}));
  EXPECT_EQ(announced_, 2);
  // Read from the store itself, since the result holds only counts.
  auto stored = db::get_knowledge_entry(*services_.db, "00000000-0000-4000-8000-000000000001");
  ASSERT_TRUE(stored && *stored);
  auto read = rec::read<KnowledgeEntry>(**stored);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->updated_at, now_);  // the restore's time
  EXPECT_EQ(read->created_at, Timestamp(100, 0));

  // A later clock makes the records new again, so both are stored a second time. The notes have no
  // time of their own: their files already hold the same text, so none counts as changed.
  now_ = Timestamp(now_.seconds() + 60, 0);
  auto second = run(restore_snapshot(services_, snapshot()));
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(second->records, 2u);
  EXPECT_EQ(second->notes, 0u);
}

TEST_F(KnowledgeRestore, ANewerFormatIsRefusedBeforeAnythingIsStored) {
  auto s = snapshot();
  // One above the version the other tests restore, with contents that would otherwise be accepted.
  s.version = 2;
  auto refused = run(restore_snapshot(services_, s));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "this backup was made by a newer Wendro; update this node first");
  // Neither records nor notes were touched, so the version is checked before the first write of
  // either kind.
  EXPECT_TRUE(db::list_knowledge_entries(*services_.db)->empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "first/to-first.md"));
}

TEST_F(KnowledgeRestore, ANoteOverALinkOutOfTheVaultIsNotFollowed) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  // The name "dir/deep.md" passes the check on its text; only the link on the disk leads out of
  // the vault.
  fs::create_directory_symlink(outside, dir_.path() / "second/dir");
  KnowledgeSnapshot s{.version = 1};
  s.notes = {{"second", "dir/deep.md", "2"}};
  // Unlike a path that is bad in itself, which is skipped, this one ends the restore with an error
  // that names the note.
  auto refused = run(restore_snapshot(services_, s));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("cannot restore note dir/deep.md: ")) << refused.error().to_string();
  // The error alone would not be enough: a file might have been created through the link before
  // the failure.
  EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
}  // namespace wendro::knowledge
