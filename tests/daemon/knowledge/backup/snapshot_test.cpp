// The snapshot of a node's knowledge: what is taken from the store and the vault folders, the
// note limits, reading one back, and a fingerprint that ignores when it was taken.

#include "daemon/knowledge/backup/snapshot.hpp"

#include "daemon/db/knowledge/knowledge.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"
#include "tests/daemon/knowledge/backup/knowledge_fixture.hpp"

namespace wendro::knowledge {
namespace {

namespace fs = std::filesystem;

class KnowledgeSnapshotTest : public testing::KnowledgeFixture {};

TEST_F(KnowledgeSnapshotTest, AnEmptyNodeGivesVersionOneWithNothingInIt) {
  auto snapshot = build_knowledge_snapshot(*services_.db, {});
  ASSERT_TRUE(snapshot) << snapshot.error().to_string();
  EXPECT_EQ(snapshot->version, 1u);
  EXPECT_TRUE(snapshot->agent_docs.empty() && snapshot->agent_assets.empty() && snapshot->knowledge.empty());
  EXPECT_FALSE(snapshot->agent_vars);
  EXPECT_NE(rec::to_json(*snapshot).find(R"("agent_vars":null)"), std::string::npos) << rec::to_json(*snapshot);
}

TEST_F(KnowledgeSnapshotTest, OnlyPlainMarkdownNotesWithinTheLimitsAreTaken) {
  const fs::path v = dir_.path() / "vault";
  write(v / "a.md", "a");
  write(v / ".hidden.md", "h");
  write(v / ".obsidian/x.md", "x");
  write(v / "b.txt", "b");
  write(v / "sub/c.md", "c");
  write(v / "exact.md", std::string(kSnapshotNoteLimit, 'e'));
  write(v / "over.md", std::string(kSnapshotNoteLimit + 1, 'o'));
  write(v / "bad.md", "\xff\xfe");
  fs::create_symlink(v / "a.md", v / "l.md");
  auto missing = vault("gone", dir_.path() / "gone");
  fs::remove(dir_.path() / "gone");
  auto snapshot = build_knowledge_snapshot(*services_.db, {vault("v", v), missing});
  ASSERT_TRUE(snapshot) << snapshot.error().to_string();
  std::vector<std::string> paths;
  for (const auto& n : snapshot->notes) {
    paths.push_back(n.path);
    EXPECT_EQ(n.vault_id, "v");
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"a.md", "exact.md", "sub/c.md"}));
}

TEST_F(KnowledgeSnapshotTest, EntriesAreTakenByIdAndTheFingerprintIgnoresTheTime) {
  for (const char* id : {"00000000-0000-4000-8000-000000000002", "00000000-0000-4000-8000-000000000001"})
    ASSERT_TRUE(db::upsert_knowledge(*services_.db, *json::parse(fmt::format(
        R"({{"id":"{}","kind":"lesson","status":"approved","name":"n","body":"b","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"}})", id))));
  auto first = build_knowledge_snapshot(*services_.db, {});
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_EQ(first->knowledge.size(), 2u);
  EXPECT_EQ(first->knowledge[0].id.to_string(), "00000000-0000-4000-8000-000000000001");
  auto later = *first;
  later.created_at = Timestamp(first->created_at.seconds() + 1, 0);
  EXPECT_EQ(snapshot_fingerprint(later), snapshot_fingerprint(*first));
  EXPECT_EQ(snapshot_fingerprint(later).size(), 64u);
  later.knowledge[1].body = "changed";
  EXPECT_NE(snapshot_fingerprint(later), snapshot_fingerprint(*first));
}

TEST_F(KnowledgeSnapshotTest, ReadingRefusesWhatIsNoSnapshotOrTooNew) {
  EXPECT_EQ(parse_knowledge_snapshot("[]").error().chain().front(), "backup is not a Wendro knowledge snapshot");
  EXPECT_EQ(parse_knowledge_snapshot("plain text").error().chain().front(), "backup is not a Wendro knowledge snapshot");
  EXPECT_EQ(parse_knowledge_snapshot(R"({"version":2,"created_at":"2026-01-01T00:00:00Z"})").error().to_string(),
            "backup format 2 is newer than this daemon understands");
  auto old = parse_knowledge_snapshot(R"({"version":0,"created_at":"2026-01-01T00:00:00Z"})");
  ASSERT_TRUE(old) << old.error().to_string();
  EXPECT_TRUE(old->notes.empty());
}

}  // namespace
}  // namespace wendro::knowledge
