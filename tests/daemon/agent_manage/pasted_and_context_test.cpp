// What a client names reaches the disk only inside the agent's own folders: pasted files are
// stored below the agent's files folder whatever their names say, links planted in the way are
// refused, and reads of attached context stay inside the attachment, refuse links, ".." steps,
// large and binary files, and paths another agent attached.

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/agent/context/attachments.hpp"
#include "daemon/agent/context/file_read.hpp"
#include "daemon/agent/context/listing.hpp"
#include "daemon/agent/context/pasted_files.hpp"
#include "daemon/db/agents/agents.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::agent {
namespace {

namespace fs = std::filesystem;

// Every file below a folder, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overloads turn a missing folder into an empty list instead of a throw. Links
  // are not walked into, but they are listed: is_directory follows a link, so a link to a folder
  // needs the is_symlink test to be counted. That is how the planted "sub" link appears in an
  // expected list below.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_directory(ec) || it->is_symlink(ec)) out.push_back(it->path().lexically_relative(root).string());
  // Directory order is unspecified, so the lists are sorted bytewise to be compared whole. "-"
  // sorts before "." and "/", which puts "x-2.txt" ahead of "x.txt" and "photos-2/a.png" ahead of
  // "photos/a.png"; expected lists must follow that.
  std::sort(out.begin(), out.end());
  return out;
}

// One coroutine of the engine run to its end on a loop of its own.
template <class T>
T run_to_end(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  // The work has to be spawned before run(), which returns at once on a loop with nothing to do.
  // After run() the future is ready, and get() hands over the value or rethrows what the coroutine
  // threw.
  auto done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  io.run();
  return done.get();
}

// A read on a standalone node: every attachment is on this node's disk.
Result<std::string> read_here(const db::AgentInfoRow& agent, const std::string& path) {
  const AgentServices standalone;
  auto read = run_to_end(serve_context_file_read(standalone, agent, path, std::nullopt));
  // The refusal is passed on untouched, so the cases can compare its exact text.
  if (!read) return std::unexpected(std::move(read.error()));
  return std::move(read->content);
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// proves that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every test gets a fresh tree in the temp folder, with the workspace, a folder that links may
// point to, and the staged uploads side by side under one root, so a single remove_all clears it.
class Folders : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("agent-manage-" + Uuid::v4().to_string());
    workspace_ = root_ / "ws";
    outside_ = root_ / "outside";
    staging_ = root_ / "uploads";
    for (const auto& d : {workspace_, outside_, staging_}) fs::create_directories(d);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The bytes are staged under a random name, so the client's name travels only in the name field
  // and has no part in the staged path. The default content is 4 bytes long, which the folder size
  // checked further down counts on.
  PastedUpload upload(const std::string& name, const std::string& content = "data") {
    const auto path = staging_ / Uuid::v4().to_string();
    std::ofstream(path, std::ios::binary) << content;
    return {.name = name, .staged = path, .size = content.size()};
  }
  // agent_files_dir gives a path relative to the workspace; the planted links and the expected
  // trees are placed by this joined form.
  fs::path files_dir() const { return workspace_ / agent_files_dir(AgentWorkspaceKind::Dedicated, agent_); }

  fs::path root_, workspace_, outside_, staging_;
  Uuid agent_ = Uuid::v4();
};

using PastedFiles = Folders;

