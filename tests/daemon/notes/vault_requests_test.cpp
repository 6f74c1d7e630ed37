// The notes vault request dispatcher over a real folder with an in-memory colour store: which
// vault a request names, the tree listing with its colours, instruction files seeded once,
// folder colours set and carried along by a folder's delete and rename, the changed paths the
// synchronisation hears of, and the reply kinds a failure answers.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "daemon/config/derived.hpp"
#include "daemon/notes/vault_records.hpp"
#include "daemon/notes/vault_sync.hpp"

#include "daemon/notes/vault/instructions.hpp"
#include "daemon/notes/handlers/requests.hpp"
#include "daemon/notes/handlers/resolved_vault.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/node_fs.hpp"
#include "protocol/server_message/files/notes.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::notes {
namespace {

namespace fs = std::filesystem;
namespace cm = client_message;
namespace sm = server_message;

// The folders file as a map of folder -> colour, counting its writes.
struct FakeColors {
  std::map<std::string, std::string> colors;
  // Raised by a save and by a set or forget that changes something, so a test can tell a skipped
  // write from one that stored the same value.
  int writes = 0;
  // Makes load and forget fail; save and set do not look at it.
  bool broken = false;

  // Builds a store whose functions work on this object's map. They capture this, so the object
  // must outlive the store and must not move.
  FolderColorStore store() {
    FolderColorStore s;
    s.load = [this](const fs::path&) -> Result<FoldersFile> {
      if (broken) return fail("folders file is not valid");
      FoldersFile file;
      // Assigning through operator[] makes the folder's entry, so the loaded file has exactly the
      // folders in the map.
      for (const auto& [k, v] : colors) file.folders[k].color = v;
      return file;
    };
    s.save = [this](const fs::path&, const FoldersFile& file) -> Result<void> {
      // A save replaces the whole map and is not a merge: folders missing from the file, or there
      // without a colour, are gone afterwards.
      colors.clear();
      for (const auto& [k, v] : file.folders)
        if (v.color) colors[k] = *v.color;
      ++writes;
      return {};
    };
    s.set = [this](const fs::path&, const std::string& folder, const std::optional<std::string>& color) -> Result<bool> {
      // Checked before anything is changed, so an unknown colour leaves both the map and the count
      // as they were.
      if (color && *color != "blue" && *color != "red") return fail("unknown folder color: " + *color);
      auto it = colors.find(folder);
      // Two ways of having nothing to do: with a colour, the folder already has that one; without,
      // there is none to clear. Setting "blue" on a folder that is blue returns false and counts
      // no write.
      if (color ? (it != colors.end() && it->second == *color) : it == colors.end()) return false;
      if (color) colors[folder] = *color;
      else colors.erase(it);
      ++writes;
      return true;
    };
    s.forget = [this](const fs::path&, std::string_view folder) -> Result<bool> {
      if (broken) return fail("folders file is not valid");
      bool changed = false;
      for (auto it = colors.begin(); it != colors.end();) {
        // The added slash keeps siblings out: forgetting "Projects" takes "Projects/old" but
        // leaves "ProjectsX".
        const bool below = it->first == folder || it->first.starts_with(std::string(folder) + "/");
        // erase returns the next entry, so the loop does not step from an erased one; the comma
        // records the change first.
        it = below ? (changed = true, colors.erase(it)) : std::next(it);
      }
      // However many entries go, a forget counts as one write.
      if (changed) ++writes;
      return changed;
    };
    return s;
  }
};

// One call of vault_changed. Tests check the list by index, so the order of the calls counts.
struct Heard {
  std::string vault;
  std::vector<fs::path> removed, changed;
};

// Serves requests through the real dispatcher on a real folder, with the colour store, the last
// sync time and the change listener replaced by fakes. Tests may alter vault_, colors_ and
// services_ between requests, since run() reads them at each call. colors_ is declared before
// services_ because the store in services_ points to it.
class VaultRequests : public testing::Test {
 protected:
  void SetUp() override {
    vault_.id = "work";
    vault_.name = "Work";
    vault_.local_dir = (temp_ / "vault").string();
    // The tree holds a nested folder, names that differ in case, hidden names and a link, so that
    // one listing meets each of these rules.
    fs::create_directories(temp_ / "vault" / "Projects" / "old");
    fs::create_directories(temp_ / "vault" / "archive");
    fs::create_directories(temp_ / "vault" / ".obsidian");
    fs::create_directories(temp_ / "outside");
    put("b.md", "b\n");
    put("A.md", "a\n");
    put("Projects/plan.md", "plan\n");
    put(".hidden.md", "hidden\n");
    fs::create_directory_symlink(temp_ / "outside", temp_ / "vault" / "away");
    services_.colors = colors_.store();
    // Only "work" has a sync time, so a reply that carries it shows the right vault id was asked
    // for.
    services_.last_sync = [](std::string_view id) -> std::optional<std::int64_t> {
      return id == "work" ? std::optional<std::int64_t>(1700000000) : std::nullopt;
    };
    // Records the call in place of a synchronisation; the paths are kept as they were passed.
    services_.vault_changed = [this](std::string id, std::vector<fs::path> removed, std::vector<fs::path> changed) {
      heard_.push_back({std::move(id), std::move(removed), std::move(changed)});
    };
  }
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories((temp_ / "vault" / rel).parent_path());
    std::ofstream(temp_ / "vault" / rel, std::ios::binary) << text;
  }
  // Wraps a request of any kind and sends it for vault_. The node is the id that the reply gets
  // stamped with; nullopt stands for a node without one.
  template <class P>
  ServerMessage run(P request, std::optional<std::string> node = "n1") {
    return serve_notes_file_request(services_, ClientMessage::make(std::move(request)), vault_, node);
  }
  // Reported paths are built on the resolved root, so expected paths start from the canonical
  // form. The folder must exist when this is called, or canonical throws.
  fs::path root() const { return fs::canonical(temp_ / "vault"); }

