// The memory mirror's decisions and index edits, and one pass over a folder: a new file
// captured once, an entry changed elsewhere written over an unchanged file, a deletion on
// either side carried over, and a link or a secret never taken in; the Claude projects paired
// with the repositories they work in.

#include <gtest/gtest.h>

#include "daemon/agent_config_files/config_text.hpp"
#include "daemon/db/knowledge/knowledge.hpp"
#include "daemon/git/repo_identity.hpp"
#include "daemon/knowledge/setup/memory_index.hpp"
#include "daemon/knowledge/setup/memory_mirror.hpp"
#include "protocol/agent/derived_ids.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/agent_config_files/setup_home.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "util/platform/programs/command_run.hpp"

namespace wendro::knowledge {
namespace {

using daemon::agent_config_files::testing::SetupHome;
namespace fs = std::filesystem;

// Works upwards from mirror_decision on bare facts, through the index text edits and the pairing
// of projects with repositories, to whole passes over a temporary home. The MemoryPass tests share
// a fixture of store, home and folder list. Its pass() reloads the stored entries before each run,
// so what one pass stored is what the next one compares with the folder. Between passes a test
// changes one side, the file or the entry, and then reads the other to see which way the change
// travelled.
TEST(MirrorDecision, EachSideThatChangedSinceTheBaseWins) {
  using A = MirrorAction;
  const Timestamp early{100, 0}, late{200, 0};
  const FileFacts file{"f", early};
  struct Case {
    // No value means nothing was recorded for the pair yet. If the two sides then already agree,
    // the action is RecordBase: nothing is copied, but the next pass has something to compare
    // with.
    std::optional<std::string> base;
    std::optional<FileFacts> file;
    // The third field marks a tombstone. When both sides changed at equal times a tombstone loses
    // to the file (Capture), whereas a live entry wins (WriteFile), so a tie never costs the text
    // that still exists.
    std::optional<EntryFacts> entry;
    MirrorAction action;
  };
  // A base equal to a side means that side has not changed. With file "f" and entry "e", base "f"
  // gives WriteFile, since only the entry moved, and base "e" gives Capture, since only the file
  // did. Base "x" matches neither, so the times decide: 100 against 100 goes to the entry, 200
  // against 100 to the file. A missing file deletes the entry only while the entry still equals
  // the base.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, std::nullopt, A::Nothing},
      {"e", std::nullopt, EntryFacts{"e", early}, A::DeleteEntry},
      {"x", std::nullopt, EntryFacts{"e", early}, A::WriteFile},
      {std::nullopt, file, std::nullopt, A::Capture},
      {"f", file, EntryFacts{"f", early}, A::Nothing},
      {std::nullopt, file, EntryFacts{"f", early}, A::RecordBase},
      {"f", file, EntryFacts{"e", early}, A::WriteFile},
      {"e", file, EntryFacts{"e", early}, A::Capture},
      {"x", file, EntryFacts{"e", early}, A::WriteFile},  // equal times: the entry wins
      {"x", FileFacts{"f", late}, EntryFacts{"e", early}, A::Capture},
      {std::nullopt, FileFacts{"f", late}, EntryFacts{"e", early, true}, A::Capture},
      {std::nullopt, file, EntryFacts{"e", late, true}, A::DeleteFile},
      {"f", file, EntryFacts{"e", early, true}, A::DeleteFile},
      {"x", file, EntryFacts{"e", early, true}, A::Capture},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(mirror_decision(cases[i].base, cases[i].file, cases[i].entry), cases[i].action) << "case " << i;
}

TEST(MemoryIndex, LinesAreAddedFromTheFrontMatterAndRemovedByLink) {
  // Without front matter the title is the file name less its ending, and without a description the
  // line stops after the link.
  EXPECT_EQ(index_add_line("", "a.md", "text"), "- [a](a.md)\n");
  // Carriage returns and the trailing blank line go, so the new line follows the heading directly.
  EXPECT_EQ(index_add_line("# Index\r\n\r\n", "b.md.md", "---\nname: Bee\ndescription: about b\n---\nx"),
            "# Index\n- [Bee](b.md.md) - about b\n");
  // No value means there is nothing to write: the file is already linked, whatever its text says
  // now.
  EXPECT_EQ(index_add_line("- [a](a.md)\n", "a.md", "x"), std::nullopt);
  // The key must match whole, so "names" does not answer for "name", and a key with an empty value
  // counts as absent.
  EXPECT_EQ(front_matter_value("---\nnames: x\nname:\n---", "name"), std::nullopt);
  // Front matter counts only when its opening dashes are the very first line.
  EXPECT_EQ(front_matter_value("\n---\nname: x\n---", "name"), std::nullopt);
  // Both lines that link to a.md go, including the one whose title itself contains "(a.md)".
  EXPECT_EQ(index_remove_line("x\r\n- [a](a.md)\r\n- again (a.md)](a.md)\r\n", "a.md"), "x\n");
  EXPECT_EQ(index_remove_line("x\n", "a.md"), std::nullopt);
}

class MemoryPass : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::testing::open_fresh_store(dir_.file("data.sqlite3"));
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_ = *opened;
    context_.target = home_.target;
    // The pairs are set by hand, so these tests need no git repository. The memory folder is only
    // named here; a test that wants it missing simply puts nothing in it.
    folders_ = {{home_.home / ".claude" / "projects" / "p" / "memory", "github.com/acme/widgets"}};
  }
  fs::path memory() const { return folders_[0].folder; }
  std::vector<KnowledgeEntry> stored() {
    std::vector<KnowledgeEntry> out;
    auto rows = db::list_knowledge_entries(*db_);
    for (const auto& row : *rows) out.push_back(*rec::read<KnowledgeEntry>(row));
    return out;
  }
  // The entries are handed in, so a list kept from before an upsert would hide that edit from the
  // pass. Passing the time as well lets tests step the clock without waiting.
  MirrorOutcome pass(Timestamp now) { return memory_mirror_pass(*db_, context_, folders_, stored(), "node - u", now); }

