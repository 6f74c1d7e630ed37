// Download archives checked by the real readers: `unzip -t` (CRCs), `unzip -Zv` (methods, DOS
// times, folder modes) and `bsdtar -tvf` (names); read back in 1 MiB windows byte for byte; the
// expiry clock and the sweep with injected times; the free-space refusal; the requests' errors.

#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <sstream>

#include <gtest/gtest.h>

#include "daemon/files/archive_requests.hpp"
#include "daemon/files/archives.hpp"
#include "daemon/files/project_paths.hpp"
#include "protocol/server_message/files/node_fs.hpp"
#include "tests/daemon/files/files_fixture.hpp"

namespace wendro::daemon::files::testing {
namespace {

namespace sm = server_message;
namespace cm = client_message;
using namespace std::chrono_literals;

// Archives are built from small trees in a temporary folder, either directly or through the
// request functions, and are then found on disk by their id as <id>.zip. Outside programs, started
// through a shell with their error output merged into the text, judge the zip, while the chunk
// reader returns it window by window for comparison with the file. An archive's modification time
// is its expiry clock: the sweep compares it with the time passed in, and the read that reaches
// the end moves it back. Times are therefore set or injected instead of waited for.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The shell prints the path of a program it finds, so a slash in the output means it is installed.
bool have(const char* program) { return run(std::string("command -v ") + program).find('/') != std::string::npos; }

// Sets the access and modification times to a whole second, on a link itself and not on its
// target. A failed ASSERT leaves only this helper; the calling test runs on.
void set_mtime(const fs::path& p, time_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The fraction of the second is kept, so the caller has to allow for rounding when it compares.
std::chrono::system_clock::time_point mtime_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                               std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

class Archives : public FilesFixture {
 protected:
  // Where the request functions leave their archives, for tests that never call archive_dir
  // themselves.
  fs::path archives() { return temp_.path() / "data" / "archives"; }
  // A fixture tree: a stored photo, deflated notes, two a.txt, an empty folder, a link inside.
  std::vector<ArchiveSelection> tree() {
    // Five thousand equal bytes would compress very well, so finding this entry stored shows that
    // the choice follows the extension and not the content.
    write(temp_.path() / "sel/photo.JPG", std::string(5000, 'p'));
    write(temp_.path() / "sel/notes.txt", std::string(20000, 'n'));
    write(temp_.path() / "sel/Makefile", "all:\n");
    // With no file inside to imply it, this folder appears in the archive only if it gets an entry
    // of its own.
    fs::create_directories(temp_.path() / "sel/empty");
    write(temp_.path() / "sel/inner/deep.txt", "deep");
    // Neither the link nor the pipe is a regular file, and both must stay out. Opening a pipe for
    // reading can also block for as long as nobody writes to it.
    fs::create_symlink("/etc/passwd", temp_.path() / "sel/inner/link");
    ::mkfifo((temp_.path() / "sel/inner/pipe").c_str(), 0600);
    // Both files would land at the top level as a.txt; the second one has to become "a (2).txt".
    write(temp_.path() / "one/a.txt", "first");
    write(temp_.path() / "two/a.txt", "second");
    // Months count from zero, so 2 is March, and tm_isdst of -1 lets mktime work out daylight
    // saving. The time is local, as zip times are, and the seconds are even because the format
    // counts in steps of two.
    struct tm known {};
    known.tm_year = 2024 - 1900, known.tm_mon = 2, known.tm_mday = 5, known.tm_hour = 14, known.tm_min = 30, known.tm_sec = 20;
    known.tm_isdst = -1;
    // Times are set after the writing, because a write would renew them.
    set_mtime(temp_.path() / "sel/notes.txt", ::mktime(&known));
    set_mtime(temp_.path() / "sel/Makefile", 86400);  // 1970
    set_mtime(temp_.path() / "sel/inner/deep.txt", 7'258'118'400);  // 2200: past the zip dates
    return {{.path = temp_.path() / "sel"}, {.path = temp_.path() / "one/a.txt"}, {.path = temp_.path() / "two/a.txt"}};
  }
};

TEST_F(Archives, TheRealReadersAgree) {
  if (!have("unzip") || !have("bsdtar")) GTEST_SKIP() << "unzip or bsdtar is not installed";
  auto dir = archive_dir(temp_.path() / "data");
  ASSERT_TRUE(dir) << dir.error();
  auto built = build_download_archive(*dir, tree());
  ASSERT_TRUE(built) << built.error();
  // The six are photo.JPG, notes.txt, Makefile, deep.txt and the two a.txt; folders, the link and
  // the pipe are not counted.
  EXPECT_EQ(built->file_count, 6u);
  const fs::path zip = *dir / (built->id.to_string() + ".zip");
  EXPECT_EQ(built->size, fs::file_size(zip));

  const std::string test = run("unzip -t " + zip.string());
  EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;

  const std::string list = run("bsdtar -tvf " + zip.string());
  for (auto name : {"sel/", "sel/photo.JPG", "sel/notes.txt", "sel/empty/", "sel/inner/deep.txt", "a.txt", "a (2).txt"}) {
    EXPECT_NE(list.find(name), std::string::npos) << name << "\n" << list;
  }
  EXPECT_EQ(list.find("sel/inner/link"), std::string::npos) << list;
  EXPECT_EQ(list.find("sel/inner/pipe"), std::string::npos) << list;

  const std::string verbose = run("unzip -Zv " + zip.string());
  // Cuts out one entry's details, from its name to the heading of the next entry, or to the end of
  // the text for the last one. The line break after the name keeps "sel/" from matching the start
  // of a longer path. An unknown name gives an empty text, which makes the searches below fail.
  auto section = [&](std::string_view name) {
    auto at = verbose.find(std::string(name) + "\n");
    if (at == std::string::npos) return std::string();
    auto end = verbose.find("Central directory entry #", at);
    return verbose.substr(at, end == std::string::npos ? std::string::npos : end - at);
  };
  EXPECT_NE(section("sel/photo.JPG").find("compression method:                             none (stored)"), std::string::npos)
      << section("sel/photo.JPG");
  EXPECT_NE(section("sel/notes.txt").find("deflated"), std::string::npos) << section("sel/notes.txt");
  // The Makefile has no extension and holds five bytes: it is deflated because of its name,
  // whatever its size.
  EXPECT_NE(section("sel/Makefile").find("deflated"), std::string::npos);
  EXPECT_NE(section("sel/notes.txt").find("2024 Mar 5 14:30:20"), std::string::npos) << section("sel/notes.txt");
  // Times on either side of the zip range end up at its start: 1970 is too early, and 2200 is not
  // cut to the latest possible date but goes to 1980 as well.
  EXPECT_NE(section("sel/Makefile").find("1980 Jan 1 00:00:00"), std::string::npos) << section("sel/Makefile");
  EXPECT_NE(section("sel/inner/deep.txt").find("1980 Jan 1 00:00:00"), std::string::npos) << section("sel/inner/deep.txt");
  EXPECT_NE(section("sel/empty/").find("Unix file attributes (040755 octal)"), std::string::npos) << section("sel/empty/");

  // Read back in 1 MiB windows: byte for byte the file; the last read moves its clock 45 minutes back.
  std::string whole;
  // One fixed time goes to every read, so the clock set by the last one can be worked out exactly.
  const auto now = std::chrono::system_clock::now();
  for (std::uint64_t offset = 0;;) {
    auto reply = read_archive_chunk(*dir, "r", "standalone", built->id, offset, 1 << 20, now);
    const auto& chunk = as<sm::FsChunk>(reply);
    whole.append(chunk.data.bytes.begin(), chunk.data.bytes.end());
    offset += chunk.data.bytes.size();
    // An empty chunk also ends the loop, since the offset would no longer advance.
    if (chunk.eof || chunk.data.bytes.empty()) break;
  }
  EXPECT_EQ(whole, read(zip));
  // 2700 seconds are 45 minutes. As the sweep removes archives more than 3600 seconds old, a fully
  // read one has about 15 minutes left. The second of tolerance covers rounding of the file time.
  EXPECT_LE(std::chrono::abs(mtime_of(zip) - (now - 2700s)), 1s);
}

TEST_F(Archives, LargerSelectionsReadBackInWindows) {
  // The source is 3145745 bytes, 17 more than three whole windows. Its bytes are calculated, not
  // random, so each run archives the same content.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  write(temp_.path() / "big.bin", big);
  auto dir = archive_dir(temp_.path() / "data");
  auto built = build_download_archive(*dir, {{.path = temp_.path() / "big.bin"}});
  ASSERT_TRUE(built) << built.error();
  std::string whole;
  std::uint64_t offset = 0;
  // The limit of ten reads ends the loop even if the end is never reported.
  for (int reads = 0; reads < 10; ++reads) {
    const auto reply = read_archive_chunk(*dir, "r", "n", built->id, offset, 1 << 20, std::chrono::system_clock::now());
    const auto& chunk = as<sm::FsChunk>(reply);
    whole.append(chunk.data.bytes.begin(), chunk.data.bytes.end());
    offset += chunk.data.bytes.size();
    if (chunk.eof) break;
  }
  EXPECT_EQ(whole, read(*dir / (built->id.to_string() + ".zip")));
  // Only the extraction needs the outside program; the comparison above runs everywhere.
  if (have("unzip")) {
    const std::string out = temp_.path() / "x";
    run("unzip -q -d " + out + " " + (*dir / (built->id.to_string() + ".zip")).string());
    EXPECT_EQ(read(fs::path(out) / "big.bin"), big);
  }
}

TEST_F(Archives, ExpiryAndSweep) {
  auto dir = archive_dir(temp_.path() / "data");
  const auto now = std::chrono::system_clock::now();
  // The files are empty because the sweep judges by name and age, not by content.
  write(*dir / "old.zip", "");
  write(*dir / "edge.zip", "");
  write(*dir / "dead.zip.partial", "");
  write(*dir / "future.zip", "");
  write(*dir / "other.txt", "");
  auto at = [](std::chrono::system_clock::time_point t) {
    return static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  };
  // The current time is cut to a whole second, because set_mtime stores no fraction. Otherwise
  // edge.zip could be 3600.4 seconds old instead of exactly 3600, and would be swept.
  const auto base = std::chrono::system_clock::time_point(std::chrono::seconds(at(now)));
  // An archive goes once it is more than an hour old: 3601 seconds is too old, exactly 3600 is
  // not.
  set_mtime(*dir / "old.zip", at(base - 3601s));
  set_mtime(*dir / "edge.zip", at(base - 3600s));
  set_mtime(*dir / "dead.zip.partial", at(base - 7200s));
  // Its age is minus 600 seconds, which must count as young and not wrap round to a huge value.
  set_mtime(*dir / "future.zip", at(base + 600s));
  // As old as the partial file, but kept, since its name is not that of an archive.
  set_mtime(*dir / "other.txt", at(base - 7200s));
  sweep_download_archives(*dir, base);
  EXPECT_FALSE(fs::exists(*dir / "old.zip"));
  EXPECT_FALSE(fs::exists(*dir / "dead.zip.partial"));
  EXPECT_TRUE(fs::exists(*dir / "edge.zip"));
  EXPECT_TRUE(fs::exists(*dir / "future.zip"));
  EXPECT_TRUE(fs::exists(*dir / "other.txt"));
  EXPECT_EQ(as<sm::FsChunkError>(read_archive_chunk(*dir, "r", "n", Uuid::v4(), 0, 10, now)).message,
            "archive not found or expired");
}

TEST_F(Archives, FreeSpaceIsCheckedWithWhatOtherBuildsHold) {
  constexpr std::uint64_t GiB = 1073741824;
  // Of 10 GiB free, 2 are held, which leaves 8. A selection of 7.5 would leave 0.5 and is refused,
  // while 7 leaves 1 and passes below, so some room must remain beyond the selection itself.
  // Writing 7.5 as 15 * GiB / 2 keeps the sum in integers.
  EXPECT_EQ(archive_space_refusal(10 * GiB, 2 * GiB, 15 * GiB / 2),
            "not enough free space on the node: the selection is 7.5 GiB and only 10.0 GiB is free, 2.0 GiB of it held "
            "for other archives being built");
  // Here too only 0.5 GiB would remain. With nothing held, the message drops its last clause.
  EXPECT_EQ(archive_space_refusal(2 * GiB, 0, 3 * GiB / 2),
            "not enough free space on the node: the selection is 1.5 GiB and only 2.0 GiB is free");
  EXPECT_EQ(archive_space_refusal(10 * GiB, 2 * GiB, 7 * GiB), std::nullopt);
  write(temp_.path() / "f", "x");
  auto dir = archive_dir(temp_.path() / "data");
  // The injected free space is half a GiB, so even a file of one byte is refused, whatever the
  // real disk has.
  auto refused = build_download_archive(*dir, {{.path = temp_.path() / "f"}},
                                        {.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(GiB / 2); }});
  ASSERT_FALSE(refused);
  // The first 33 characters are the fixed part of the message, before the sizes.
  EXPECT_EQ(refused.error().substr(0, 33), "not enough free space on the node");
  // A refused build leaves nothing behind in the archive folder.
  EXPECT_TRUE(fs::is_empty(*dir));
}

TEST_F(Archives, RequestsRefuseBadSelections) {
  auto error = [](const ServerMessage& m) { return as<sm::ArchiveError>(m).message; };
  EXPECT_EQ(error(prepare_archive_from_paths(services_, {"r", {}, {}})), "nothing selected to archive");
  // One bad path refuses the whole request, even beside a good one.
  EXPECT_EQ(error(prepare_archive_from_paths(services_, {"r", {"/tmp", "rel"}, {}})), "path must be absolute");
  // Blanks are trimmed first, so this counts as a missing path and not as a relative one.
  EXPECT_EQ(error(prepare_archive_from_paths(services_, {"r", {"  "}, {}})), "path is required");
  const Uuid unknown = Uuid::v4();
  EXPECT_EQ(error(prepare_project_archive(services_, {"r", unknown, {"a"}})), "project " + unknown.to_string() + " not found");
  EXPECT_EQ(error(prepare_project_archive(services_, {"r", project_id_, {"../x"}})), "path escapes project root");
  // The name has no ".." in it, so the refusal depends on finding out where the link leads.
  fs::create_symlink("/etc", project_ / "etc-link");
  fs::create_directories(project_ / "empty");
  EXPECT_EQ(error(prepare_project_archive(services_, {"r", project_id_, {"etc-link"}})), "path escapes project root");
  fs::create_symlink("/etc/passwd", project_ / "only-link");
  write(project_ / "doc.txt", "doc");
  const auto prepared = prepare_project_archive(services_, {"r", project_id_, {"doc.txt", "empty"}});
  const auto& ready = as<sm::ArchiveReady>(prepared);
  // The empty folder is accepted in the selection but does not count as a file.
  EXPECT_EQ(ready.file_count, 1u);
  EXPECT_EQ(ready.node_id, "standalone");
  const auto reply = read_archive_chunk_reply(services_, {"c", ready.archive_id, 0, 1 << 20, {}});
  const auto& chunk = as<sm::FsChunk>(reply);
  // A chunk reports the size of the whole archive, not of its own window, so it must equal the
  // size announced when the archive was prepared.
  EXPECT_EQ(chunk.total_size, ready.total_size);
}

// "." is the whole working folder: one top-level folder named after it, nothing outside it
// (the link to a file outside the project stays out).
TEST_F(Archives, TheWholeProjectIsOneFolderNamedAfterIt) {
  if (!have("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
  write(project_ / "doc.txt", "doc");
  write(project_ / "src/main.c", "int main;");
  fs::create_symlink("/etc/passwd", project_ / "passwd-link");
  const auto prepared = prepare_project_archive(services_, {"r", project_id_, {"."}});
  const auto& ready = as<sm::ArchiveReady>(prepared);
  EXPECT_EQ(ready.file_count, 2u);
  // Without -v, bsdtar prints bare names, one to a line, so whole lines can be compared. A warning
  // from it would show up as an extra line and fail the test.
  const std::string list = run("bsdtar -tf " + (archives() / (ready.archive_id.to_string() + ".zip")).string());
  std::istringstream lines(list);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  // The comparison is exact: it fixes the order, with each folder before its contents, and also
  // shows that the link is absent.
  EXPECT_EQ(names, (std::vector<std::string>{"project/", "project/doc.txt", "project/src/", "project/src/main.c"})) << list;
}

// A folder swapped for a link after the request was checked: the link is not followed, and
// nothing of its outside target (not even its name) reaches the archive or the answer.
TEST_F(Archives, AFolderSwappedForALinkNamesNothingOutside) {
  fs::create_directories(temp_.path() / "outside-secret-name");
  write(temp_.path() / "outside-secret-name/key.txt", "key");
  fs::create_symlink(temp_.path() / "outside-secret-name", project_ / "sub");
  auto root = open_project_root(project_);
  ASSERT_TRUE(root);
  // The selection is made by hand and so skips the request's own check, as if the swap came just
  // after it. It points to root, which has to outlive the build.
  const std::vector<ArchiveSelection> selection = {{.path = project_ / "sub", .root = &*root, .rel = "sub"}};
  // Nothing here calls archive_dir, so the folder has to be created first.
  fs::create_directories(archives());
  auto built = build_download_archive(archives(), selection, {});
  ASSERT_FALSE(built) << "the link is refused when it is opened";
  EXPECT_EQ(built.error().find("outside-secret-name"), std::string::npos) << built.error();
}

TEST(ArchiveEntryOptions, MethodTimeAndMode) {
  // Gives local midnight of a calendar date, converting to the year since 1900 and the month from
  // zero that mktime expects.
  auto local = [](int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;
    return ::mktime(&t);
  };
  const time_t earliest = local(1980, 1, 1);
  // The extension is compared without regard to case and only the last one counts, so
  // backup.tar.GZ is stored because of GZ. A file without a known time gets the earliest date.
  struct Case {
    std::string_view name;
    bool folder;
    std::optional<time_t> mtime;
    bool stored;
    time_t written;
  } cases[] = {
      {"photo.JPG", false, local(2024, 5, 6), true, local(2024, 5, 6)},
      {"backup.tar.GZ", false, local(2000, 1, 1), true, local(2000, 1, 1)},
      {".zip", false, 86400, false, 86400},  // a leading dot is no extension; 1970 goes to libarchive, which writes 1980
      {"Makefile", false, std::nullopt, false, earliest},
      {"notes.txt", false, local(2200, 1, 1), false, earliest},  // past 2107 the format has no date
      {"assets.png", true, local(2010, 3, 4), true, local(2010, 3, 4)},  // folders are always stored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = archive_entry_options(c.name, c.folder, c.mtime, 0644);
    EXPECT_EQ(options.stored, c.stored);
    EXPECT_EQ(options.mtime, c.written);
    // A file keeps the permissions passed in, with the regular file type added: 0644 becomes
    // 0100644. A folder gets 040755 whatever was passed.
    EXPECT_EQ(options.mode, c.folder ? 040755u : 0100644u);
  }
}

}  // namespace
}  // namespace wendro::daemon::files::testing