  platform::testing::TempDir temp_;
  config::VaultSection vault_;
  FakeColors colors_;
  NotesServices services_;
  std::vector<Heard> heard_;
};

TEST_F(VaultRequests, ListsTheTreeFoldersFirstWithoutHiddenNamesOrLinksAndStampsTheReply) {
  // "gone" has a stored colour but no folder, and must not appear in the reply.
  colors_.colors = {{"Projects", "blue"}, {"gone", "red"}};
  auto reply = run(cm::ListNotes{});
  const auto* list = reply.get<sm::NoteList>();
  ASSERT_TRUE(list) << debug(reply);
  // The order of the reply is part of the check: at each level folders come before files, a folder
  // is followed by its contents, and names are compared without regard to case, so "archive"
  // precedes "Projects" and "b.md" precedes "CLAUDE.md".
  std::vector<std::string> paths;
  for (const auto& e : list->entries) paths.push_back(e.path);
  // AGENTS.md and CLAUDE.md were seeded by the opening; "away" is a link, ".obsidian" hidden.
  EXPECT_EQ(paths, (std::vector<std::string>{"archive", "Projects", "Projects/old", "Projects/plan.md", "A.md", "AGENTS.md",
                                             "b.md", "CLAUDE.md"}));
  // The fourth entry is Projects/plan.md, whose text "plan" and a newline make five bytes.
  EXPECT_EQ(list->entries[3].size, 5u);
  EXPECT_EQ(list->folder_colors, (std::map<std::string, std::string>{{"Projects", "blue"}}));
  EXPECT_EQ(list->node_id, "n1");
  EXPECT_EQ(list->vault_id, "work");
  EXPECT_EQ(list->vault_dir, root().string());
  EXPECT_EQ(list->last_sync_unix, 1700000000);
  // Seeding the two instruction files while opening the vault is not announced as a change.
  EXPECT_TRUE(heard_.empty());
}

TEST_F(VaultRequests, AnUnreadableFoldersFileLeavesTheColoursOutButListsTheTree) {
  // Only the colours depend on the folders file, so its failure must not become the reply.
  colors_.broken = true;
  auto reply = run(cm::ListNotes{});
  const auto* list = reply.get<sm::NoteList>();
  ASSERT_TRUE(list) << debug(reply);
  EXPECT_FALSE(list->entries.empty());
  EXPECT_TRUE(list->folder_colors.empty());
}

