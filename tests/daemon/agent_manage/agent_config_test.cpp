// The cluster-wide agent configuration records: the checks a document and the variables record
// pass before they are stored, and a stored document keeping the time it was made.

#include <gtest/gtest.h>

#include "daemon/agent/config/requests.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/server_message/agents/config.hpp"

namespace wendro::daemon::agent {
namespace {

namespace fs = std::filesystem;

// Checks the cluster-wide records at three levels: validators called on records in memory, store
// functions run over a real database file, and the request handler that joins the two and tells
// the peers. The validator tests are tables pairing a record with its refusal, and the builder
// functions fill in acceptable values so that a case states little more than what it breaks. Tests
// that need a store create a uniquely named temporary folder, keep the database handle in an inner
// block and remove the folder after it.
AgentDocTarget target(std::string key, std::string content = "x") {
  return {.key = std::move(key), .mode = AgentDocTargetMode::Custom, .content = std::move(content), .enabled = true, .applies_to = {}};
}

TEST(AgentDocs, Validation) {
  // A project document must use the project's own id as its record id, so this value serves as
  // both in the cases below.
  const auto project = Uuid::v4();
  auto user_doc = [](std::vector<AgentDocTarget> targets, std::string shared = "s") {
    return AgentDocRecord{.id = kUserAgentDocId, .scope = {AgentDocScope::User{}}, .shared = std::move(shared),
                          .targets = std::move(targets), .created_at = {}, .updated_at = {}};
  };
  struct Case {
    AgentDocRecord doc;
    // Empty when the document is accepted.
    std::optional<std::string> refusal;
  };
  // Limits are tested one byte over, 262,144 + 1. Whether a tool is allowed depends on the scope
  // as well as the name: Cursor is accepted for a project and refused for the user.
  const std::vector<Case> cases = {
      {user_doc({target("claude"), target("codex")}), std::nullopt},
      {{.id = project, .scope = {AgentDocScope::Project{project}}, .shared = "", .targets = {target("cursor")}, .created_at = {}, .updated_at = {}},
       std::nullopt},
      {{.id = Uuid::v4(), .scope = {AgentDocScope::Project{project}}, .shared = "", .targets = {}, .created_at = {}, .updated_at = {}},
       "agent doc id does not match its scope"},
      {{.id = project, .scope = {AgentDocScope::User{}}, .shared = "", .targets = {}, .created_at = {}, .updated_at = {}},
       "agent doc id does not match its scope"},
      {user_doc({}, std::string(kMaxAgentDocBytes + 1, 'x')), "shared body exceeds 262144 bytes"},
      {user_doc({target("claude"), target("claude")}), "duplicate agent doc target 'claude'"},
      {user_doc({target("emacs")}), "unknown agent doc target 'emacs'"},
      {user_doc({target("cursor")}), "Cursor has no instruction file in this scope"},
      {{.id = project, .scope = {AgentDocScope::Project{project}}, .shared = "", .targets = {target("opencode")}, .created_at = {}, .updated_at = {}},
       "opencode has no instruction file in this scope"},
      {user_doc({target("claude", std::string(kMaxAgentDocBytes + 1, 'x'))}), "agent doc target 'claude' exceeds 262144 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_agent_doc(c.doc), c.refusal);
}

TEST(AgentVars, Validation) {
  struct Case {
    AgentVarsRecord vars;
    std::optional<std::string> refusal;
  };
  const auto node = Uuid::v4();
  // "Repo" fails for its capital letter and "home" because it is built in, yet both give the same
  // message. Size limits hold for values set for one node and for titles set for one project, not
  // just for the defaults: 4097 and 2001 are one over.
  const std::vector<Case> cases = {
      {{.defaults = {{"repo_dir", "/r"}}}, std::nullopt},
      {{.defaults = {{"Repo", "/r"}}}, "invalid variable name 'Repo': use lowercase letters, digits and _, and not a built-in name"},
      {{.defaults = {{"home", "/h"}}}, "invalid variable name 'home': use lowercase letters, digits and _, and not a built-in name"},
      {{.nodes = {{node, {{"big", std::string(4097, 'x')}}}}}, "variable 'big' exceeds 4096 bytes"},
      {{.title_instructions = std::string(2001, 'x')}, "title instructions exceed 2000 bytes"},
      {{.project_title_instructions = {{node, std::string(2001, 'x')}}}, "title instructions exceed 2000 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_agent_vars(c.vars), c.refusal);
}

TEST(AgentDocs, ASavedDocumentKeepsTheTimeItWasMade) {
  const auto dir = fs::temp_directory_path() / ("agent-docs-" + Uuid::v4().to_string());
  fs::create_directories(dir);
  {
    auto db = db::open_database(dir / "data.sqlite3");
    ASSERT_TRUE(db) << db.error().to_string();
    AgentDocRecord doc{.id = kUserAgentDocId, .scope = {AgentDocScope::User{}}, .shared = "one", .targets = {target("claude")},
                       .created_at = Timestamp::from_unix_ms(1), .updated_at = Timestamp::from_unix_ms(1)};
    auto first = save_agent_doc(**db, doc);
    ASSERT_TRUE(first) << first.error().to_string();
    // The record went in with 1 ms after the epoch as its times, so a larger value shows that
    // saving stamps its own.
    EXPECT_GT(first->created_at.unix_ms(), 1);  // a client's times are not kept
    doc.shared = "two";
    // The local record still carries the 1 ms creation time, so the equality below can only hold
    // if the time is taken from the stored row.
    auto second = save_agent_doc(**db, doc);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->created_at, first->created_at);
    auto listed = list_agent_docs(**db);
    ASSERT_TRUE(listed);
    // The second save has the same id and replaces the first instead of adding a row. The size is
    // asserted before front(), which is undefined on an empty list.
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().shared, "two");
    EXPECT_EQ(listed->front().targets.size(), 1u);
  }
  // The database handle went out of scope with the block above, so the file is not held open here
  // when its folder is removed.
  fs::remove_all(dir);
}

TEST(AgentVars, TitleInstructionsReachTheTurnPrompt) {
  const auto dir = fs::temp_directory_path() / ("agent-vars-" + Uuid::v4().to_string());
  fs::create_directories(dir);
  {
    auto db = db::open_database(dir / "data.sqlite3");
    ASSERT_TRUE(db) << db.error().to_string();
    EXPECT_FALSE(agent_title_instructions(db->get(), std::nullopt)) << "nothing stored, nothing asked";
    // A null database is accepted and counts as having no instructions.
    EXPECT_FALSE(agent_title_instructions(nullptr, std::nullopt));
    const Uuid project = Uuid::v4(), blank = Uuid::v4();
    // The padding is deliberate input: the lookups below expect trimmed text, and the second
    // project's two spaces trim down to nothing.
    ASSERT_TRUE(store_agent_vars(**db, {.title_instructions = "  Name it after the ticket  ",
                                        .project_title_instructions = {{project, " Start with the area "}, {blank, "  "}}}));
    EXPECT_EQ(agent_title_instructions(db->get(), project.to_string()), "Start with the area");
    // Blank project instructions do not switch the title off; the lookup falls back to the general
    // ones, as it does with no project at all.
    EXPECT_EQ(agent_title_instructions(db->get(), blank.to_string()), "Name it after the ticket");
    EXPECT_EQ(agent_title_instructions(db->get(), std::nullopt), "Name it after the ticket");
    const auto prompt = agent_turn_text(AgentProvider::Claude, true, "fix the build", agent_title_instructions(db->get(), std::nullopt));
    // Looks for the instructions anywhere in the prompt, so the wording around them can change
    // without breaking the test.
    EXPECT_NE(prompt.find("Name it after the ticket"), std::string::npos) << prompt;
  }
  fs::remove_all(dir);
}

// Builds an unchecked record with a random id; validation later replaces that id, so tests must
// take the id from the checked or saved record.
AgentAssetRecord skill(std::vector<AgentAssetFile> files, std::vector<std::string> providers = {"claude"}, std::string name = "review") {
  return {.id = Uuid::v4(), .scope = {AgentDocScope::User{}}, .kind = AgentAssetKind::Skill, .name = std::move(name),
          .files = std::move(files), .providers = std::move(providers), .applies_to = {}, .created_at = {}, .updated_at = {}, .deleted = false};
}
AgentAssetFile text_file(std::string path, std::string content = "x") {
  return {.path = std::move(path), .content = std::move(content), .executable = false, .binary = false};
}

TEST(AgentAssets, PathsAndSizesAreChecked) {
  // The builder always makes a skill, so the kind is changed afterwards to get a command with two
  // files, one more than a command may have.
  auto command = skill({text_file("a.md"), text_file("b.md")});
  command.kind = AgentAssetKind::Command;
  struct Case {
    AgentAssetRecord asset;
    std::string refusal;  // empty: accepted
  };
  // The cases about paths and sizes include a SKILL.md, so the missing-file rule cannot be what
  // refuses them. Paths are refused for stepping up, for being absolute, for an empty part as in
  // "a//b" and for a colon.
  const std::vector<Case> cases = {
      {skill({text_file("SKILL.md"), text_file("scripts/run.sh")}, {"codex", "claude", "claude"}), ""},
      {skill({text_file("SKILL.md")}, {"claude"}, "../escape"), "invalid skill name '../escape'"},
      {skill({text_file("SKILL.md")}, {"claude"}, "a/b"), "invalid skill name 'a/b'"},
      {skill({text_file("SKILL.md"), text_file("../x")}), "unsafe asset file path '../x'"},
      {skill({text_file("SKILL.md"), text_file("/etc/passwd")}), "unsafe asset file path '/etc/passwd'"},
      {skill({text_file("SKILL.md"), text_file("a//b")}), "unsafe asset file path 'a//b'"},
      {skill({text_file("SKILL.md"), text_file("c:x")}), "unsafe asset file path 'c:x'"},
      {skill({text_file("SKILL.md"), text_file("SKILL.md")}), "duplicate asset file 'SKILL.md'"},
      {skill({text_file("SKILL.md"), text_file("big.md", std::string(262'145, 'x'))}), "asset file 'big.md' exceeds 262144 bytes"},
      {skill({text_file("SKILL.md"), {.path = "b.bin", .content = "not base64!", .executable = false, .binary = true}}),
       "asset file 'b.bin' is not valid base64"},
      {skill({text_file("README.md")}), "a skill needs a SKILL.md"},
      {command, "a command is a single file"},
      {skill({text_file("SKILL.md")}, {}), "choose at least one tool"},
      {skill({text_file("SKILL.md")}, {"emacs"}), "unknown tool 'emacs'"},
      {skill({text_file("SKILL.md")}, {"cursor"}), "Cursor has no skill location in this scope"},
      {skill({}), "an asset needs between 1 and 200 files"},
  };
  for (const auto& c : cases) {
    auto r = validate_agent_asset(c.asset);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << r.error().to_string();
      // Tools come back sorted and without repeats: codex, claude, claude becomes claude, codex.
      // This runs for any accepted case, so another one added to the table would have to end with
      // the same two tools.
      EXPECT_EQ(r->providers, (std::vector<std::string>{"claude", "codex"}));
      EXPECT_NE(r->id, c.asset.id);  // derived from scope, kind and name
    } else {
      ASSERT_FALSE(r) << c.asset.name;
      // Only the start is compared, so a message may go on after the text in the table.
      EXPECT_TRUE(r.error().to_string().starts_with(c.refusal)) << r.error().to_string();
    }
  }
}

TEST(AgentAssets, DeletedAssetsBecomeTombstonesAndLeaveTheList) {
  const auto dir = fs::temp_directory_path() / ("agent-assets-" + Uuid::v4().to_string());
  fs::create_directories(dir);
  {
    auto db = db::open_database(dir / "data.sqlite3");
    ASSERT_TRUE(db) << db.error().to_string();
    // Checked before saving, because validation is what gives the record its derived id.
    auto checked = validate_agent_asset(skill({text_file("SKILL.md")}));
    ASSERT_TRUE(checked);
    auto saved = save_agent_asset(**db, *checked);
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(list_agent_assets(**db)->size(), 1u);
    auto tombstone = delete_agent_asset(**db, saved->id);
    // Two layers: the outer one is empty if the store failed, the inner one if there was nothing
    // to delete.
    ASSERT_TRUE(tombstone && *tombstone);
    // The deleted record is returned with its flag set, not just dropped, so that the deletion
    // itself can be passed on to other nodes.
    EXPECT_TRUE((*tombstone)->deleted);
    EXPECT_TRUE(list_agent_assets(**db)->empty());
    for (const Uuid& id : {saved->id, Uuid::v4()}) {  // already deleted, unknown: nothing happens
      auto again = delete_agent_asset(**db, id);
      // A repeated or unknown deletion is a success with an empty result, so callers must test the
      // inner value before treating it as a change.
      ASSERT_TRUE(again);
      EXPECT_FALSE(*again);
    }
  }
  fs::remove_all(dir);
}

// The replicated records' requests answer in their family's reply kinds and tell the peers of
// each stored change, and only of those.
TEST(ClusterAgentRequests, ChangesReachThePeersAndFailuresTheirFamilysErrorKind) {
  namespace cm = client_message;
  namespace sm = server_message;
  std::vector<PeerMessageKind> told;
  // Stands in for the network: it records only the kind of each message, in order, so the checks
  // below cover what was told and how often, not the contents.
  const std::function<void(PeerMessage)> gossip = [&](PeerMessage m) { told.push_back(m.kind); };

  // Without a store only the tool list is answered; the error kind follows the request's family.
  EXPECT_TRUE(handle_cluster_agent_request(ClientMessage::of(ClientMessageKind::ListAgentProviders), nullptr, gossip)
                  .get<sm::AgentProviders>());
  auto no_store = handle_cluster_agent_request(ClientMessage::of(ClientMessageKind::ListAgentAssets), nullptr, gossip);
  ASSERT_TRUE(no_store.get<sm::AgentAssetError>());
  EXPECT_EQ(no_store.get<sm::AgentAssetError>()->message, "no database on this node");
  // Variables have no error kind of their own and share the one for documents, while assets answer
  // with theirs.
  EXPECT_TRUE(handle_cluster_agent_request(ClientMessage::of(ClientMessageKind::GetAgentVars), nullptr, gossip)
                  .get<sm::AgentDocError>());

  const auto dir = fs::temp_directory_path() / ("agent-config-" + Uuid::v4().to_string());
  fs::create_directories(dir);
  {
    auto db = db::open_database(dir / "data.sqlite3");
    ASSERT_TRUE(db) << db.error().to_string();
    // Runs a request against the open store with the recording callback, so whatever it tells the
    // peers lands in the list.
    auto ask = [&](ClientMessage request) { return handle_cluster_agent_request(request, db->get(), gossip); };
    using PK = PeerMessageKind;

    AgentDocRecord doc{.id = kUserAgentDocId, .scope = {AgentDocScope::User{}}, .shared = "one", .targets = {target("claude")},
                       .created_at = {}, .updated_at = {}};
    EXPECT_TRUE(ask(ClientMessage::make(cm::SaveAgentDoc{doc})).get<sm::AgentDocSaved>());
    // This id was never stored, yet the peers hear of the removal; deleting an unknown asset,
    // further down, tells nobody.
    EXPECT_TRUE(ask(ClientMessage::make(cm::DeleteAgentDoc{Uuid::v4()})).get<sm::AgentDocDeleted>());  // told anyway
    doc.targets = {target("emacs")};
    EXPECT_TRUE(ask(ClientMessage::make(cm::SaveAgentDoc{doc})).get<sm::AgentDocError>());  // refused: nothing told
    // Two messages for three requests, in the order they were made: the refused save between them
    // and the check left no trace.
    EXPECT_EQ(told, (std::vector<PK>{PK::AgentDocUpserted, PK::AgentDocRemoved}));

    // Cleared before each family so that the exact comparison at its end covers only that family's
    // requests.
    told.clear();
    auto saved = ask(ClientMessage::make(cm::SaveAgentAsset{skill({text_file("SKILL.md")})}));
    ASSERT_TRUE(saved.get<sm::AgentAssetSaved>());
    // Taken from the reply, since the id sent is replaced when the asset is checked; deleting by
    // the sent id would find nothing.
    const Uuid asset = saved.get<sm::AgentAssetSaved>()->asset.id;
    EXPECT_TRUE(ask(ClientMessage::make(cm::DeleteAgentAsset{asset})).get<sm::AgentAssetDeleted>());
    // A second delete and an unknown id change nothing and tell nobody.
    EXPECT_TRUE(ask(ClientMessage::make(cm::DeleteAgentAsset{asset})).get<sm::AgentAssetDeleted>());
    EXPECT_TRUE(ask(ClientMessage::make(cm::DeleteAgentAsset{Uuid::v4()})).get<sm::AgentAssetDeleted>());
    // One message for the save and one for the delete. A deletion travels as an ordinary upsert of
    // the flagged record, so there is no separate removal kind for assets.
    EXPECT_EQ(told, (std::vector<PK>{PK::AgentAssetUpserted, PK::AgentAssetUpserted}));

    told.clear();
    AgentVarsRecord vars;
    vars.defaults["home"] = "x";  // a built-in name
    EXPECT_TRUE(ask(ClientMessage::make(cm::SaveAgentVars{vars})).get<sm::AgentDocError>());
    // Assigns the whole map, which also drops the refused "home" entry; adding to it would have
    // this save refused as well.
    vars.defaults = {{"team", "core"}};
    EXPECT_TRUE(ask(ClientMessage::make(cm::SaveAgentVars{vars})).get<sm::AgentVars>());
    // The refused save told nobody, so the single message belongs to the second one.
    EXPECT_EQ(told, (std::vector<PK>{PK::AgentVarsUpdated}));

    // A kind of the node-local family is not served here.
    auto other = ask(ClientMessage::make(cm::ListAgentUsers{}));
    // A request outside this family is answered with the document error kind, and with a database
    // present, so the refusal is about the kind and not the store.
    ASSERT_TRUE(other.get<sm::AgentDocError>());
    EXPECT_EQ(other.get<sm::AgentDocError>()->message, "not a cluster-wide agent request");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace wendro::daemon::agent
