// Log pages: which records a page keeps (time window, earlier pages, unreadable records), and
// pages read from real git with and without a time window, which git does not count for us.

#include <gtest/gtest.h>

#include "daemon/git/history/history.hpp"
#include "protocol/server_message/files/git.hpp"
#include "tests/daemon/git/git_fixture.hpp"

namespace wendro::daemon::git::testing {
namespace {

namespace sm = server_message;
namespace cm = client_message;

// Drives the paging rules twice: first by hand, feeding records to push_log_record and letting
// finish_log_page cut the page, then through the served log request on a real repository. The
// LogPage value carries limit, skip and window as well as what has been collected, so every push
// depends on the pushes before it. In the second half the fixture makes dated commits, and its
// page helper reduces a reply to subjects and the has_more flag.
std::string record(char hash, std::int64_t time, std::string subject) {
  // Fields are joined by the byte 0x1f; the second and sixth stay empty. The literals are split
  // after each \x1f because a following A or a would be read as another hex digit of the escape.
  return std::string(40, hash) + "\x1f\x1f" + "A\x1f" + "a@x\x1f" + std::to_string(time) + "\x1f\x1f" + subject;
}

TEST(LogPage, WindowSkipAndUnreadableRecords) {
  LogPage page;
  page.limit = 2;
  page.skip = 1;
  page.since = 100;
  page.until = 200;
  push_log_record(page, record('a', 300, "too new"));
  push_log_record(page, "not a record");
  push_log_record(page, record('b', 200, "skipped: earlier page"));
  // The newline in front must not make the record unreadable.
  push_log_record(page, "\n" + record('c', 150, "kept"));
  push_log_record(page, record('d', 99, "too old"));
  push_log_record(page, record('e', 100, "kept too"));
  // Both window ends are inclusive, so b (200), c (150) and e (100) match. b counts although the
  // skip of 1 keeps it off the page.
  EXPECT_EQ(page.matched, 3u);
  push_log_record(page, record('f', 120, "one more"));
  auto [commits, more] = finish_log_page(page);
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].subject, "kept");
  EXPECT_EQ(commits[1].subject, "kept too");
  EXPECT_TRUE(more);

  // The call above left the page's own list as it was: c, e and f, one more than the limit.
  // Without f exactly two remain, a full page with nothing after it.
  page.commits.pop_back();
  auto exact = finish_log_page(page);
  EXPECT_EQ(exact.first.size(), 2u);
  EXPECT_FALSE(exact.second);
}

class LogPages : public GitFixture {
 protected:
  // Five commits, one a day apart by author time, subjects c1 (oldest) to c5.
  void SetUp() override {
    GitFixture::SetUp();
    git({"init", "-q", "-b", "main"});
    git({"config", "user.email", "t@example.invalid"});
    git({"config", "user.name", "T"});
    for (int i = 1; i <= 5; ++i) {
      write("f.txt", std::to_string(i));
      git({"add", "f.txt"});
      const std::string when = "@" + std::to_string(1'700'000'000 + i * 86'400) + " +0000";
      // --date sets the author time only, so the window below has to be judged by that time.
      std::vector<std::string> commit = {"-c", "user.name=T", "commit", "-q", "-m", "c" + std::to_string(i),
                                         "--date=" + when};
      git(commit);
    }
  }
  std::pair<std::vector<std::string>, bool> page(std::uint32_t limit, std::uint32_t skip,
                                                 std::optional<std::int64_t> since = {},
                                                 std::optional<std::int64_t> until = {}) {
    cm::GitLog request;
    request.request_id = "r";
    request.project_id = project_;
    request.limit = limit;
    request.skip = skip;
    request.filter.since = since;
    request.filter.until = until;
    auto reply = serve([&] { return serve_git_log(services_, request); });
    const auto* result = reply.get<sm::GitLogResult>();
    // ASSERT cannot be used in a function that returns a value, hence the check of result again
    // below.
    EXPECT_TRUE(result) << to_json(reply);
    std::vector<std::string> subjects;
    if (result)
      for (const auto& c : result->commits) subjects.push_back(c.subject);
    return {subjects, result && result->has_more};
  }
};

TEST_F(LogPages, PagesWithAndWithoutATimeWindow) {
  using Subjects = std::vector<std::string>;
  EXPECT_EQ(page(2, 0), std::pair(Subjects{"c5", "c4"}, true));
  EXPECT_EQ(page(2, 4), std::pair(Subjects{"c1"}, false));
  EXPECT_EQ(page(0, 0), std::pair(Subjects{"c5"}, true));  // a limit of 0 shows one
  // until = c4's day: c5 is outside and counts for no page.
  const std::int64_t c4 = 1'700'000'000 + 4 * 86'400;
  EXPECT_EQ(page(2, 0, std::nullopt, c4), std::pair(Subjects{"c4", "c3"}, true));
  EXPECT_EQ(page(2, 2, std::nullopt, c4), std::pair(Subjects{"c2", "c1"}, false));
  // since is c3's time and until is c4's, so two commits match; skipping c4 leaves c3 as the last
  // one.
  EXPECT_EQ(page(1, 1, c4 - 86'400, c4), std::pair(Subjects{"c3"}, false));
}

}  // namespace
}  // namespace wendro::daemon::git::testing