TEST_F(VaultRequests, InstructionFilesAreSeededOnceAndNeverOverwritten) {
  // The reply is ignored; the listing is sent because serving a request is what seeds the files.
  run(cm::ListNotes{});
  std::ifstream agents(temp_ / "vault" / "AGENTS.md", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(agents)), {});
  EXPECT_EQ(text, kNotesAgentsText);
  // The byte counts pin the built-in texts, so an edit to either text has to be followed here.
  EXPECT_EQ(kNotesAgentsText.size(), 1238u);
  EXPECT_EQ(kNotesClaudeText.size(), 71u);
  // A user's own version stays, and one that is a link (even a dangling one) counts as present.
  put("AGENTS.md", "mine\n");
  fs::remove(temp_ / "vault" / "CLAUDE.md");
  // The link's target does not exist. A check that follows links would call the file missing, so
  // presence has to be judged by the link itself.
  fs::create_symlink(temp_ / "nowhere", temp_ / "vault" / "CLAUDE.md");
  run(cm::ListNotes{});
  std::ifstream again(temp_ / "vault" / "AGENTS.md", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), "mine\n");
  EXPECT_TRUE(fs::is_symlink(temp_ / "vault" / "CLAUDE.md"));
}

TEST_F(VaultRequests, AMissingVaultFolderIsMadeOnFirstUse) {
  // Both "fresh" and the vault below it are missing, so two levels have to be made.
  vault_.local_dir = (temp_ / "fresh" / "vault").string();
  auto reply = run(cm::ListNotes{});
  ASSERT_TRUE(reply.get<sm::NoteList>()) << debug(reply);
  EXPECT_TRUE(fs::exists(temp_ / "fresh" / "vault" / "AGENTS.md"));
}

TEST_F(VaultRequests, SetFolderColorChecksTheEntryAndWritesOnlyAChange) {
  struct Case {
    std::string path;
    std::optional<std::string> color;
    std::string error;  // empty: answered with the action reply
  } cases[] = {
      {"Projects/", "blue", ""},
      {"Projects", "blue", ""},  // the same colour again: nothing written
      {"", "blue", "the vault root has no color"},
      {"b.md", "blue", "not a folder: b.md"},
      {"missing", "blue", "path not found: "},
      {"Projects", "Blue", "unknown folder color: Blue"},
      {"away", "red", "path escapes vault root"},
      {"archive", std::nullopt, ""},  // clearing a colour that was never set
  };
  for (const auto& c : cases) {
    // The request id has to come back on success and on failure alike, as it ties the reply to its
    // request.
    auto reply = run(cm::SetFolderColor{c.path, c.color, "r1", std::nullopt, std::nullopt});
    if (c.error.empty()) {
      const auto* done = reply.get<sm::NoteActionResult>();
      ASSERT_TRUE(done) << c.path << ": " << debug(reply);
      EXPECT_EQ(done->request_id, "r1");
      EXPECT_EQ(done->vault_id, "work");
    } else {
      const auto* error = reply.get<sm::NoteError>();
      ASSERT_TRUE(error) << c.path << ": " << debug(reply);
      // Only the start is compared, because some messages go on with more detail. The unknown
      // colour text comes from the fake store and is passed through.
      EXPECT_TRUE(error->message.starts_with(c.error)) << error->message;
      EXPECT_EQ(error->request_id, "r1");
    }
  }
  EXPECT_EQ(colors_.colors, (std::map<std::string, std::string>{{"Projects", "blue"}}));
  // Only the first of the eight cases writes. Its path "Projects/" is stored as "Projects", so the
  // second finds the same colour already there; the others are refused or have nothing to clear.
  EXPECT_EQ(colors_.writes, 1);
  ASSERT_EQ(heard_.size(), 1u);
  // The colours live in a file in the vault root, and a change to it is announced like any other
  // file's.
  EXPECT_EQ(heard_[0].changed, std::vector<fs::path>{root() / ".wendro-folders.json"});
}

