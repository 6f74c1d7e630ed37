/*
 * Checks how a program name is turned into the path of an executable file: through a PATH-style
 * list, explicit candidates, the folders around a running executable, or a configured value. Each
 * test builds a small tree of files in its own temporary folder and compares the path returned
 * with the one expected. PATH and the working folder belong to the whole process, so the tests
 * that change them put them back for those that follow.
 */
#include "util/platform/programs/lookup.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace wendro::platform {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempDir;

// The mode is set by chmod once the temporary stream has closed the file, because a stream creates
// files without execute bits and subject to the umask.
void make_file(const fs::path& p, mode_t mode) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
  ::chmod(p.c_str(), mode);
}

// Sets PATH for one test and restores it.
struct PathGuard {
  // The old value is copied before setenv runs, since the pointer from getenv may not survive the
  // change. An unset PATH is remembered as empty text.
  explicit PathGuard(const std::string& value) : old(::getenv("PATH") ? ::getenv("PATH") : "") {
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathGuard() { ::setenv("PATH", old.c_str(), 1); }
  std::string old;
};

TEST(ProgramLookup, PathListSkipsRelativeEntriesNonExecutablesAndFolders) {
  TempDir tmp;
  make_file(tmp / "noexec/tool", 0644);
  fs::create_directories(tmp / "dir/tool");
  make_file(tmp / "good/tool", 0755);
  fs::create_directories(tmp / "linked");
  fs::create_symlink(tmp / "good/tool", tmp / "linked/tool");
  // A relative entry holding a matching program must never win: it depends on the working folder.
  fs::path cwd = fs::current_path();
  // From here the relative entry "good" really does lead to an executable tool, so skipping it is
  // a choice and not a failed search.
  fs::current_path(tmp.path());
  // With a temporary folder /t this gives "::good:/t/noexec:/t/dir:/t/good:/t/linked". The file
  // without execute bits and the folder named tool are passed over, so /t/good/tool is the first
  // match.
  std::string list = fmt::format("::good:{0}/noexec:{0}/dir:{0}/good:{0}/linked", tmp.path().string());
  EXPECT_EQ(find_in_path_list("tool", list), tmp / "good/tool");
  // A link to an executable counts, and the result is the link's own path, not its target.
  EXPECT_EQ(find_in_path_list("tool", fmt::format("{}/linked", tmp.path().string())), tmp / "linked/tool");
  EXPECT_FALSE(find_in_path_list("tool", "good:noexec"));
  for (const char* bad : {"", ".", "..", "good/tool", "../tool"}) EXPECT_FALSE(find_in_path_list(bad, list)) << bad;
  // The checks above are EXPECTs, which carry on after a failure, so the working folder is
  // restored even then.
  fs::current_path(cwd);
}

TEST(ProgramLookup, PrivilegedLookupIgnoresTheCallersPath) {
  TempDir tmp;
  make_file(tmp / "sh", 0755);
  // Declared after the temporary folder, so PATH is restored before that folder is removed.
  PathGuard path(tmp.path().string());
  auto found = find_on_path("sh");
  if (running_privileged()) {
    ASSERT_TRUE(found);
    EXPECT_NE(*found, tmp / "sh");
    EXPECT_EQ(search_path(), kSystemPath);
  } else {
    EXPECT_EQ(found, tmp / "sh");
  }
}

TEST(ProgramLookup, CandidatesComeFirstInOrder) {
  TempDir tmp;
  make_file(tmp / "a/x", 0644);  // not executable: skipped
  make_file(tmp / "b/x", 0755);
  make_file(tmp / "c/x", 0755);
  std::vector<fs::path> candidates = {tmp / "missing/x", tmp / "a/x", tmp / "b/x", tmp / "c/x"};
  // The candidate b/x wins although its file name is not "sh": candidates are tried as full paths,
  // before the name is looked up.
  EXPECT_EQ(find_on_path("sh", candidates), tmp / "b/x");
  EXPECT_FALSE(find_on_path("wendro-no-such-program-here"));
  EXPECT_EQ(find_on_path((tmp / "c/x").string()), tmp / "c/x");
}

TEST(ProgramLookup, OwnProgramsComeFromTheGivenFolders) {
  TempDir tmp;
  make_file(tmp / "second/wendro", 0755);
  make_file(tmp / "third/wendro", 0755);
  std::vector<fs::path> folders = {tmp / "first", tmp / "second", tmp / "third"};
  EXPECT_EQ(find_own_program("wendro", folders), tmp / "second/wendro");
  auto exe = self_exe();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), "test_util_platform");
  EXPECT_TRUE(is_executable_file(*exe));
  // This test program is found next to itself.
  EXPECT_EQ(find_own_program("test_util_platform"), *exe);
}

