/*
 * Pins how git history, references, changes and worktrees are read from JSON and written back. The
 * tables go through expect_forms, where a lone text must survive the round trip and a second one
 * names the written form or the refusal. The rows separate three cases that are easy to mix up: a
 * missing member, a null member and an empty list. One test looks at the debug text instead.
 */
#include <gtest/gtest.h>

#include "protocol/git/git_change.hpp"
#include "protocol/git/git_log.hpp"
#include "protocol/git/git_refs.hpp"
#include "protocol/git/worktree_info.hpp"
#include "tests/protocol/written_forms.hpp"

namespace wendro {
namespace {

using recordtest::expect_forms;

TEST(GitHistory, FilterLeavesOutWhatIsNotSet) {
  // Anything unset or empty disappears on writing, so an empty filter is {}. Null is fine for text
  // but refused for refs, although refs may be missing. In array form all six positions may be
  // left off, while a seventh is an error.
  expect_forms<GitLogFilter>({
      {R"({})"},
      {R"({"text":null,"refs":[]})", R"({})"},
      {R"({"since":5})"},
      {R"({"text":"fix","author":"ann","since":-1,"until":9,"refs":["main"],"paths":["src/a"]})"},
      {R"({"refs":null})", "refused: invalid type: null, expected a sequence"},
      {R"({"since":1.5})", "refused: invalid type: floating point `1.5`, expected i64"},
      {R"(["t","a",1,2,[],[]])", R"({"text":"t","author":"a","since":1,"until":2})"},
      {R"([])", R"({})"},
      {R"([null,null,null,null,[],[],1])", "refused: invalid length 7, expected 6 elements in sequence"},
  });
}

TEST(GitHistory, CommitsAndDetails) {
  // The length in a refusal is the position of the first required field that is absent, not the
  // size of the array. For ["ab12"], parents at position 1 defaults to an empty list, author_name
  // at position 2 has no default, hence "invalid length 2". The time 9223372036854775808 is 2^63,
  // one above the i64 maximum.
  expect_forms<GitLogCommit>({
      {R"({"hash":"ab12","parents":["cd34"],"author_name":"A","author_email":"a@x","author_time":-1,)"
       R"("subject":"s","refs":[{"name":"main","kind":"local"},{"name":"HEAD","kind":"head"}]})"},
      {R"({"hash":"ab12","author_name":"A","author_email":"a@x","author_time":0,"subject":"s"})",
       R"({"hash":"ab12","parents":[],"author_name":"A","author_email":"a@x","author_time":0,"subject":"s","refs":[]})"},
      {R"(["ab12"])", "refused: invalid length 2, expected struct GitLogCommit with 7 elements"},
      {R"({"hash":"h","author_name":"A","author_email":"e","author_time":9223372036854775808,"subject":"s"})",
       "refused: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"hash":"h","author_name":"A","author_email":"e","author_time":1,"subject":"s",)"
       R"("refs":[{"name":"x","kind":"branch"}]})",
       "refused: unknown variant `branch`, expected one of `head`, `local`, `remote`, `tag`"},
  });
  // Parents and files may be missing, yet committer_time may not; the second row leaves out all
  // three and the error names the time. Line breaks in the message must survive the round trip.
  expect_forms<GitCommitDetails>({
      {R"({"hash":"h","parents":[],"author_name":"A","author_email":"a","author_time":1,"committer_name":"C",)"
       R"("committer_email":"c","committer_time":2,"message":"m\n\nbody",)"
       R"("files":[{"path":"b","status":"R","old_path":"a"},{"path":"c","status":"M"}]})"},
      {R"({"hash":"h","author_name":"A","author_email":"a","author_time":1,"committer_name":"C",)"
       R"("committer_email":"c","message":"m"})",
       "refused: missing field `committer_time`"},
  });
  // A trailing optional field may be dropped from the array form: two values are enough, one is
  // not, because status is required.
  expect_forms<GitChange>({
      {R"({"path":"a","status":"M"})"},
      {R"({"path":"a","status":"M","old_path":null})", R"({"path":"a","status":"M"})"},
      {R"(["a","A"])", R"({"path":"a","status":"A"})"},
      {R"(["a"])", "refused: invalid length 1, expected struct GitChange with 3 elements"},
  });
}

TEST(GitRefs, SnapshotAndReferences) {
  // Outside a repository the two lists are still written, empty, while head, head_hash and
  // in_progress are left out. Null clears an optional member but is refused for is_repo.
  expect_forms<GitRefsSnapshot>({
      {R"({"is_repo":false})", R"({"is_repo":false,"refs":[],"remotes":[]})"},
      {R"({"is_repo":true,"head":"main","head_hash":"ab","refs":[{"name":"main","kind":"local","hash":"ab",)"
       R"("upstream":"origin/main","ahead":1,"behind":2}],"remotes":[{"name":"origin","url":"u"}],)"
       R"("in_progress":"cherry_pick"})"},
      {R"({"is_repo":true,"in_progress":null,"head":null})", R"({"is_repo":true,"refs":[],"remotes":[]})"},
      {R"({"is_repo":null})", "refused: invalid type: null, expected a boolean"},
      {R"([])", "refused: invalid length 0, expected struct GitRefsSnapshot with 6 elements"},
      {R"({"is_repo":true,"in_progress":"bisect"})",
       "refused: unknown variant `bisect`, expected one of `merge`, `rebase`, `cherry_pick`, `revert`"},
  });
  // An enumeration may also come as an object with one key and a null value, so {"tag":null} reads
  // as "tag"; a second key is refused. The counts ahead and behind default to 0 and are written
  // even then. They are u32, so 4294967296, which is 2^32, is the first value too large.
  expect_forms<GitRef>({
      {R"({"name":"v1","kind":{"tag":null},"hash":"ab"})", R"({"name":"v1","kind":"tag","hash":"ab","ahead":0,"behind":0})"},
      {R"({"name":"v1","kind":{"tag":null,"x":1},"hash":"ab"})",
       "refused: invalid value: map, expected map with a single key"},
      {R"({"name":"m","kind":"HEAD","hash":"ab"})",
       "refused: unknown variant `HEAD`, expected one of `head`, `local`, `remote`, `tag`"},
      {R"({"name":"m","kind":"local","hash":"ab","ahead":-1})", "refused: invalid value: integer `-1`, expected u32"},
      {R"({"name":"m","kind":"local","hash":"ab","behind":4294967296})",
       "refused: invalid value: integer `4294967296`, expected u32"},
      {R"(["m","local"])", "refused: invalid length 2, expected struct GitRef with 6 elements"},
  });
  expect_forms<GitRemote>({{R"({"name":"origin","url":"git@h:r"})"}, {R"({"name":"o"})", "refused: missing field `url`"}});
}

TEST(GitRefs, DebugFormShowsEveryFieldUnderItsKey) {
  auto r = rec::read<GitRef>(*json::parse(R"({"name":"main","kind":"local","hash":"ab"})"));
  ASSERT_TRUE(r);
  // The debug text differs from the JSON: the kind appears by its variant name Local, and the
  // unset upstream is shown as None instead of being left out.
  EXPECT_EQ(rec::debug(*r),
            R"(GitRef { name: "main", kind: Local, hash: "ab", upstream: None, ahead: 0, behind: 0 })");
}

TEST(GitEnumerations, WireNames) {
  // Names must match exactly; the hyphen of the git command is refused in favour of the
  // underscore. The error lists the names in a fixed order, so adding or moving an action changes
  // this text.
  expect_forms<GitAction>({
      {R"("cherry_pick")"},
      {R"("abort")"},
      {R"("cherry-pick")",
       "refused: unknown variant `cherry-pick`, expected one of `commit`, `push`, `pull`, `stage`, `unstage`, "
       "`checkout`, `branch`, `tag`, `cherry_pick`, `revert`, `reset`, `merge`, `rebase`, `fetch`, `reword`, `abort`"},
  });
}

TEST(Worktrees, TeamIsWrittenAsNullAndTimesInUtc) {
  // Ends in a comma so that the rows can append the remaining members. Written output puts team_id
  // between dirty and created_at, which is why the shared part stops here.
  constexpr const char* kBase = R"("path":"/w/fix-1","project_id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
                                R"("branch":"wt/fix-1","base_sha":"ab","head_sha":"cd","dirty":false,)";
  // An offset is converted to UTC on writing: 03:04:05+02:00 becomes 01:04:05Z. The last row
  // spells its members out because kBase already contains dirty.
  expect_forms<WorktreeInfo>({
      {std::string("{") + kBase + R"("created_at":"2024-01-02T03:04:05+02:00"})",
       std::string("{") + kBase + R"("team_id":null,"created_at":"2024-01-02T01:04:05Z"})"},
      {std::string("{") + kBase + R"("team_id":"123e4567-e89b-12d3-a456-426614174000","created_at":"2024-01-02T01:04:05Z"})"},
      {std::string("{") + kBase + R"("created_at":5})", "refused: invalid type: integer `5`..."},
      {R"({"path":"p","project_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","branch":"b","base_sha":"a",)"
       R"("head_sha":"c","created_at":"2024-01-02T01:04:05Z"})",
       "refused: missing field `dirty`"},
  });
}

}  // namespace
}  // namespace wendro