TEST_F(VaultRequests, DeletingAndRenamingAFolderCarryItsColoursAlong) {
  // "ProjectsX" shares the leading letters but is a sibling, so neither the rename nor the delete
  // may touch its colour.
  colors_.colors = {{"Projects", "blue"}, {"Projects/old", "red"}, {"ProjectsX", "red"}};
  auto renamed = run(cm::RenameNote{"Projects", "Work/Projects", "r2", std::nullopt, std::nullopt});
  ASSERT_TRUE(renamed.get<sm::NoteActionResult>()) << debug(renamed);
  // The old folder prefix is replaced and the rest kept: "Projects/old" becomes
  // "Work/Projects/old".
  EXPECT_EQ(colors_.colors, (std::map<std::string, std::string>{
                                {"ProjectsX", "red"}, {"Work/Projects", "blue"}, {"Work/Projects/old", "red"}}));
  // The move and the rewritten colours file are announced in one call, not in two.
  ASSERT_EQ(heard_.size(), 1u);
  EXPECT_EQ(heard_[0].removed, std::vector<fs::path>{root() / "Projects"});
  EXPECT_EQ(heard_[0].changed, (std::vector<fs::path>{root() / "Work/Projects", root() / ".wendro-folders.json"}));

  auto deleted = run(cm::DeleteNote{"Work", "r3", std::nullopt, std::nullopt});
  ASSERT_TRUE(deleted.get<sm::NoteActionResult>()) << debug(deleted);
  // "Work" has no colour of its own, but deleting it still drops the two stored below it.
  EXPECT_EQ(colors_.colors, (std::map<std::string, std::string>{{"ProjectsX", "red"}}));
  ASSERT_EQ(heard_.size(), 2u);
  EXPECT_EQ(heard_[1].removed, std::vector<fs::path>{root() / "Work"});

  // A file's rename touches no colours; a colour file that fails never fails the delete.
  colors_.broken = true;
  // The count is taken after the earlier writes, so the last check sees only what the next two
  // requests do.
  const int writes = colors_.writes;
  auto file = run(cm::RenameNote{"b.md", "c.md", "r4", std::nullopt, std::nullopt});
  ASSERT_TRUE(file.get<sm::NoteActionResult>()) << debug(file);
  // With the store broken, forget reports an error for this folder, and the delete still answers
  // with success.
  auto folder = run(cm::DeleteNote{"archive", "r5", std::nullopt, std::nullopt});
  ASSERT_TRUE(folder.get<sm::NoteActionResult>()) << debug(folder);
  EXPECT_EQ(colors_.writes, writes);
}

TEST_F(VaultRequests, WritesReadsAndFailuresAnswerTheirOwnKindsWithTheNodeAndVault) {
  // Sent without a node id, so the reply carries the vault but leaves node_id unset. The folder
  // "new" is made along the way.
  auto saved = run(cm::WriteNote{"new/n.md", "hello", std::nullopt, std::nullopt, std::nullopt}, std::nullopt);
  const auto* ok = saved.get<sm::NoteSaved>();
  ASSERT_TRUE(ok) << debug(saved);
  EXPECT_EQ(ok->vault_id, "work");
  EXPECT_FALSE(ok->node_id);
  auto read = run(cm::ReadNote{"new/n.md", std::nullopt, std::nullopt});
  ASSERT_TRUE(read.get<sm::NoteContent>()) << debug(read);
  EXPECT_EQ(read.get<sm::NoteContent>()->content, "hello");

  auto missing = run(cm::ReadNote{"../etc/passwd", std::nullopt, std::nullopt});
  const auto* error = missing.get<sm::NoteError>();
  ASSERT_TRUE(error) << debug(missing);
  // The ".." is refused while the path text is normalised, before the disk is looked at, so the
  // message has no detail in parentheses.
  EXPECT_EQ(error->message, "path escapes vault root");
  EXPECT_EQ(error->vault_id, "work");
  EXPECT_EQ(error->node_id, "n1");

  auto chunk = run(cm::ReadNoteChunk{"c1", "nothing.md", 0, 10, std::nullopt, std::nullopt});
  // A chunk request fails with the chunk error kind and its own request id, not with NoteError.
  const auto* chunk_error = chunk.get<sm::FsChunkError>();
  ASSERT_TRUE(chunk_error) << debug(chunk);
  EXPECT_EQ(chunk_error->node_id, "n1");
  EXPECT_EQ(chunk_error->request_id, "c1");
}