  // Members are destroyed in reverse order, so the database handle goes before the folder that
  // holds its file.
  db::testing::TempDir dir_;
  db::DatabaseHandle db_;
  SetupHome home_;
  SetupContext context_;
  std::vector<MemoryFolder> folders_;
};

TEST(MemoryFolders, EachProjectInACloneWithAnOriginKeepsItsPlaceAndTheOthersAreDropped) {
  SetupHome h;
  const fs::path clone = h.home / "src" / "widgets", bare = h.home / "src" / "plain";
  for (const auto& [dir, origin] : {std::pair{clone, true}, std::pair{bare, false}}) {
    fs::create_directories(dir);
    std::vector<std::vector<std::string>> steps{{"init", "-q"}};
    // Only the clone gets an origin; the plain repository is valid but has nothing to be keyed by,
    // so it must drop out.
    if (origin) steps.push_back({"remote", "add", "origin", "https://github.com/acme/widgets.git"});
    for (auto args : steps) {
      args.insert(args.begin(), {"-C", dir.string()});
      auto ran = platform::run_command_with_timeout("git", args, {}, std::chrono::seconds(30));
      ASSERT_TRUE(ran && ran->status.success());
    }
  }
  fs::create_directories(clone / "lib");
  const fs::path projects = h.home / ".claude" / "projects";
  // The names are out of alphabetical order on purpose: z-widgets has to come back before a-lib,
  // which a sorted result would fail. The lib folder has no repository of its own and takes the
  // key of the clone around it.
  auto folders = memory_folders_by_repo({{projects / "z-widgets", clone.string()},
                                         {projects / "plain", bare.string()},
                                         {projects / "nowhere", (h.outside / "gone").string()},
                                         {projects / "a-lib", (clone / "lib").string()}});
  const std::string repo = daemon::git::origin_repo_key(clone).value_or("(none)");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].folder, projects / "z-widgets" / "memory");
  EXPECT_EQ(folders[1].folder, projects / "a-lib" / "memory");
  EXPECT_EQ(folders[0].repo, repo);
  EXPECT_EQ(folders[1].repo, repo);
}

TEST_F(MemoryPass, AFileIsCapturedOnceAndDeletionsCrossOver) {
  home_.put(memory() / "notes.md", "first");
  auto first = pass(Timestamp{1000, 0});
  ASSERT_EQ(first.entries.size(), 1u);
  EXPECT_EQ(first.entries[0].id, memory_entry_id("github.com/acme/widgets", "notes.md"));
  EXPECT_EQ(first.entries[0].source, "node - u");
  // The first pass recorded what it captured, so the same file now equals its base and yields no
  // entry.
  EXPECT_TRUE(pass(Timestamp{1001, 0}).entries.empty());

  // Changed elsewhere, the file unchanged since: the file takes the entry's body.
  KnowledgeEntry edited = stored()[0];
  edited.body = "from another node";
  edited.updated_at = Timestamp{1002, 0};
  ASSERT_TRUE(db::upsert_knowledge(*db_, rec::to_value(edited)));
  EXPECT_EQ(pass(Timestamp{1003, 0}).files_written, 1u);
  EXPECT_EQ(home_.slurp(memory() / "notes.md"), "from another node");

  // The user deletes the file: the entry becomes a tombstone and the file stays gone.
  fs::remove(memory() / "notes.md");
  auto removed = pass(Timestamp{1004, 0});
  ASSERT_EQ(removed.entries.size(), 1u);
  EXPECT_TRUE(removed.entries[0].deleted);
  // One more pass over a tombstone with no file shows that the deleted text is not written back.
  pass(Timestamp{1005, 0});
  EXPECT_FALSE(fs::exists(memory() / "notes.md"));
}