// Hostile names, planted links and limits: each case is refused with its text or stored where
// it says, and nothing ever appears outside the workspace.
TEST_F(PastedFiles, NamesAndLinksNeverReachOutsideTheAgentsFolder) {
  // The plant step is a function because the loop wipes the workspace before each case: a link
  // made while the table is being built would be gone when its turn came.
  struct Case {
    std::string what;
    std::function<std::vector<PastedUpload>()> uploads;
    std::function<void()> plant;  // a link put in the way first
    std::string error;            // empty: stored
    std::vector<std::string> stored;  // below the agent's files folder
  };
  const auto id = agent_.to_string();
  // The names show two rules. Between slashes, empty and ".." parts are dropped, so "/etc/passwd"
  // becomes etc/passwd below the files folder. A backslash is no separator and turns into an
  // underscore, so "a\..\b" is one part, a_.._b, and keeps its inner dots. When nothing usable is
  // left the file is called attachment.
  std::vector<Case> cases = {
      {"a climbing name is a plain file", [&] { return std::vector{upload("../../evil.txt")}; }, nullptr, "", {"evil.txt"}},
      {"an absolute name stays inside", [&] { return std::vector{upload("/etc/passwd")}; }, nullptr, "", {"etc/passwd"}},
      {"dots in the middle are dropped", [&] { return std::vector{upload("a/../../x.txt")}; }, nullptr, "", {"a/x.txt"}},
      {"a name of dots only", [&] { return std::vector{upload("..")}; }, nullptr, "", {"attachment"}},
      {"separators inside a part", [&] { return std::vector{upload("a\\..\\b")}; }, nullptr, "", {"a_.._b"}},
      {"33 parts deep", [&] {
         // 32 folders and the file name make 33 parts, one over the limit. The error shows the
         // whole name with its slashes turned into underscores.
         std::string deep;
         for (int i = 0; i < 32; ++i) deep += "d/";
         return std::vector{upload(deep + "f")};
       }, nullptr, "d_d_d_d_d_d_d_d_d_d_d_d_d_d_d_d_d_d_d_d_d_d_d_d_d_d_d_d_d_d_d_d_f sits more than 32 folders deep", {}},
      {"the files folder's parent is a link", [&] { return std::vector{upload("x.txt")}; },
       [&] { fs::create_directory_symlink(outside_, workspace_ / "attachments"); },
       "failed to create agent attachment directory " + (workspace_ / "attachments/chats").string() + ": it is a symbolic link", {}},
      {"the agent's own folder is a link", [&] { return std::vector{upload("x.txt")}; },
       [&] {
         // The parents are real folders here, so only the last step is a link, while the case
         // before has the link at the top. Both are refused, and each error names the folder that
         // was to be made: attachments/chats above, although the link there is attachments itself.
         fs::create_directories(workspace_ / "attachments/chats");
         fs::create_directory_symlink(outside_, workspace_ / "attachments/chats" / id);
       },
       "failed to create agent attachment directory " + files_dir().string() + ": it is a symbolic link", {}},
      {"a pasted folder's name is taken by a link", [&] { return std::vector{upload("sub/x.txt")}; },
       [&] {
         // Inside the files folder a link is merely a taken name, not a refusal: the paste moves
         // to sub-2 and the link stays where it was.
         fs::create_directories(files_dir());
         fs::create_directory_symlink(outside_, files_dir() / "sub");
       },
       "", {"sub", "sub-2/x.txt"}},
      {"a file's name is taken by a link", [&] { return std::vector{upload("x.txt")}; },
       [&] {
         // The link dangles, since outside_/x.txt does not exist. A check that followed it would
         // find the name free, and a plain open for writing would then create the file outside.
         fs::create_directories(files_dir());
         fs::create_symlink(outside_ / "x.txt", files_dir() / "x.txt");
       },
       "", {"x-2.txt", "x.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The order matters: wipe, plant, store. remove_all deletes a link left by the previous case
    // and not what it points to.
    fs::remove_all(workspace_);
    fs::create_directories(workspace_);
    // Cases without a link hold an empty function, and calling that would throw.
    if (c.plant) c.plant();
    auto stored = store_pasted_files(workspace_, AgentWorkspaceKind::Dedicated, agent_, c.uploads());
    if (c.error.empty()) {
      ASSERT_TRUE(stored) << stored.error().to_string();
      // The whole tree is compared, so a leftover or additional file fails the case as well as a
      // missing one.
      EXPECT_EQ(tree(files_dir()), c.stored);
    } else {
      ASSERT_FALSE(stored);
      EXPECT_EQ(stored.error().to_string(), c.error);
    }
    // Checked after refusals and successes alike. The message is evaluated only when the check
    // fails, so front() is not reached on an empty list.
    EXPECT_TRUE(tree(outside_).empty()) << tree(outside_).front();
  }

  // The workspace itself a link: refused before anything is made.
  fs::remove_all(workspace_);
  // The real folder has to go first, as a link cannot be made over an existing path. The refusal
  // speaks of opening the workspace, not of creating a folder in it.
  fs::create_directory_symlink(outside_, workspace_);
  auto stored = store_pasted_files(workspace_, AgentWorkspaceKind::Dedicated, agent_, {upload("x.txt")});
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().to_string(), "failed to open agent workspace " + workspace_.string() + ": it is a symbolic link");
  EXPECT_TRUE(tree(outside_).empty());
}

TEST_F(PastedFiles, CollisionsGetNumberedNamesAndAFailureLeavesNothing) {
  // Six uploads come back as five entries, because the two paths below photos share one top
  // folder. ".env" loses its dot, and the name without any ASCII character falls back to
  // attachment.
  auto first = store_pasted_files(workspace_, AgentWorkspaceKind::Dedicated, agent_,
                                  {upload("report.pdf", "one"), upload("Makefile"), upload(".env"), upload("\xe6\x96\x87\xe4\xbb\xb6"),
                                   upload("photos/a.png"), upload("photos/sub/b.png", "12345")});
  ASSERT_TRUE(first) << first.error().to_string();
  // These names are taken on disk by the first call. The number goes before the extension
  // (report-2.pdf), at the end of a name without one (Makefile-2), and on the top folder of a
  // pasted folder, so photos/a.png lands in a new photos-2 and is not merged into photos.
  auto second = store_pasted_files(workspace_, AgentWorkspaceKind::Dedicated, agent_,
                                   {upload("report.pdf", "two"), upload("Makefile"), upload("photos/a.png")});
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(tree(files_dir()), (std::vector<std::string>{"Makefile", "Makefile-2", "attachment", "env", "photos-2/a.png",
                                                         "photos/a.png", "photos/sub/b.png", "report-2.pdf", "report.pdf"}));
  // The earlier file keeps its bytes; the newcomer is the one renamed.
  EXPECT_EQ(slurp(files_dir() / "report.pdf"), "one");
  EXPECT_EQ(slurp(files_dir() / "report-2.pdf"), "two");
  // Index 4 follows the four loose files. Its size is the sum over both files below it, 4 for
  // "data" and 5 for "12345", and its path is relative to the workspace.
  const auto& photos = first->at(4);
  EXPECT_TRUE(photos.folder);
  EXPECT_EQ(photos.file_count, 2u);
  EXPECT_EQ(photos.size, 9u);
  EXPECT_EQ(photos.path, agent_files_dir(AgentWorkspaceKind::Dedicated, agent_) + "/photos");

  // A staged file gone mid-way: what the call stored before it goes again.
  auto missing = upload("late.txt");
  // The file is removed after upload() has described it, and it goes last in the list, so two
  // uploads are already stored when the failure comes.
  fs::remove(missing.staged);
  auto failed = store_pasted_files(workspace_, AgentWorkspaceKind::Dedicated, agent_, {upload("early.txt"), upload("dir/in.txt"), missing});
  ASSERT_FALSE(failed);
  // Only the start of the message is pinned; what follows the path is left open.
  EXPECT_NE(failed.error().to_string().find("failed to write pasted file " + (files_dir() / "late.txt").string()), std::string::npos)
      << failed.error().to_string();
  EXPECT_FALSE(fs::exists(files_dir() / "early.txt"));
  // The folder made for in.txt has to go too, not just the file in it.
  EXPECT_FALSE(fs::exists(files_dir() / "dir"));
  EXPECT_FALSE(fs::exists(files_dir() / "late.txt"));
}

TEST_F(PastedFiles, AProjectFolderKeepsPastedFilesOutOfItsRepository) {
  // For a project the files go below .wendro/chat-files, one folder per agent, and the ignore file
  // sits above these folders so that it serves them all.
  auto stored = store_pasted_files(workspace_, AgentWorkspaceKind::Project, agent_, {upload("a.txt")});
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_EQ(stored->front().path, ".wendro/chat-files/" + agent_.to_string() + "/a.txt");
  EXPECT_EQ(slurp(workspace_ / ".wendro/chat-files/.gitignore"), kPastedGitignore);
  // Pins the length of the text, so a change to the constant has to be made here as well.
  EXPECT_EQ(kPastedGitignore.size(), 65u);
  // The temporary stream closes at the end of the statement, so the new text is on disk before the
  // second store. That store must succeed and leave an ignore file that already exists alone.
  std::ofstream(workspace_ / ".wendro/chat-files/.gitignore") << "mine\n";
  ASSERT_TRUE(store_pasted_files(workspace_, AgentWorkspaceKind::Project, agent_, {upload("a.txt")}));
  EXPECT_EQ(slurp(workspace_ / ".wendro/chat-files/.gitignore"), "mine\n");
}

TEST(PastedNames, LimitsOfOneMessage) {
  struct Case {
    std::vector<std::string> names;
    std::string error;
  };
  // The same name repeated is fine here. All of them lie in one folder, so they count as a single
  // item against the limit of 16 and as 2000 or 2001 files against the total, which tests the
  // total by itself.
  std::vector<std::string> many_files(2000, "folder/f"), too_many_files(2001, "folder/f");
  std::vector<std::string> sixteen, seventeen;
  for (int i = 0; i < 16; ++i) sixteen.push_back("f" + std::to_string(i));
  // Sixteen loose files plus the folder dir make 17 items; a folder counts once, whatever it
  // holds.
  seventeen = sixteen;
  seventeen.push_back("dir/x");
  std::string parts32, parts33;
  // The limit counts the file name as a part: 31 folders and "f" are 32 parts and pass, 32 folders
  // and "f" are 33 and fail. parts33 has to be built before parts32 gets its final "f".
  for (int i = 0; i < 31; ++i) parts32 += "d/";
  parts33 = parts32 + "d/f";
  parts32 += "f";
  const std::vector<Case> cases = {
      {many_files, ""},
      {too_many_files, "an agent message can contain at most 2000 files in all, the files inside dropped folders included"},
      {sixteen, ""},
      {seventeen, "an agent message can contain at most 16 pasted files or folders"},
      {{parts32}, ""},
      {{parts33}, safe_file_name(parts33) + " sits more than 32 folders deep"},
  };
  for (const auto& c : cases) {
    auto r = check_pasted_names(c.names);
    // Success maps to an empty string, so one comparison covers accepted and refused lists.
    EXPECT_EQ(r ? std::string() : r.error().to_string(), c.error);
  }
  // Dots and underscores are trimmed at the ends only, a blank becomes an underscore, and a name
  // with nothing left becomes attachment.
  for (const auto& [raw, safe] : std::vector<std::pair<std::string, std::string>>{
           {"report.pdf", "report.pdf"}, {".env", "env"}, {"__x__", "x"}, {"a b", "a_b"}, {"..", "attachment"}, {"", "attachment"}})
    EXPECT_EQ(safe_file_name(raw), safe) << raw;
}

TEST(PastedNote, NumbersFilesAndFolders) {
  std::string text = "look";
  // The note is appended to the text in place. Numbers start at 1 in list order, a folder gets a
  // trailing slash and its file count, with "1 file" in the singular, and the absolute paths do
  // not show up in the text.
  append_attachments_note(text, {{.name = "a.txt", .path = "p/a.txt", .absolute_path = "/w/p/a.txt", .size = 3, .folder = false, .file_count = 0},
                                 {.name = "d", .path = "p/d", .absolute_path = "/w/p/d", .size = 7, .folder = true, .file_count = 1}});
  EXPECT_EQ(text,
            "look\n\nFiles attached to this message (paths are relative to the agent workspace; an [Image #N] or [File #N] "
            "marker in the message means file #N):\n- #1 a.txt (3 bytes): p/a.txt\n- #2 d/ (folder, 1 file, 7 bytes): p/d/\n"
            "Read these files before answering when they are relevant.");
}

// Adds an attached folder with one file for each rule, a secret one level above it and a
// neighbouring folder that is not attached.
class ContextReads : public Folders {
 protected:
  void SetUp() override {
    // The base has to run first, because it sets root_, from which the paths here are built.
    Folders::SetUp();
    attached_ = root_ / "attached";
    other_ = root_ / "other";
    fs::create_directories(attached_ / "src");
    fs::create_directories(other_);
    std::ofstream(attached_ / "src/a.txt") << "alpha";
    // This file and the next sit on both sides of the limit: 1048576 bytes are still read, 1048577
    // are refused.
    std::ofstream(attached_ / "exact.txt") << std::string(kMaxContextFileBytes, 'x');
    std::ofstream(attached_ / "big.txt") << std::string(kMaxContextFileBytes + 1, 'x');
    // The length is given because a string made from the literal alone would stop at the zero byte
    // and the file would hold just "ab".
    std::ofstream(attached_ / "bin.dat") << std::string("ab\0cd", 5);
    // Neither byte can occur in UTF-8, and there is no zero byte, so this reaches the encoding
    // check and not the binary one.
    std::ofstream(attached_ / "bad.txt") << "\xff\xfe";
    std::ofstream(root_ / "secret.txt") << "secret";
    std::ofstream(other_ / "theirs.txt") << "theirs";
    fs::create_symlink(root_ / "secret.txt", attached_ / "link.txt");
    // Gives a path with no ".." in it, up/secret.txt, that is inside the attachment by its text
    // and outside it on disk.
    fs::create_directory_symlink(root_, attached_ / "up");
  }
  // The row is built in memory and does not pass through a database; the attachments travel as
  // JSON text, the form the reader takes them from.
  db::AgentInfoRow agent_with(const std::vector<AgentAttachment>& list) {
    db::AgentInfoRow row;
    row.id = Uuid::v4().to_string();
    row.workspace_kind = AgentWorkspaceKind::Common;
    row.workspace_dir = workspace_.string();
    row.attachments_json = rec::to_json(list);
    return row;
  }
  AgentAttachment dir_attachment(const fs::path& p) {
    return {.id = Uuid::v4(), .node_id = std::nullopt, .node_label = "this node", .path = p.string(), .kind = AgentAttachmentKind::Dir, .added_at = Timestamp::now()};
  }
  fs::path attached_, other_;
};

TEST_F(ContextReads, StayInsideTheAttachmentAndRefuseWhatIsNotText) {
  const auto mine = agent_with({dir_attachment(attached_)});
  const auto a = attached_.string();
  struct Case {
    std::string path;
    std::string result;  // the content, or the error with "!" in front
  };
  // Two refusals are kept apart. "Not part of" is decided on the path's text, so
  // "/src/../src/a.txt" fails although it leads to a file inside. A path that passes by its text
  // can still be stopped on disk, by a link as its last part (link.txt) or in the middle
  // (up/secret.txt).
  const std::vector<Case> cases = {
      {a + "/src/a.txt", "alpha"},
      {a + "/exact.txt", std::string(kMaxContextFileBytes, 'x')},
      {a + "/big.txt", "!" + a + "/big.txt is too large (1048577 bytes; max 1048576)"},
      {a + "/bin.dat", "!" + a + "/bin.dat is a binary file"},
      {a + "/bad.txt", "!" + a + "/bad.txt is not valid UTF-8"},
      {a + "/src/../src/a.txt", "!" + a + "/src/../src/a.txt is not part of this agent's attached context"},
      {a + "/../secret.txt", "!" + a + "/../secret.txt is not part of this agent's attached context"},
      {a + "/link.txt", "!" + a + "/link.txt cannot be read: it is a symbolic link"},
      {a + "/up/secret.txt", "!" + a + "/up/secret.txt cannot be read: it is a symbolic link"},
      {a, "!" + a + " is a directory, not a file"},
      {a + "/missing.txt", "!" + a + "/missing.txt cannot be read: No such file or directory"},
      {(other_ / "theirs.txt").string(), "!" + (other_ / "theirs.txt").string() + " is not part of this agent's attached context"},
      {(root_ / "secret.txt").string(), "!" + (root_ / "secret.txt").string() + " is not part of this agent's attached context"},
  };
  for (const auto& c : cases) {
    auto r = read_here(mine, c.path);
    const auto got = r ? *r : "!" + r.error().to_string();
    // Both sides are cut to 200 characters so that a failure does not print a megabyte. For
    // exact.txt this still tells content from a refusal, which would begin with "!".
    EXPECT_EQ(got.substr(0, 200), c.result.substr(0, 200)) << c.path;
  }
  // A file attachment is only itself.
  const auto file_only = agent_with({{.id = Uuid::v4(), .node_id = std::nullopt, .node_label = "n",
                                      .path = (attached_ / "src/a.txt").string(), .kind = AgentAttachmentKind::File, .added_at = Timestamp::now()}});
  // value_or turns a refusal into an empty string, so the comparison fails cleanly without
  // touching a missing value.
  EXPECT_EQ(read_here(file_only, (attached_ / "src/a.txt").string()).value_or(""), "alpha");
  EXPECT_FALSE(read_here(file_only, (attached_ / "src/a.txt/x").string()));
}

TEST(AttachmentRules, NewEntriesContainmentAndNormalisation) {
  const auto now = Timestamp::now();
  auto input = [](std::string path, std::optional<std::string> label = std::nullopt, std::optional<Uuid> node = std::nullopt) {
    return AgentAttachmentInput{.node_id = node, .node_label = std::move(label), .path = std::move(path), .kind = AgentAttachmentKind::Dir};
  };
  const auto node = Uuid::v4();
  // Five inputs give four entries: "  /w  " is trimmed and the second "/w" repeats it, while the
  // same path on another node counts as its own entry. A blank label is replaced by the default
  // one, but " n " keeps its spaces.
  auto added = resolve_new_attachments({}, {input("  /w  "), input("/w"), input("/w", std::nullopt, node), input("/x", "   "), input("/y", " n ")},
                                       "this node", now);
  ASSERT_TRUE(added);
  ASSERT_EQ(added->size(), 4u);
  EXPECT_EQ((*added)[0].path, "/w");
  EXPECT_EQ((*added)[1].node_id, node);
  EXPECT_EQ((*added)[2].node_label, "this node");
  EXPECT_EQ((*added)[3].node_label, " n ");
  EXPECT_EQ(resolve_new_attachments({}, {input(" ")}, "n", now).error().to_string(), "attachment path is required");

  std::vector<AgentAttachment> held;
  // With 63 held, one new path reaches the limit of 64 exactly. Three more would make 66, and then
  // the whole call is refused; the one that would still fit is not added.
  for (int i = 0; i < 63; ++i) held.push_back({.id = Uuid::v4(), .node_id = std::nullopt, .node_label = "n", .path = "/p" + std::to_string(i), .kind = AgentAttachmentKind::File, .added_at = now});
  EXPECT_EQ(resolve_new_attachments(held, {input("/new")}, "n", now)->size(), 1u);
  auto over = resolve_new_attachments(held, {input("/new"), input("/new2"), input("/new3")}, "n", now);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "an agent can hold at most 64 attachments");
  // A path already held is skipped without an error, even though it is held as a file and named
  // here as a folder: the kind does not make an entry a different one.
  EXPECT_TRUE(resolve_new_attachments(held, {input("/p1")}, "n", now)->empty());

  // Either slash separates the parts of a drive path. "C:\workbench" begins with the same text as
  // "C:\work" but is no folder below it, and a ".." step is refused by text alone.
  const AgentAttachment dir{.id = Uuid::v4(), .node_id = std::nullopt, .node_label = "n", .path = "C:\\work", .kind = AgentAttachmentKind::Dir, .added_at = now};
  for (const auto& [path, inside] : std::vector<std::pair<std::string, bool>>{
           {"C:/work/src/a.rs", true}, {"C:\\work", true}, {"C:\\workbench\\a.rs", false}, {"C:\\work\\..\\secret.txt", false}})
    EXPECT_EQ(attachment_contains(dir, path), inside) << path;
  // The slashes of a drive path become backslashes, while a path without a drive is left as it is.
  EXPECT_EQ(normalize_attachment_path("\\\\?\\C:/a/b"), "\\\\?\\C:\\a\\b");
  EXPECT_EQ(normalize_attachment_path("/a/b"), "/a/b");
}