// Every request kind fails with its own reply kind, and a peer's generic error becomes that kind.
TEST(NotesErrorReplies, EachKindAnswersItsOwnKindAndAPeersGenericErrorBecomesIt) {
  const std::optional<std::string> none;
  auto chunk = notes_request_error_reply(ClientMessage::make(cm::ReadNoteChunk{"c1", "a.md", 0, 10, none, none}), none, "gone");
  ASSERT_TRUE(chunk.get<sm::FsChunkError>()) << debug(chunk);
  // The chunk error carries its node as plain text, so a missing node id becomes an empty one.
  EXPECT_EQ(chunk.get<sm::FsChunkError>()->node_id, "");

  auto test = notes_request_error_reply(ClientMessage::make(cm::TestNotesS3{none, none}), std::string("n1"), "no bucket");
  // A storage test that cannot run is answered as a test result with ok false, so its caller
  // handles one kind of reply.
  const auto* tested = test.get<sm::NotesS3TestResult>();
  ASSERT_TRUE(tested) << debug(test);
  EXPECT_FALSE(tested->ok);
  EXPECT_EQ(tested->message, "no bucket");

  auto rename = notes_request_error_reply(ClientMessage::make(cm::RenameNote{"old.md", "new.md", "r1", none, std::string("work")}),
                                          std::string("n1"), "busy");
  const auto* renamed = rename.get<sm::NoteError>();
  ASSERT_TRUE(renamed) << debug(rename);
  // A rename names two paths; the error reports the one being renamed.
  EXPECT_EQ(renamed->path, "old.md");
  EXPECT_EQ(renamed->request_id, "r1");
  EXPECT_EQ(renamed->vault_id, "work");

  auto vaults = notes_request_error_reply(ClientMessage::make(cm::ListVaults{none}), std::string("n1"), "down");
  EXPECT_TRUE(vaults.get<sm::NoteError>()) << debug(vaults);
  // A request that has nothing to do with notes falls back to the generic error.
  auto other = notes_request_error_reply(ClientMessage::make(cm::SetOpenRouterSettings{}), std::string("n1"), "down");
  ASSERT_TRUE(other.get<sm::Error>()) << debug(other);
  EXPECT_EQ(other.get<sm::Error>()->message, "down");

  const auto read = ClientMessage::make(cm::ReadNote{"a.md", none, none});
  // The peer's error has only a message. The node comes from the argument and the path from the
  // request that was sent.
  auto from_peer = attach_note_error_detail(ServerMessage::make(sm::Error{"peer failed"}), read, std::string("n2"));
  const auto* detailed = from_peer.get<sm::NoteError>();
  ASSERT_TRUE(detailed) << debug(from_peer);
  EXPECT_EQ(detailed->node_id, "n2");
  EXPECT_EQ(detailed->path, "a.md");
  EXPECT_EQ(detailed->message, "peer failed");
  sm::NoteList list;
  // A reply that is not a generic error keeps its kind, but its node id is overwritten: "stale"
  // becomes "n2".
  list.node_id = "stale";
  auto listed = attach_note_error_detail(ServerMessage::make(std::move(list)), read, std::string("n2"));
  EXPECT_EQ(listed.get<sm::NoteList>()->node_id, "n2");

  auto error = ServerMessage::make(sm::NoteError{});
  // Changes the reply in place, so it cannot be a const temporary.
  stamp_reply_vault_id(error, "work");
  EXPECT_EQ(error.get<sm::NoteError>()->vault_id, "work");
}

