// Saving knowledge entries: times stamped by the save, the refusals (a node secret without any
// marker among them), and the lessons an agent is given.

#include "daemon/knowledge/requests/entries.hpp"

#include "protocol/server_message/agents/knowledge.hpp"
#include "protocol/session/credential.hpp"
#include "tests/daemon/knowledge/backup/knowledge_fixture.hpp"

namespace wendro::knowledge {
namespace {

namespace sm = server_message;

class KnowledgeEntries : public testing::KnowledgeFixture {};

// An approved lesson with a new id on each call. Its times are far older than the fixture's clock,
// so a save that kept them would be noticed.
KnowledgeEntry lesson(std::string name, std::string body) {
  return KnowledgeEntry{.id = Uuid::v4(), .kind = KnowledgeKind::Lesson, .status = KnowledgeStatus::Approved,
                        .name = std::move(name), .body = std::move(body), .created_at = Timestamp(5, 0), .updated_at = Timestamp(5, 0)};
}

TEST_F(KnowledgeEntries, TheSaveStampsItsTimesAndKeepsTheFirstCreation) {
  int announced = 0, woken = 0;
  // Counts only `KnowledgeSaved` messages: the comparison adds one for a match and nothing for
  // another kind.
  services_.announce = [&](const ServerMessage& m) { announced += m.get<sm::KnowledgeSaved>() != nullptr; };
  services_.knowledge_changed = [&] { ++woken; };
  // The same entry, with the same id, is saved twice, so the second save is an update.
  auto entry = lesson("n", "b");
  auto first = run(save_knowledge_entry(services_, entry));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->created_at, now_);
  EXPECT_EQ(first->updated_at, now_);
  const Timestamp created = now_;
  // Moves the clock by ten seconds so that the creation and update times can be told apart.
  now_ = Timestamp(now_.seconds() + 10, 0);
  entry.body = "changed";
  auto second = run(save_knowledge_entry(services_, entry));
  ASSERT_TRUE(second);
  // The entry passed in still says 5 seconds as its creation time, so the kept value must come
  // from the stored record and not from the caller.
  EXPECT_EQ(second->created_at, created);
  EXPECT_EQ(second->updated_at, now_);
  EXPECT_EQ(announced, 2);
  EXPECT_EQ(woken, 2);
}

TEST_F(KnowledgeEntries, RefusalsStoreAndAnnounceNothing) {
  auto c = config();
  // Nothing in this token or in the vault key below has the shape of a secret, so they can be
  // found only by comparing the text with the configured values.
  c.token = "admin-token-without-any-marker";
  config::VaultSection v;
  v.id = "v";
  v.secret_key = "plainvaultsecret";
  c.vaults = {v};
  set_config(std::move(c));
  // Secrets that are not in the configuration reach the check through this service.
  services_.other_secrets = [] { return std::vector<std::string>{"speech-endpoint-key"}; };
  int announced = 0;
  services_.announce = [&](const ServerMessage&) { ++announced; };
  // Signed with a key made from another token than this node's, so the refusal must rest on the
  // credential's form and not on its signature matching here.
  const std::string credential =
      encode_session_credential(session_signing_key("any node's token", "standalone"), SessionGrant{.u = "alice"});
  // A blank name, then a known marker, the three values this node holds, and a session credential,
  // once inside a body and once as the name: both fields are searched.
  const std::pair<KnowledgeEntry, const char*> cases[] = {
      {lesson("  ", "b"), "a lesson or memory needs a name"},
      {lesson("n", "ghp_abc"), "this looks like it contains a secret; Wendro will not replicate it"},
      {lesson("n", "use admin-token-without-any-marker here"), "this looks like it contains a secret; Wendro will not replicate it"},
      {lesson("n", "key plainvaultsecret"), "this looks like it contains a secret; Wendro will not replicate it"},
      {lesson("n", "voice: speech-endpoint-key"), "this looks like it contains a secret; Wendro will not replicate it"},
      {lesson("n", "token=" + credential + "; use it"), "this looks like it contains a secret; Wendro will not replicate it"},
      {lesson(credential, "b"), "this looks like it contains a secret; Wendro will not replicate it"},
  };
  for (const auto& [entry, error] : cases) {
    auto refused = run(save_knowledge_entry(services_, entry));
    ASSERT_FALSE(refused) << error;
    EXPECT_EQ(refused.error().to_string(), error);
  }
  // Checked before the saves below, which succeed and may announce.
  EXPECT_EQ(announced, 0);
  // A deletion passes although its body holds the vault key, which the table above refuses for a
  // live entry; otherwise an entry holding a secret could not be deleted.
  auto tombstone = lesson("n", "key plainvaultsecret");
  tombstone.deleted = true;
  EXPECT_TRUE(run(save_knowledge_entry(services_, tombstone)));
  // The credential's prefix alone, or one whose grant does not read, is only text.
  EXPECT_TRUE(run(save_knowledge_entry(services_, lesson("n", "session credentials start with wsc1. and a grant"))));
  EXPECT_TRUE(run(save_knowledge_entry(services_, lesson("n", "wsc1.bm90IGEgZ3JhbnQ.c2ln"))));
}

TEST(LessonsForViewer, OnlyApprovedLiveLessonsThatApplyToTheViewer) {
  const Uuid here = Uuid::v4(), there = Uuid::v4();
  // Without further changes such a lesson applies to everyone, so each entry below differs from it
  // in just the property it tests.
  auto make = [](std::string name, std::int64_t at) {
    KnowledgeEntry e{.id = Uuid::v4(), .kind = KnowledgeKind::Lesson, .status = KnowledgeStatus::Approved, .name = std::move(name)};
    e.created_at = Timestamp(at, 0);
    return e;
  };
  std::vector<KnowledgeEntry> all;
  // Added latest first, so the expected order can only come from sorting by creation time.
  all.push_back(make("global-late", 9));
  all.push_back(make("global-early", 1));
  auto proposed = make("proposed", 2);
  proposed.status = KnowledgeStatus::Proposed;
  all.push_back(proposed);
  auto deleted = make("deleted", 2);
  deleted.deleted = true;
  all.push_back(deleted);
  auto repo = make("repo", 3);
  repo.repo = "github.com/o/r";
  all.push_back(repo);
  auto elsewhere = make("other-node", 3);
  elsewhere.applies_to.nodes = {there};
  all.push_back(elsewhere);
  auto daniel = make("daniel", 4);
  // Written with a capital here and in lower case by the viewer below: user names match whatever
  // their case.
  daniel.applies_to.users = {"Daniel"};
  all.push_back(daniel);
  auto memory = make("memory", 4);
  memory.kind = KnowledgeKind::Memory;
  all.push_back(memory);
  // Keeps only the names, in the order returned, so one comparison checks both the choice and the
  // order.
  auto names = [&](const std::optional<std::string>& key, LessonViewer viewer) {
    std::vector<std::string> out;
    for (const auto& e : lessons_for_viewer(all, key, viewer)) out.push_back(e.name);
    return out;
  };
  using V = std::vector<std::string>;
  // Creation times 1, 4 and 9. Without a repository key the "repo" lesson stays out, and the
  // lesson for another node does too.
  EXPECT_EQ(names(std::nullopt, {here, "daniel"}), (V{"global-early", "daniel", "global-late"}));
  // The key lets in the "repo" lesson at time 3. A viewer without a user name does not get the
  // lesson limited to a user.
  EXPECT_EQ(names("github.com/o/r", {here, std::nullopt}), (V{"global-early", "repo", "global-late"}));
  EXPECT_EQ(names(std::nullopt, {there, std::nullopt}), (V{"global-early", "other-node", "global-late"}));
}

}  // namespace
}  // namespace wendro::knowledge