// What an agent sees of its context: statuses and files of its own attachments and of its folder's
// defaults, from this node's disk only, never following a link out of an attached folder.
TEST_F(Folders, ContextStatusesAndListing) {
  const auto docs = outside_ / "docs";
  fs::create_directories(docs / "sub");
  std::ofstream(docs / "a.md") << "abc";
  std::ofstream(docs / "sub" / "b.md") << "12345";
  // The listing of docs further down must not contain this link or anything reached through it.
  fs::create_symlink(root_ / "uploads", docs / "link");
  std::ofstream(outside_ / "gone.txt") << "x";
  auto attachment = [](fs::path path, AgentAttachmentKind kind, std::optional<Uuid> node = std::nullopt) {
    return AgentAttachment{.id = Uuid::v4(), .node_id = node, .node_label = "n", .path = path.string(), .kind = kind, .added_at = {}};
  };
  const auto other_node = Uuid::v4();
  const std::vector<AgentAttachment> own = {attachment(docs, AgentAttachmentKind::Dir), attachment(outside_ / "gone.txt", AgentAttachmentKind::File),
                                            attachment("/remote/file.txt", AgentAttachmentKind::File, other_node),
                                            attachment("/remote/dir", AgentAttachmentKind::Dir, other_node)};
  // The entry stays in the agent's list while its file is gone, which gives the "no longer exists"
  // status.
  fs::remove(outside_ / "gone.txt");
  const auto folder_default = attachment(outside_, AgentAttachmentKind::Dir);
  ASSERT_TRUE(write_workspace_context(workspace_, {folder_default}));
  db::AgentInfoRow agent;
  agent.id = agent_.to_string();
  agent.workspace_kind = AgentWorkspaceKind::Dedicated;
  agent.workspace_dir = workspace_.string();
  agent.attachments_json = rec::to_json(own);
  AgentServices s;
  s.this_node = Uuid::v4().to_string();

  const auto statuses = run_to_end(serve_agent_context_request(s, agent, false));
  // Four of the agent's own and one folder default, which comes last.
  ASSERT_EQ(statuses.size(), 5u);
  struct Want {
    AgentAttachmentAvailability availability;
    std::uint32_t file_count;
    std::optional<std::string> message;
    bool workspace_default;
  };
  // file_count is not the number of files below a folder: docs holds two and still reports 1.
  // Entries of another node are unavailable without a message, whereas the vanished local file
  // says why.
  const Want want[] = {{AgentAttachmentAvailability::Local, 1, std::nullopt, false},
                       {AgentAttachmentAvailability::Unavailable, 0, "path no longer exists on this node", false},
                       {AgentAttachmentAvailability::Unavailable, 0, std::nullopt, false},
                       {AgentAttachmentAvailability::Unavailable, 0, std::nullopt, false},
                       {AgentAttachmentAvailability::Local, 1, std::nullopt, true}};
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    SCOPED_TRACE(statuses[i].attachment.path);
    EXPECT_EQ(statuses[i].availability, want[i].availability);
    EXPECT_EQ(statuses[i].file_count, want[i].file_count);
    EXPECT_EQ(statuses[i].message, want[i].message);
    EXPECT_EQ(statuses[i].workspace_default, want[i].workspace_default);
  }

  const auto listing = build_context_listing(s, agent);
  ASSERT_EQ(listing.size(), 5u);
  std::vector<std::pair<std::string, std::uint64_t>> files;
  // The listing gives full paths and no fixed order, hence the relative form and the sort.
  for (const auto& f : listing[0].files) files.emplace_back(fs::path(f.path).lexically_relative(docs).string(), f.size);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::pair<std::string, std::uint64_t>>{{"a.md", 3}, {"sub/b.md", 5}}));
  // The vanished file keeps its one line in the listing, with size 0.
  ASSERT_EQ(listing[1].files.size(), 1u);
  EXPECT_EQ(listing[1].files[0].size, 0u);
  // A file on another node is listed by its path as not cached; for a folder there, no files are
  // listed.
  ASSERT_EQ(listing[2].files.size(), 1u);
  EXPECT_FALSE(listing[2].files[0].cached);
  EXPECT_TRUE(listing[3].files.empty());
  // The listing does not set the mark that the same entry carries in the statuses above.
  EXPECT_FALSE(listing[4].status.workspace_default);

  // A folder of more files than the listing holds is cut short and says so.
  const auto many = outside_ / "many";
  fs::create_directories(many);
  // The "<=" makes one file more than the limit.
  for (std::size_t i = 0; i <= kMaxListedContextFiles; ++i) std::ofstream(many / std::to_string(i));
  agent.attachments_json = rec::to_json(std::vector<AgentAttachment>{attachment(many, AgentAttachmentKind::Dir)});
  // Without this the folder default would still be listed as a second entry.
  fs::remove(workspace_ / ".wendro" / "context.json");
  const auto cut = build_context_listing(s, agent);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].files.size(), kMaxListedContextFiles);
  EXPECT_TRUE(cut[0].truncated);
}

}  // namespace
}  // namespace wendro::daemon::agent
