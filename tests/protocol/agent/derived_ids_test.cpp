// Identifiers derived from names, and the agent record digest that leaves the transcript's
// lines and the workspace entries out.

#include <gtest/gtest.h>

#include "protocol/agent/derived_ids.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro {
namespace {

// Pins the exact output of the functions that derive ids from names and of the digest over an
// agent record. The first test compares derived ids with fixed strings, then changes one input at
// a time to show which ones feed the id. The second builds a record, makes by hand the reduced
// copy that gets hashed, and edits copies to separate the fields that move the digest from those
// that don't. A changed constant here means that ids or digests computed earlier no longer match.
const Uuid kProject = Uuid::parse("0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01").value();

TEST(DerivedIds, AssetAndMemoryIds) {
  const AgentDocScope user{AgentDocScope::User{}}, project{AgentDocScope::Project{kProject}};
  // Values worked out apart from this code, from the hash's published parameters.
  EXPECT_EQ(agent_asset_key(user, AgentAssetKind::Skill, "review").to_string(), "dbe6e74f-7d92-8758-93a7-4cb5bba2a4cb");
  EXPECT_EQ(agent_asset_key(project, AgentAssetKind::Command, "Deploy").to_string(),
            "fa270130-337a-8963-9d18-32c4fca86ea0");
  EXPECT_EQ(memory_entry_id("notes", "MEMORY.md").to_string(), "4ccb2ee6-8ca8-455b-ab9f-c69747031d84");

  EXPECT_EQ(agent_asset_key(user, AgentAssetKind::Skill, "review"), agent_asset_key(user, AgentAssetKind::Skill, "review"));
  EXPECT_NE(agent_asset_key(user, AgentAssetKind::Skill, "review"), agent_asset_key(user, AgentAssetKind::Skill, "Review"));
  EXPECT_NE(agent_asset_key(user, AgentAssetKind::Skill, "review"),
            agent_asset_key(project, AgentAssetKind::Skill, "review"));
  EXPECT_NE(agent_asset_key(user, AgentAssetKind::Skill, "review"), agent_asset_key(user, AgentAssetKind::Agent, "review"));
  // Empty names must still give a well-formed id, so the variant bits are checked on them too.
  for (const Uuid& id : {agent_asset_key(user, AgentAssetKind::Agent, ""), memory_entry_id("", "")}) {
    // The mask keeps the top two bits of byte 8, which must be 10: in the ids above that byte is
    // 0x93, 0x9d or 0xab, and each gives 0x80.
    EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);  // the RFC 4122 variant
  }
  // The high half of byte 6 is the UUID version: asset keys carry 8, memory entry ids carry 4.
  EXPECT_EQ(agent_asset_key(user, AgentAssetKind::Agent, "x").bytes()[6] >> 4, 8);
  EXPECT_EQ(memory_entry_id("a", "b").bytes()[6] >> 4, 4);
}

AgentTranscriptEntry entry(std::string_view id, std::string line) {
  return {Uuid::parse(id).value(), Timestamp(1700000000, 0), std::move(line)};
}

// The 64-bit FNV-1a hash of a text.
std::uint64_t fnv64(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325;
  // The cast stops a byte of 0x80 or more from being sign-extended where char is signed, which
  // would flip the upper bits of h. The product wraps modulo 2^64, as unsigned arithmetic does.
  for (char c : text) h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3;
  return h;
}

TEST(DerivedIds, AgentRecordDigest) {
  AgentRecord a;
  a.id = kProject;
  a.title = "helper";
  a.transcript = {entry("00000000-0000-4000-8000-000000000001", "one"),
                  entry("ffffffff-ffff-4fff-bfff-ffffffffffff", "two")};
  a.workspace_entries = {{"a.txt", false, 3, "h", false}};

  AgentRecord view = a;
  view.transcript.clear();
  view.workspace_entries.clear();
  // The ids summed modulo 2^128 (this pair wraps).
  view.elided = AgentContentDigest{2, "ffffffffffff90004000000000000000"};
  // The expected value hashes the JSON text, so a change in key order or in which keys are written
  // changes the digest as well.
  EXPECT_EQ(agent_record_digest(a), fnv64(rec::to_json(view)));

  AgentRecord b = a;
  // Only the count and the id sum stand in for the transcript, so an edited line under the same id
  // goes unnoticed; a third entry changes both.
  b.transcript[0].line = "other text, same id";
  b.workspace_entries[0].hash = "changed";
  EXPECT_EQ(agent_record_digest(b), agent_record_digest(a));
  b.transcript.push_back(entry("00000000-0000-4000-8000-000000000003", "three"));
  EXPECT_NE(agent_record_digest(b), agent_record_digest(a));
  AgentRecord c = a;
  c.attachments.push_back(AgentAttachment{kProject, std::nullopt, "node", "/f", AgentAttachmentKind::File, {}});
  EXPECT_NE(agent_record_digest(c), agent_record_digest(a));

  auto empty = agent_content_digest({});
  EXPECT_EQ(empty.entries, 0u);
  // The sum is padded to 32 hex digits even when it is zero.
  EXPECT_EQ(empty.id_sum, std::string(32, '0'));
}

}  // namespace
}  // namespace wendro