// Where each program is looked for beside an executable: in a build tree also in the folder that
// builds it, never in a folder that merely shares the name.
TEST(ProgramLookup, OwnProgramFoldersFollowTheBuildTreeAndTheInstallLayout) {
  TempDir tmp;
  make_file(tmp / "build/CMakeCache.txt", 0644);
  fs::create_directories(tmp / "plain/daemon");
  std::vector<fs::path> installed(std::begin(kInstallFolders), std::end(kInstallFolders));
  // Takes the list by value, so each row gets its own copy with the install folders appended last.
  auto with_install = [&](std::vector<fs::path> first) {
    first.insert(first.end(), installed.begin(), installed.end());
    return first;
  };
  struct Case {
    fs::path exe;
    std::string_view name;
    std::vector<fs::path> folders;
  };
  const Case cases[] = {
      {tmp / "build/daemon/wendrod", "wendro", with_install({tmp / "build/daemon", tmp / "build/client"})},
      {tmp / "build/daemon/wendrod", "wendro-runas", with_install({tmp / "build/daemon", tmp / "build/runas"})},
      {tmp / "build/client/wendro", "wendrod", with_install({tmp / "build/client", tmp / "build/daemon"})},
      {tmp / "build/daemon/wendrod", "wendro-pty-hold", with_install({tmp / "build/daemon"})},
      {tmp / "build/daemon/wendrod", "other", with_install({tmp / "build/daemon"})},
      {tmp / "build/tests/test_x", "wendro-runas", with_install({tmp / "build/tests", tmp / "build/runas"})},
      // No CMakeCache.txt above the folder: an installed layout, only its own folder.
      {tmp / "plain/daemon/wendrod", "wendro", with_install({tmp / "plain/daemon"})},
      {"/opt/wendro/bin/wendrod", "wendro", with_install({"/opt/wendro/bin"})},
  };
  // The order of the folders is compared too, as it decides which copy of a program wins.
  for (const auto& c : cases) EXPECT_EQ(own_program_folders(c.exe, c.name), c.folders) << c.exe << " " << c.name;
}

TEST(ProgramLookup, ConfiguredProgramsAreAbsoluteOrBareNames) {
  TempDir tmp;
  make_file(tmp / "tool", 0755);
  make_file(tmp / "plain", 0644);
  EXPECT_EQ(*resolve_program((tmp / "tool").string()), tmp / "tool");
  EXPECT_TRUE(resolve_program("sh"));
  struct Case {
    std::string configured;
    const char* error;
  };
  for (const auto& c : {Case{"", "no program configured"}, Case{"bin/tool", "must be an absolute path or a bare name"},
                        Case{(tmp / "plain").string(), "is not an executable file"},
                        Case{"wendro-no-such-program-here", "not found"}}) {
    auto r = resolve_program(c.configured);
    ASSERT_FALSE(r) << c.configured;
    EXPECT_THAT(r.error().to_string(), HasSubstr(c.error));
  }
}

}  // namespace
}  // namespace wendro::platform
