// The small process helpers: a project's account on this node, cache freshness, durations, home
// folders, piped commands and removing a file confined to a managed root.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/session_process/launch_routines.hpp"
#include "daemon/session_process/process_utils.hpp"
#include "daemon/session/identity/project_run_as.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::session_process {
namespace {

using session::ProjectLookup;
using session::resolve_session_run_as_user;

// The rows settle which account a session runs under when the request and the project disagree.
// The project's entry beats the account the request asked for, and "requested" comes back only
// when no entry of the project applies.
TEST(ProjectRunAs, TheProjectsEntryForThisNodeWinsThenItsStarEntryThenTheFallback) {
  const auto node = std::string("6f1c3a52-0000-4000-8000-000000000001");
  const auto here = *Uuid::parse("00000000-0000-4000-8000-00000000000a");
  const auto star_only = *Uuid::parse("00000000-0000-4000-8000-00000000000b");
  const auto empty_map = *Uuid::parse("00000000-0000-4000-8000-00000000000c");
  const auto other_node = *Uuid::parse("00000000-0000-4000-8000-00000000000d");
  const auto unknown = *Uuid::parse("00000000-0000-4000-8000-00000000000e");
  std::map<Uuid, db::ProjectRow> projects;
  projects[here].run_as_users = {{node, "builder"}, {"*", "everyone"}};
  projects[star_only].run_as_users = {{"*", "everyone"}};
  // A known project with no entries, unlike `unknown`, which the lookup cannot find at all. The
  // two reach the fallback by different paths.
  projects[empty_map] = {};
  projects[other_node].run_as_users = {{"6f1c3a52-0000-4000-8000-0000000000ff", "elsewhere"}};
  // Captures `projects` by reference, so the map has to outlive the lookup. An absent project is
  // reported as no row, not as an empty one.
  ProjectLookup lookup = [&](const Uuid& id) -> std::optional<db::ProjectRow> {
    auto it = projects.find(id);
    if (it == projects.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    const char* name;
    std::optional<std::string> fallback, node_key;
    std::optional<Uuid> project;
    std::optional<std::string> expected;
  };
  // In the third row `here` does hold an entry for `node`, but with no node key nothing can match
  // it, so "everyone" is chosen over "builder". The empty-map row has no fallback either, so the
  // result itself is absent.
  const Case cases[] = {
      {"no project", "default", node, std::nullopt, "default"},
      {"this node's entry over the request", "requested", node, here, "builder"},
      {"outside a cluster only the star entry", "requested", std::nullopt, here, "everyone"},
      {"the star entry on every node", std::nullopt, node, star_only, "everyone"},
      {"an empty map", std::nullopt, node, empty_map, std::nullopt},
      {"another node's entry only", "requested", node, other_node, "requested"},
      {"an unknown project", "requested", node, unknown, "requested"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_session_run_as_user(c.fallback, c.node_key, lookup, c.project), c.expected) << c.name;
  // With a lookup, `here` would give "builder"; a null one must leave the project out of the
  // decision and not be called.
  EXPECT_EQ(resolve_session_run_as_user("requested", node, nullptr, here), "requested") << "no project table";
}

TEST(ProcessUtils, CacheEntriesAgeOnlyInStateZero) {
  const auto now = Timestamp::from_unix_ms(10'000'000);
  struct Case {
    CacheEntry entry;
    bool fresh;
  };
  // The age limit is 900,000 ms and exclusive: 899,000 is fresh, 900,000 is not. A time 5,000 ms
  // ahead of `now` still counts as fresh. States 1 and 2 stay fresh at an age of 10,000,000 ms,
  // while state 3 is stale even at age zero.
  const Case cases[] = {
      {{0, Timestamp::from_unix_ms(10'000'000 - 899'000)}, true},
      {{0, Timestamp::from_unix_ms(10'000'000 - 900'000)}, false},
      {{0, Timestamp::from_unix_ms(10'000'000 + 5'000)}, true},
      {{1, Timestamp::from_unix_ms(0)}, true},
      {{2, Timestamp::from_unix_ms(0)}, true},
      {{3, now}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cache_entry_fresh(c.entry, now), c.fresh) << int(c.entry.state) << " " << c.entry.at.unix_ms();
  EXPECT_EQ(millis_to_duration(1500), std::chrono::seconds(1) + std::chrono::milliseconds(500));
}

TEST(ProcessUtils, PipedCommandsRunAndReportTheirEnd) {
  // An empty name is not the same as no name: the first is an account that cannot be found, the
  // second still yields a home folder.
  EXPECT_EQ(user_home_dir(std::string()), std::nullopt);
  EXPECT_EQ(user_home_dir(std::string("no-such-account-here")), std::nullopt);
  EXPECT_TRUE(user_home_dir(std::nullopt).has_value());

  // One script exercises all three results: it needs a line on its input, prints that line back,
  // and ends with a code that cannot be mistaken for success.
  auto options = hidden_command(std::nullopt, "/bin/sh", {"-c", "read x; echo got $x; exit 3"}, "/");
  ASSERT_TRUE(options);
  auto child = platform::spawn(*options);
  ASSERT_TRUE(child) << child.error().to_string();
  ASSERT_EQ(::write(child->in().get(), "it\n", 3), 3);
  child->in().reset();
  std::string out;
  char buf[64];
  // Reads until the shell's end closes the pipe, so the output is complete before it is compared
  // and the child cannot block on a full pipe while the test waits for its end.
  for (ssize_t n; (n = ::read(child->out().get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(out, "got it\n");
  // The pair holds whether an exit code is known, then the code.
  EXPECT_EQ(wait_child_end(*child), std::pair(true, 3));

  // The unknown account is refused while the options are built, before anything is spawned.
  auto refused = hidden_command(std::string("no-such-account-here"), "/bin/true", {}, "/");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("no-such-account-here"), std::string::npos) << refused.error().to_string();

  // The inner block moves the promise into a local that dies at the brace, which breaks the future
  // without a value. Waiting on it must give (false, 0) instead of letting the broken-promise
  // exception out. Without the move the promise would live on and the future would never become
  // ready.
  std::promise<std::optional<std::int32_t>> gone;
  auto never = gone.get_future();
  { auto drop = std::move(gone); }
  EXPECT_EQ(wait_child_end(never), std::pair(false, 0));
}

TEST(LaunchRoutines, RemovingAScopedFileNeverLeavesTheRoot) {
  platform::testing::TempDir temp;
  const auto root = temp.path() / "root";
  std::filesystem::create_directories(root / "sub");
  std::ofstream(root / "sub" / "a.txt") << "a";
  std::ofstream(temp.path() / "outside.txt") << "o";
  // This link leads from inside the root back to its parent, so "up/outside.txt" contains no ".."
  // and still names the file outside. Checking the text of the path alone would let it through.
  std::filesystem::create_symlink(temp.path(), root / "up");

  EXPECT_TRUE(remove_scoped_file(root, "sub/a.txt"));
  EXPECT_FALSE(std::filesystem::exists(root / "sub" / "a.txt"));
  // A file that is already missing counts as removed, so the call can be repeated. A missing root,
  // tested last, is an error instead.
  EXPECT_TRUE(remove_scoped_file(root, "sub/a.txt")) << "already gone";
  for (const char* escape : {"../outside.txt", "up/outside.txt"}) {
    auto r = remove_scoped_file(root, escape);
    ASSERT_FALSE(r) << escape;
    EXPECT_TRUE(r.error().to_string().starts_with(std::string("remove ") + escape + ": ")) << r.error().to_string();
  }
  // An error alone does not prove the file was left in place, so it is looked for after both
  // attempts.
  EXPECT_TRUE(std::filesystem::exists(temp.path() / "outside.txt"));
  EXPECT_FALSE(remove_scoped_file(temp.path() / "missing", "x"));
}

}  // namespace
}  // namespace wendro::daemon::session_process
