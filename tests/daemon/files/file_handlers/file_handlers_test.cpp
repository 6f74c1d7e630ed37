// The project and node file requests against a fixture project: listings, the size limits at
// and one byte past each, conflict-checked writes, copies that keep links as links, deletes that
// never follow a link, uploads in windows with a part file swapped for a link, existing targets,
// and the node requests' path checks and label.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "daemon/files/entries.hpp"
#include "daemon/files/file_window.hpp"
#include "daemon/files/node_requests.hpp"
#include "daemon/files/project_requests.hpp"
#include "protocol/server_message/files/files.hpp"
#include "protocol/server_message/files/node_fs.hpp"
#include "tests/daemon/files/files_fixture.hpp"

namespace wendro::daemon::files::testing {
namespace {

namespace cm = client_message;
namespace sm = server_message;

// Calls the request handlers directly, without a socket: a test lays out files under the fixture's
// temporary folder, passes services_ and a request to a handler, then checks the reply and often
// the disk as well. Expected successes go through as<>, which records a failure when another kind
// of reply came back; expected refusals go through error_of, which yields the message text. Calls
// to upload that share an id build up one file, so their order and offsets matter. gtest
// constructs the fixture anew for each test, so no project, id or part file carries over.
class FileHandlers : public FilesFixture {
 protected:
  // Tries the six error payloads in turn. Any other reply, a write conflict included, gives an
  // empty string, so comparing with an expected message fails on a success, and a check for "not
  // empty" means that some error came back.
  std::string error_of(const ServerMessage& m) {
    if (auto* e = m.get<sm::ProjectFileError>()) return e->message;
    if (auto* e = m.get<sm::ProjectFsActionError>()) return e->message;
    if (auto* e = m.get<sm::ProjectFileChunkError>()) return e->message;
    if (auto* e = m.get<sm::FsError>()) return e->message;
    if (auto* e = m.get<sm::FsActionError>()) return e->message;
    if (auto* e = m.get<sm::FsChunkError>()) return e->message;
    return "";
  }
  // The offset is where this window's data starts in the whole file, and last marks the window
  // that completes it. The bytes are copied into the request, so a view into a larger string will
  // do.
  ServerMessage upload(const Uuid& id, const std::string& path, std::uint64_t offset, std::string_view data, bool last) {
    return handle_upload_project_file_chunk(services_, {.request_id = "u", .project_id = project_id_, .upload_id = id, .path = path,
                                                 .offset = offset, .data = {{data.begin(), data.end()}}, .last = last});
  }
};

TEST_F(FileHandlers, ListingHidesGitAndPutsFoldersFirst) {
  for (auto name : {"b.txt", "A.txt", "c"}) write(project_ / name, "x");
  fs::create_directories(project_ / ".git");
  fs::create_directories(project_ / "Zdir");
  fs::create_directories(project_ / "adir");
  fs::create_symlink("adir", project_ / "link-to-dir");
  fs::create_symlink("b.txt", project_ / "link-to-file");
  // Four spellings of the project root; each must be answered with the same empty path and the
  // same entries.
  for (std::string path : {"", ".", "/", "./"}) {
    auto reply = handle_list_project_files(services_, {project_id_, path});
    const auto& list = as<sm::ProjectFileList>(reply);
    EXPECT_EQ(list.path, "") << path;
    std::vector<std::string> names;
    for (const auto& e : list.entries) names.push_back(e.name);
    // Folders come before files, and names are ordered without regard to case within each group,
    // so "adir" precedes "Zdir". A link is grouped by what it points to: link-to-dir sits among
    // the folders, link-to-file among the files.
    EXPECT_EQ(names, (std::vector<std::string>{"adir", "link-to-dir", "Zdir", "A.txt", "b.txt", "c", "link-to-file"})) << path;
  }
  // The leading "./" and the doubled trailing slash are dropped from the path in the reply.
  auto sub = as<sm::ProjectFileList>(handle_list_project_files(services_, {project_id_, std::string("./adir//")}));
  EXPECT_EQ(sub.path, "adir");
  EXPECT_EQ(error_of(handle_list_project_files(services_, {project_id_, std::string("b.txt")})), "not a directory");
  // A fresh id belongs to no project, so project_location returns nothing. Only the first eight
  // characters are compared, which leaves the rest of the message free to change.
  EXPECT_EQ(error_of(handle_list_project_files(services_, {Uuid::v4(), std::nullopt})).substr(0, 8), "project ");
}

TEST_F(FileHandlers, SizeLimitsHoldAtTheLimitAndRefuseOneByteMore) {
  write(project_ / "text-at", std::string(kMaxTextBytes, 'a'));
  write(project_ / "text-over", std::string(kMaxTextBytes + 1, 'a'));
  EXPECT_EQ(as<sm::ProjectFileContent>(handle_read_project_file(services_, {project_id_, "text-at"})).content.size(), kMaxTextBytes);
  EXPECT_EQ(error_of(handle_read_project_file(services_, {project_id_, "text-over"})), "file too large (1048577 bytes; max 1048576)");
  ::truncate((project_ / "text-at").c_str(), 0);
  // Written empty and then extended with truncate, which sets the length without writing the 25
  // MiB; the added range reads as zeros.
  write(project_ / "bin-at", "");
  ::truncate((project_ / "bin-at").c_str(), static_cast<off_t>(kMaxBinaryBytes));
  write(project_ / "bin-over.png", "");
  ::truncate((project_ / "bin-over.png").c_str(), static_cast<off_t>(kMaxBinaryBytes + 1));
  EXPECT_EQ(as<sm::ProjectFileBinary>(handle_read_project_file_binary(services_, {project_id_, "bin-at"})).data.bytes.size(),
            kMaxBinaryBytes);
  EXPECT_EQ(error_of(handle_read_project_file_binary(services_, {project_id_, "bin-over.png"})),
            "file too large (26214401 bytes; max 26214400)");
  // The last field is the base digest; left empty, the write is unconditional and only the size is
  // tested.
  as<sm::ProjectFileSaved>(handle_write_project_file(services_, {project_id_, "w", std::string(kMaxTextBytes, 'b'), {}}));
  EXPECT_EQ(error_of(handle_write_project_file(services_, {project_id_, "w2", std::string(kMaxTextBytes + 1, 'b'), {}})),
            "content too large (1048577 bytes; max 1048576)");
  // Windows are capped at 8 MiB.
  write(project_ / "big", "");
  ::truncate((project_ / "big").c_str(), 9 * 1024 * 1024);
  // Asks for the full 9 MiB from offset 0 and gets 8 MiB, so eof must stay false: one MiB is still
  // to be read. The total size is that of the file, not of the window.
  auto chunk = as<sm::ProjectFileChunk>(
      handle_read_project_file_chunk(services_, {"c", project_id_, "big", 0, 9 * 1024 * 1024}));
  EXPECT_EQ(chunk.data.bytes.size(), kMaxWindow);
  EXPECT_FALSE(chunk.eof);
  EXPECT_EQ(chunk.total_size, 9u * 1024 * 1024);
}

TEST_F(FileHandlers, BinarySniffLooksAtTheFirst8192BytesOnly) {
  std::string early(9000, 'a'), late(9000, 'a');
  // Index 8191 is the last byte inside the checked range, and index 8192 the first one past it.
  early[8191] = '\0';
  late[8192] = '\0';
  write(project_ / "early", early);
  write(project_ / "late", late);
  // In UTF-8 the byte 0xE9 opens a three-byte sequence. Here the file ends right after it, so the
  // text is invalid although it holds no zero byte.
  write(project_ / "latin1", "caf\xe9");
  EXPECT_EQ(error_of(handle_read_project_file(services_, {project_id_, "early"})), "binary file");
  // Compared inside EXPECT_TRUE, so a mismatch does not print 9000 bytes twice.
  EXPECT_TRUE(as<sm::ProjectFileContent>(handle_read_project_file(services_, {project_id_, "late"})).content == late);
  EXPECT_EQ(error_of(handle_read_project_file(services_, {project_id_, "latin1"})), "file is not valid UTF-8");
  // The extension is matched without regard to case.
  EXPECT_EQ(std::string(mime_for_path("a/PHOTO.JPEG")), "image/jpeg");
  // The leading dot starts the name here and does not count as an extension, so the default type
  // is given.
  EXPECT_EQ(std::string(mime_for_path(".png")), "application/octet-stream");
  EXPECT_EQ(std::string(mime_for_path("archive.tar.gz")), "application/octet-stream");
}

// The steps build on each other: the digest returned by the first write is the base for the later
// ones, and the file must still hold "one" when the right base is finally used.
TEST_F(FileHandlers, WritesCheckTheBaseDigest) {
  // No base: written unconditionally, the digest of what was written.
  auto saved = as<sm::ProjectFileSaved>(handle_write_project_file(services_, {project_id_, "./dir-less.txt", "one", {}}));
  // The reply names the path in its plain form, without the "./" that was asked for.
  EXPECT_EQ(saved.path, "dir-less.txt");
  EXPECT_EQ(saved.sha256, sha256_text("one"));
  // A base for a missing file: a conflict with an empty digest, nothing written.
  auto missing = as<sm::ProjectFileWriteConflict>(handle_write_project_file(services_, {project_id_, "new.txt", "x", saved.sha256}));
  EXPECT_EQ(missing.current_sha256, "");
  EXPECT_FALSE(fs::exists(project_ / "new.txt"));
  // A stale base: the current digest, the file unchanged.
  auto stale = as<sm::ProjectFileWriteConflict>(handle_write_project_file(services_, {project_id_, "dir-less.txt", "two", sha256_text("zero")}));
  // The reply carries the digest of "one", which is on disk, and not that of the refused "two".
  EXPECT_EQ(stale.current_sha256, saved.sha256);
  EXPECT_EQ(read(project_ / "dir-less.txt"), "one");
  // The right base: replaced, no temporary file left.
  as<sm::ProjectFileSaved>(handle_write_project_file(services_, {project_id_, "dir-less.txt", "two", saved.sha256}));
  EXPECT_EQ(read(project_ / "dir-less.txt"), "two");
  std::vector<std::string> left;
  // Lists the whole project folder, so a temporary file under any name would show up, as would a
  // new.txt made by the refused write.
  for (const auto& e : fs::directory_iterator(project_)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"dir-less.txt"});
  // The first 26 characters are exactly "parent directory not found"; whatever follows is not
  // compared.
  EXPECT_EQ(error_of(handle_write_project_file(services_, {project_id_, "no/such/x", "x", {}})).substr(0, 26), "parent directory not found");
}

TEST_F(FileHandlers, CopyKeepsLinksAsLinksAndNeverReadsThroughThem) {
  write(outside_ / "secret", "key");
  ::chmod((outside_ / "secret").c_str(), 0600);
  write(project_ / "src/a.txt", "a");
  // One link is absolute and leads out of the project, the other is relative and stays inside; the
  // copy has to keep both.
  fs::create_symlink(outside_ / "secret", project_ / "src/leak");
  fs::create_symlink("a.txt", project_ / "src/inner");
  as<sm::ProjectFsActionResult>(handle_copy_project_entry(services_, {project_id_, "src", "dst", "r"}));
  EXPECT_TRUE(fs::is_symlink(project_ / "dst/leak"));
  // The link's stored target is unchanged, which shows that the link was copied and the secret's
  // content was not.
  EXPECT_EQ(fs::read_symlink(project_ / "dst/leak"), outside_ / "secret");
  // The relative target "a.txt" now resolves beside the copied link, to dst/a.txt, so the copy
  // does not depend on src.
  EXPECT_EQ(read(project_ / "dst/inner"), "a");
  // Copying a link that leads out gives no way to read through it: the root check applies to the
  // copy as well.
  EXPECT_EQ(error_of(handle_read_project_file(services_, {project_id_, "dst/leak"})), "path escapes project root");
  // A folder into itself, the root itself, an existing name.
  EXPECT_EQ(error_of(handle_copy_project_entry(services_, {project_id_, "src", "src/again", "r"})),
            "copy failed: cannot copy a folder into itself");
  for (std::string root : {"", "."}) {
    EXPECT_EQ(error_of(handle_copy_project_entry(services_, {project_id_, root, "x", "r"})), "cannot copy the project root itself");
  }
  // The first copy above made dst, so this one meets an existing name.
  EXPECT_EQ(error_of(handle_copy_project_entry(services_, {project_id_, "src", "dst", "r"})), std::string(kExists));
}

TEST_F(FileHandlers, DeleteAndMoveTreatLinksAsLinks) {
  write(outside_ / "keep/file", "k");
  fs::create_symlink(outside_ / "keep", project_ / "out-link");
  as<sm::ProjectFsActionResult>(handle_delete_project_entry(services_, {project_id_, "out-link", "r"}));
  // symlink_status looks at the link itself. Following it would test the folder outside, which is
  // meant to survive.
  EXPECT_FALSE(fs::exists(fs::symlink_status(project_ / "out-link")));
  EXPECT_EQ(read(outside_ / "keep/file"), "k");
  // A link leading out is refused when read, but can be moved as a link.
  fs::create_symlink(outside_ / "keep", project_ / "out-link");
  EXPECT_EQ(error_of(handle_list_project_files(services_, {project_id_, std::string("out-link")})), "path escapes project root");
  // Moving acts on the entry and not on its target, so the check that refused the listing does not
  // apply here.
  as<sm::ProjectFsActionResult>(handle_move_project_entry(services_, {project_id_, "out-link", "moved-link", "r"}));
  EXPECT_TRUE(fs::is_symlink(project_ / "moved-link"));
  write(project_ / "tree/a/b/c", "c");
  // A folder is deleted with everything below it, here three levels down to the file c.
  as<sm::ProjectFsActionResult>(handle_delete_project_entry(services_, {project_id_, "tree", "r"}));
  EXPECT_FALSE(fs::exists(project_ / "tree"));
  EXPECT_EQ(error_of(handle_delete_project_entry(services_, {project_id_, "", "r"})), "cannot target the project root itself");
  EXPECT_EQ(error_of(handle_move_project_entry(services_, {project_id_, ".", "x", "r"})), "cannot target the project root itself");
}

// Create, move and upload each meet a name that is taken; the content check after them covers all
// three at once.
TEST_F(FileHandlers, ExistingTargetsAreNeverReplaced) {
  write(project_ / "taken", "mine");
  fs::create_directories(project_ / "folder");
  const auto id = Uuid::v4();
  EXPECT_EQ(error_of(handle_create_project_file(services_, {project_id_, "taken", "r"})), std::string(kExists));
  EXPECT_EQ(error_of(handle_create_project_directory(services_, {project_id_, "folder", "r"})), std::string(kExists));
  // The source is a folder and the target a file, so the target's existence alone is enough to
  // refuse.
  EXPECT_EQ(error_of(handle_move_project_entry(services_, {project_id_, "folder", "taken", "r"})), std::string(kExists));
  // A whole upload in one window: offset 0 is also the last window, so the refusal has to come in
  // that single call.
  EXPECT_EQ(error_of(upload(id, "taken", 0, "x", true)), std::string(kExists));
  EXPECT_EQ(read(project_ / "taken"), "mine");
  // Only the last part of the path is created. With "a" missing, "a/b" is refused instead of
  // making both.
  EXPECT_EQ(error_of(handle_create_project_directory(services_, {project_id_, "a/b", "r"})).substr(0, 26), "parent directory not found");
  as<sm::ProjectFsActionResult>(handle_create_project_directory(services_, {project_id_, "a", "r"}));
  // The backslash is taken as a separator, so this creates "new" inside the folder "a" made just
  // before, and the reply shows the forward slash.
  EXPECT_EQ(as<sm::ProjectFsActionResult>(handle_create_project_file(services_, {project_id_, "a\\new", "r"})).path, "a/new");
}

TEST_F(FileHandlers, UploadsInWindows) {
  const std::string whole = [] {
    // With windows of 8 MiB, 20 MiB makes two full windows and a last one of 4 MiB.
    std::string s(20 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7);
    return s;
  }();
  const auto id = Uuid::v4();
  const std::size_t w = kMaxWindow;
  // Refused while "up" is missing. The same id is used again below from offset 0, so the failed
  // start must not block it.
  EXPECT_EQ(error_of(upload(id, "up/big.bin", 0, "x", false)).substr(0, 26), "parent directory not found");
  fs::create_directories(project_ / "up");
  as<sm::ProjectFsActionResult>(upload(id, "up/big.bin", 0, std::string_view(whole).substr(0, w), false));
  as<sm::ProjectFsActionResult>(upload(id, "up/big.bin", w, std::string_view(whole).substr(w, w), false));
  // Two windows are in, yet the target name stays absent until the last window has arrived.
  EXPECT_FALSE(fs::exists(project_ / "up/big.bin"));
  as<sm::ProjectFsActionResult>(upload(id, "up/big.bin", 2 * w, std::string_view(whole).substr(2 * w), true));
  EXPECT_EQ(read(project_ / "up/big.bin"), whole);

  // Out of sequence: refused, and the part file is gone.
  const auto id2 = Uuid::v4();
  as<sm::ProjectFsActionResult>(upload(id2, "up/second", 0, "abc", false));
  // Three bytes have been received, so the next window has to start at 3; offset 10 would leave a
  // gap.
  EXPECT_NE(error_of(upload(id2, "up/second", 10, "def", false)), "");
  // The one entry left in "up" is big.bin from the finished upload.
  EXPECT_EQ(std::distance(fs::directory_iterator(project_ / "up"), fs::directory_iterator()), 1);

  // A part file swapped for a link between windows: refused, the link's target unchanged.
  write(outside_ / "victim", "safe");
  const auto id3 = Uuid::v4();
  as<sm::ProjectFsActionResult>(upload(id3, "up/third", 0, "abc", false));
  // The part file lies beside the target and its name is built from the upload id. A change to
  // that naming has to be made here and for part4 below as well.
  const fs::path part = project_ / "up" / (".wendro-upload-" + id3.to_string() + ".part");
  // Stops the test if the name is wrong, since the swap would then replace nothing and prove
  // nothing.
  ASSERT_TRUE(fs::exists(part));
  fs::remove(part);
  fs::create_symlink(outside_ / "victim", part);
  // Offset 3 is the right next position after "abc", so the swapped part file is the only reason
  // left to refuse.
  EXPECT_NE(error_of(upload(id3, "up/third", 3, "def", true)), "");
  EXPECT_EQ(read(outside_ / "victim"), "safe");
  EXPECT_FALSE(fs::exists(project_ / "up/third"));

  // The same with a hard link to a file outside (as root, links to others' files are allowed).
  const auto id4 = Uuid::v4();
  as<sm::ProjectFsActionResult>(upload(id4, "up/fourth", 0, "abc", false));
  const fs::path part4 = project_ / "up" / (".wendro-upload-" + id4.to_string() + ".part");
  fs::remove(part4);
  // A hard link has the type of a regular file, so a check against symbolic links does not catch
  // it. The next offset is 4, the length of "safe", so the size fits too and the refusal must rest
  // on something else.
  fs::create_hard_link(outside_ / "victim", part4);
  EXPECT_EQ(error_of(upload(id4, "up/fourth", 4, "def", true)), "upload part file is not a regular file");
  EXPECT_EQ(read(outside_ / "victim"), "safe");
}

TEST_F(FileHandlers, NewEntriesTakeTheFolderOwnerWhenTheDaemonIsRoot) {
  // Giving files to another user takes root, so without it the test is skipped, not failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const uid_t uid = 65534;
  const gid_t gid = 65534;
  fs::create_directories(project_ / "shared");
  ASSERT_EQ(::chown((project_ / "shared").c_str(), uid, gid), 0);
  write(project_ / "shared/theirs", "x");
  // This file's owner differs from both the folder's and the daemon's, so the last check can tell
  // which of the three was kept.
  ASSERT_EQ(::chown((project_ / "shared/theirs").c_str(), 1234, 1234), 0);
  as<sm::ProjectFsActionResult>(handle_create_project_file(services_, {project_id_, "shared/f", "r"}));
  as<sm::ProjectFsActionResult>(handle_create_project_directory(services_, {project_id_, "shared/d", "r"}));
  as<sm::ProjectFileSaved>(handle_write_project_file(services_, {project_id_, "shared/w", "w", {}}));
  as<sm::ProjectFileSaved>(handle_write_project_file(services_, {project_id_, "shared/theirs", "y", {}}));
  as<sm::ProjectFsActionResult>(upload(Uuid::v4(), "shared/u", 0, "u", true));
  // Copies the folder made a few lines above, so that request has to come first.
  as<sm::ProjectFsActionResult>(handle_copy_project_entry(services_, {project_id_, "shared/d", "shared/d2", "r"}));
  // lstat reports on the entry itself. If it fails, the zeroed struct gives owner 0, which matches
  // neither expected value, so the check still fails.
  auto owner = [&](const char* name) {
    struct stat st {};
    ::lstat((project_ / "shared" / name).c_str(), &st);
    return st.st_uid;
  };
  for (auto name : {"f", "d", "w", "u", "d2"}) EXPECT_EQ(owner(name), uid) << name;
  EXPECT_EQ(owner("theirs"), 1234u) << "a replaced file keeps its owner";
}

TEST_F(FileHandlers, NodeRequestsCheckTheirPathsAndSayStandalone) {
  write(temp_.path() / "n/file.txt", "hello");
  // Each path goes through a read and a delete, which must refuse it with the same words. A path
  // of blanks counts as missing.
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {{"", "path is required"}, {"  ", "path is required"}, {"rel/x", "path must be absolute"}};
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(handle_fs_read_chunk(services_, {"r", c.path, 0, 10, Uuid::v4()})), c.message) << c.path;
    EXPECT_EQ(error_of(fs_delete(services_, {c.path, "r", {}})), c.message) << c.path;
  }
  // From offset 1, "hello" has four bytes left. Asking for 100 is no error: the reply holds those
  // four and sets eof.
  auto chunk = as<sm::FsChunk>(handle_fs_read_chunk(services_, {"r", (temp_.path() / "n/file.txt").string(), 1, 100, Uuid::v4()}));
  // The label comes from the node_label service and not from the random id in the request.
  EXPECT_EQ(chunk.node_id, "standalone");
  EXPECT_EQ(std::string(chunk.data.bytes.begin(), chunk.data.bytes.end()), "ello");
  EXPECT_TRUE(chunk.eof);
  // An offset past the end is taken as the count of bytes already read, so the message gives 5 as
  // the present size and 100 as read.
  EXPECT_EQ(error_of(handle_fs_read_chunk(services_, {"r", (temp_.path() / "n/file.txt").string(), 100, 10, {}})),
            "the file shrank while it was downloading (now 5 bytes, 100 already read)");
  // The path leads to a file that exists, but a ".." part is refused before it could be resolved.
  EXPECT_EQ(error_of(fs_delete(services_, {(temp_.path() / "n/../n/file.txt").string(), "r", {}})), "path must not contain '..'");
  EXPECT_EQ(error_of(fs_delete(services_, {"/", "r", {}})), "cannot delete a filesystem root");
  EXPECT_EQ(error_of(fs_move(services_, {"/", "/x", "r", {}})), "cannot move a filesystem root");
  EXPECT_EQ(error_of(fs_move(services_, {(temp_.path() / "nothing").string(), "/x", "r", {}})), "source does not exist");

  // Copy into an existing name fails before anything is copied; a link inside stays a link.
  fs::create_symlink("/etc/hostname", temp_.path() / "n/host");
  as<sm::FsActionResult>(fs_copy(services_, {(temp_.path() / "n").string(), (temp_.path() / "m").string(), "r", {}}));
  // The link's own presence is tested, so the result does not depend on whether its target exists
  // on the machine.
  EXPECT_TRUE(fs::is_symlink(temp_.path() / "m/host"));
  EXPECT_EQ(error_of(fs_copy(services_, {(temp_.path() / "n").string(), (temp_.path() / "m").string(), "r", {}})), std::string(kExists));

  // Write with a stale base is a conflict and leaves the file.
  auto conflict = as<sm::FsWriteConflict>(
      fs_write_text(services_, {(temp_.path() / "n/file.txt").string(), "new", sha256_text("old"), {}}));
  EXPECT_EQ(conflict.current_sha256, sha256_text("hello"));
  EXPECT_EQ(read(temp_.path() / "n/file.txt"), "hello");
}