TEST_F(VaultRequests, UploadsTakeTheStagedFileAndReleaseItWhateverTheOutcome) {
  const fs::path staged = temp_ / "staged";
  std::ofstream(staged, std::ios::binary) << "bytes";
  std::vector<fs::path> released;
  // These functions refer to locals of this test, so they may be called only while its body runs.
  // The same staged file is offered for both uploads.
  services_.find_upload = [&](const Uuid&) -> Result<fs::path> { return staged; };
  services_.release_upload = [&](const Uuid&, const fs::path& file) { released.push_back(file); };
  const Uuid id = Uuid::v4();
  auto made = run(cm::UploadNote{"files/a.bin", id, "u1", std::nullopt, std::nullopt});
  ASSERT_TRUE(made.get<sm::NoteActionResult>()) << debug(made);
  auto again = run(cm::UploadNote{"files/a.bin", id, "u2", std::nullopt, std::nullopt});
  ASSERT_TRUE(again.get<sm::NoteError>()) << debug(again);
  EXPECT_EQ(again.get<sm::NoteError>()->message, "a file already exists at that path");
  // Released once for each upload: the first succeeded and the second was refused because the path
  // was taken.
  EXPECT_EQ(released.size(), 2u);

  services_.find_upload = [](const Uuid&) -> Result<fs::path> { return fail("the uploaded file is no longer on this node; attach it again"); };
  auto gone = run(cm::UploadNote{"files/b.bin", id, "u3", std::nullopt, std::nullopt});
  ASSERT_TRUE(gone.get<sm::NoteError>()) << debug(gone);
  // The text from find_upload reaches the client unchanged.
  EXPECT_EQ(gone.get<sm::NoteError>()->message, "the uploaded file is no longer on this node; attach it again");
}