TEST_F(MemoryPass, AnEntryOfAFolderNotMadeYetIsWrittenWithItsIndexLine) {
  // The id has to be derived from the repository and file name, as a capture would do it, for the
  // entry to pair with that path.
  KnowledgeEntry entry{.id = memory_entry_id("github.com/acme/widgets", "seen.md"),
                       .kind = KnowledgeKind::Memory,
                       .status = KnowledgeStatus::Approved,
                       .repo = std::string("github.com/acme/widgets"),
                       .name = "seen.md",
                       .body = "---\nname: Seen\n---\nfrom elsewhere",
                       .created_at = Timestamp{10, 0},
                       .updated_at = Timestamp{10, 0}};
  ASSERT_TRUE(db::upsert_knowledge(*db_, rec::to_value(entry)));
  // Two files appear but the count is 1: the index is not counted.
  EXPECT_EQ(pass(Timestamp{3000, 0}).files_written, 1u);
  EXPECT_EQ(home_.slurp(memory() / "seen.md"), entry.body);
  EXPECT_EQ(home_.slurp(memory() / "MEMORY.md"), "- [Seen](seen.md)\n");
}

TEST_F(MemoryPass, WhatTheUserWritesBetweenTheScanAndTheWriteIsKept) {
  auto store = [&](std::string name, std::string body) {
    KnowledgeEntry entry{.id = memory_entry_id("github.com/acme/widgets", name),
                         .kind = KnowledgeKind::Memory,
                         .status = KnowledgeStatus::Approved,
                         .repo = std::string("github.com/acme/widgets"),
                         .name = name,
                         .body = std::move(body),
                         .created_at = Timestamp{10, 0},
                         .updated_at = Timestamp{10, 0}};
    ASSERT_TRUE(db::upsert_knowledge(*db_, rec::to_value(entry)));
  };
  struct Edit {
    std::string name, text;
  };
  std::vector<Edit> edits;  // each made once, just before the pass writes that file
  daemon::agent_config_files::testing::set_between_read_and_write_hook([&](const fs::path& path) {
    for (auto it = edits.begin(); it != edits.end(); ++it)
      if (path.filename() == it->name) {
        home_.put(path, it->text);
        // Erasing ends the loop at once because the iterator is no longer valid, and it keeps a
        // second attempt at the same file from being disturbed again.
        edits.erase(it);
        return;
      }
  });
  home_.put(memory() / "MEMORY.md", "# Mine\n");
  store("seen.md", "---\nname: Seen\n---\nfrom elsewhere");
  store("mine.md", "from elsewhere");
  edits = {{"MEMORY.md", "# Mine\n- [Other](other.md)\n"}, {"mine.md", "the user's own"}};
  // At the scan mine.md does not exist, so it is due to be written; the user's file turns up first
  // and stays, which leaves seen.md as the one file counted. The index gains its line on top of
  // the user's newer text, and mine.md gets no line.
  auto outcome = pass(Timestamp{3000, 0});
  // The callback holds references to locals of this test, so it must be cleared before they go.
  daemon::agent_config_files::testing::set_between_read_and_write_hook({});
  EXPECT_TRUE(outcome.errors.empty()) << outcome.errors[0];
  EXPECT_EQ(outcome.files_written, 1u);
  EXPECT_EQ(home_.slurp(memory() / "mine.md"), "the user's own");
  EXPECT_EQ(home_.slurp(memory() / "seen.md"), "---\nname: Seen\n---\nfrom elsewhere");
  EXPECT_EQ(home_.slurp(memory() / "MEMORY.md"), "# Mine\n- [Other](other.md)\n- [Seen](seen.md)\n");
}

TEST_F(MemoryPass, ASecretOrALinkIsNeverTakenIn) {
  home_.put(memory() / "key.md", "token github_pat_0123456789");
  home_.put(home_.outside / "elsewhere.md", "outside");
  fs::create_symlink(home_.outside / "elsewhere.md", memory() / "link.md");
  // The second round shows that a refusal is not remembered as handled: the same path and the same
  // error are reported again.
  for (int i = 0; i < 2; ++i) {
    auto outcome = pass(Timestamp{2000 + i, 0});
    EXPECT_TRUE(outcome.entries.empty());
    EXPECT_EQ(outcome.secret_paths, std::vector<std::string>{(memory() / "key.md").string()});
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors[0], (memory() / "link.md").string() + ": is a symbolic link");
  }
  // No base was recorded for the refused file either.
  EXPECT_FALSE(*db::get_knowledge_file(*db_, (memory() / "key.md").string()));
}

}  // namespace
}  // namespace wendro::knowledge