TEST_F(FileHandlers, NodeListingAndTreeLimits) {
  fs::create_directories(temp_.path() / "many");
  // One file more than 5000, enough to pass kMaxListEntries; the listing is then cut to the limit
  // and flagged, not refused.
  for (int i = 0; i < 5001; ++i) write(temp_.path() / "many" / std::to_string(i), "");
  auto list = as<sm::FsListResult>(fs_list(services_, {(temp_.path() / "many").string(), {}}));
  EXPECT_EQ(list.entries.size(), kMaxListEntries);
  EXPECT_TRUE(list.truncated);
  EXPECT_EQ(list.parent, temp_.path().string());
  // The filesystem root has no folder above it, so the parent is absent, not empty.
  EXPECT_FALSE(as<sm::FsListResult>(fs_list(services_, {std::string("/"), {}})).parent.has_value());

  write(temp_.path() / "t/node_modules/x/skip.js", "");
  write(temp_.path() / "t/Node_Modules/walk.js", "");
  write(temp_.path() / "t/a/node_modules/skip.js", "");
  write(temp_.path() / "t/a/keep.txt", "12345");
  // Were this link followed, keep.txt would be listed a second time as link/keep.txt.
  fs::create_symlink(temp_.path() / "t/a", temp_.path() / "t/link");
  auto tree = as<sm::FsTreeResult>(fs_tree(services_, {(temp_.path() / "t").string(), {}}));
  std::vector<std::string> paths;
  for (const auto& f : tree.files) paths.push_back(f.path);
  // Folders named exactly node_modules are skipped at any depth, while the spelling Node_Modules
  // is walked. Paths are relative to the asked folder and in byte order, so the capital N comes
  // before "a".
  EXPECT_EQ(paths, (std::vector<std::string>{"Node_Modules/walk.js", "a/keep.txt"}));
  EXPECT_FALSE(tree.truncated);
  fs::path deep = temp_.path() / "deep";
  // Fourteen nested folders with a file at the bottom go past the depth the walk covers; the reply
  // is still a tree, marked as truncated.
  for (int i = 0; i < 14; ++i) deep /= "d";
  write(deep / "f", "");
  EXPECT_TRUE(as<sm::FsTreeResult>(fs_tree(services_, {(temp_.path() / "deep").string(), {}})).truncated);
}

}  // namespace
}  // namespace wendro::daemon::files::testing