// A root daemon serving an account's vault: the notes, folders and sync files it makes there
// belong to the account, as they would had the account made them.
TEST_F(VaultRequests, ARootDaemonsNewNotesAndFoldersBelongToTheVaultsOwner) {
  // Changing a file's owner to another account needs root, so the starting state cannot be set up
  // otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  constexpr uid_t kUid = 54321;
  // lchown changes a link itself, so the folder that "away" points at keeps its owner. The walk
  // does not yield the vault folder, which is changed separately below.
  for (const auto& e : fs::recursive_directory_iterator(temp_ / "vault"))
    ASSERT_EQ(::lchown(e.path().c_str(), kUid, kUid), 0) << e.path();
  ASSERT_EQ(::chown((temp_ / "vault").c_str(), kUid, kUid), 0);
  auto saved = run(cm::WriteNote{"new/n.md", "hello", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(saved.get<sm::NoteSaved>()) << debug(saved);
  // A folder made for the note, the note itself and a file seeded by the opening: three different
  // places that create something.
  for (const char* rel : {"new", "new/n.md", "AGENTS.md"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((temp_ / "vault" / rel).c_str(), &st), 0) << rel;
    EXPECT_EQ(st.st_uid, kUid) << rel;
  }
}

TEST(ResolveVault, TheRequestNamesAVaultOrTakesTheFirstKeptHere) {
  config::DaemonConfig config;
  config.cluster.emplace();
  const Uuid here = Uuid::v4();
  config.cluster->node_id = here;
  // Kept only on some other random node and placed first in the list, so taking simply the first
  // vault would give the wrong answer.
  config::VaultSection elsewhere{.id = "far", .name = "Far", .nodes = {Uuid::v4().to_string()}};
  // No nodes are listed, which means every node keeps it; that makes it the first one kept here.
  config::VaultSection work{.id = "work", .name = "Work"};
  config::VaultSection mine{.id = "mine", .name = "Mine", .nodes = {here.to_string()}};
  config.vaults = {elsewhere, work, mine};
  // An empty id counts as no id. Ids are matched and not display names, so "Work" is unknown
  // although "work" exists.
  struct Case {
    std::optional<std::string> asked;
    std::string want;  // the vault id, or the error
  } cases[] = {
      {std::nullopt, "work"}, {"", "work"}, {"mine", "mine"},
      {"Work", "unknown vault: Work"}, {"far", "vault Far is not kept on this node"},
  };
  for (const auto& c : cases) {
    auto chosen = resolve_vault(config, c.asked);
    // One text covers both outcomes: the chosen id on success, the error otherwise.
    EXPECT_EQ(chosen ? chosen->id : chosen.error().to_string(), c.want) << c.asked.value_or("(none)");
  }
  config.vaults = {elsewhere};
  EXPECT_EQ(resolve_vault(config, std::nullopt).error().to_string(), "no notes vault is kept on this node");
}

// An agent's notes folder and the built-in Notes project follow the configuration as it is now.
TEST(ResolveVault, TheLiveConfigurationDecidesAndAFallbackStandsInForNone) {
  config::DaemonConfig config;
  config.vaults = {config::VaultSection{.id = "work", .name = "Work", .local_dir = "/v/work"}};
  config::SharedConfig shared(config);
  auto resolved = resolve_request_vault(shared, std::nullopt);
  ASSERT_TRUE(resolved) << resolved.error().to_string();
  EXPECT_EQ(resolved->id, "work");
  EXPECT_EQ(resolved->folder, "/v/work");
  EXPECT_EQ(default_vault_folder_text(shared, "/scratch"), "/v/work");

  // Changes only the local copy; the shared configuration stays as it was until replace is called.
  // The config has no cluster, so a vault that names nodes is not kept here.
  config.vaults = {config::VaultSection{.id = "far", .name = "Far", .nodes = {"another-node"}, .local_dir = "/v/far"}};
  {
    // The writer mutex is held while the configuration is replaced, and the block releases it
    // before the lookups below.
    std::lock_guard lock(shared.writer_mutex());
    shared.replace(std::make_shared<const config::DaemonConfig>(config));
  }
  EXPECT_EQ(resolve_request_vault(shared, std::nullopt).error().to_string(), "no notes vault is kept on this node");
  EXPECT_EQ(resolve_request_vault(shared, "far").error().to_string(), "vault Far is not kept on this node");
  // Where the request fails with an error, the folder text falls back to the path given by the
  // caller.
  EXPECT_EQ(default_vault_folder_text(shared, "/scratch"), "/scratch");
}

// Membership is decided from the configuration alone, by exact node id texts.
TEST(VaultMembership, WhichVaultsThisNodeKeepsAndWhichPeersAVaultBlocks) {
  config::DaemonConfig config;
  EXPECT_FALSE(config::vault_excludes_this_node(config)) << "no vaults";
  const Uuid here = Uuid::v4(), peer = Uuid::v4();
  config::VaultSection everywhere{.id = "all", .name = "All"};
  config.vaults = {everywhere};
  EXPECT_FALSE(config::vault_excludes_this_node(config)) << "an empty list is kept on a node without a cluster too";
  EXPECT_EQ(config::vaults_on_this_node(config).size(), 1u);

  config.cluster.emplace();
  config.cluster->node_id = here;
  std::string upper = here.to_string();
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  config::VaultSection both{.id = "both", .name = "Both", .nodes = {peer.to_string(), here.to_string()}};
  config::VaultSection theirs{.id = "theirs", .name = "Theirs", .nodes = {peer.to_string()}};
  config::VaultSection shouted{.id = "shouted", .name = "Shouted", .nodes = {upper}};
  config.vaults = {everywhere, both};
  EXPECT_FALSE(config::vault_excludes_this_node(config));
  // "both" names the peer and this node, and "all" names nobody, so neither blocks the peer.
  EXPECT_EQ(config::vault_blocking_peer(config, peer.to_string(), here.to_string()), nullptr);
  config.vaults = {everywhere, both, theirs, shouted};
  EXPECT_TRUE(config::vault_excludes_this_node(config));
  const auto* blocking = config::vault_blocking_peer(config, peer.to_string(), here.to_string());
  ASSERT_NE(blocking, nullptr);
  // "theirs" lists the peer but not this node, which is what blocks. "shouted" lists an id that
  // equals neither text.
  EXPECT_EQ(blocking->id, "theirs");
  std::vector<std::string> kept;
  for (const auto* v : config::vaults_on_this_node(config)) kept.push_back(v->id);
  EXPECT_EQ(kept, (std::vector<std::string>{"all", "both"})) << "an upper-case id is another node's";
  const auto summaries = config::vault_summaries(config);
  // The summaries include vaults kept elsewhere, in configuration order; held tells them apart,
  // true for "both" and false for "theirs".
  ASSERT_EQ(summaries.size(), 4u);
  EXPECT_TRUE(summaries[1].held);
  EXPECT_FALSE(summaries[2].held);
}

}  // namespace
}  // namespace wendro::notes
