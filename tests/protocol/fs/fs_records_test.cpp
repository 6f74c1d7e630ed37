/*
 * Pins the JSON forms of the file system and process records. Rows go to expect_forms: one text
 * must come back unchanged, a second text gives the form written back or, after "refused: ", the
 * error. Records are read from objects or from arrays in field order.
 */
#include <gtest/gtest.h>

#include "protocol/fs/file_change_batch.hpp"
#include "protocol/fs/fs_entry.hpp"
#include "protocol/fs/process_info.hpp"
#include "protocol/fs/text_search.hpp"
#include "tests/protocol/written_forms.hpp"

namespace wendro {
namespace {

using recordtest::expect_forms;

TEST(FsEntries, OptionalPartsAreLeftOut) {
  // Null and false are accepted for the optional members but dropped on writing. The last row
  // holds the largest u64, 2^64-1, which must come back digit for digit.
  expect_forms<FsEntry>({
      {R"({"name":"a","path":"/d/a","kind":"file","size":3})"},
      {R"({"name":"a","path":"/d/a","kind":"symlink","size":0,"modified":-5,"is_symlink_dir":true})"},
      {R"({"name":"a","path":"/d/a","kind":"dir","size":0,"modified":null,"is_symlink_dir":false})",
       R"({"name":"a","path":"/d/a","kind":"dir","size":0})"},
      {R"({"name":"a","path":"/d/a","kind":"file","size":-1})", "refused: invalid value: integer `-1`, expected u64"},
      {R"({"name":"a","path":"/d/a","kind":"file"})", "refused: missing field `size`"},
      {R"({"name":"a","path":"/d/a","kind":"pipe","size":0})",
       "refused: unknown variant `pipe`, expected one of `dir`, `file`, `symlink`"},
      {R"(["a","/d/a","file",18446744073709551615])", R"({"name":"a","path":"/d/a","kind":"file","size":18446744073709551615})"},
  });
  expect_forms<FsTreeFile>({{R"({"path":"/d/a","size":1})"}, {R"({"path":"/d/a"})", "refused: missing field `size`"}});
}

TEST(TextSearch, EveryMemberIsRequired) {
  // An empty list still has to be sent: neither a missing before nor a null matches is taken as
  // empty. The array row has six values for seven fields.
  expect_forms<TextSearchHit>({
      {R"({"path":"a/b.md","line":3,"column":7,"line_text":"x","matches":[{"start":0,"end":1}],"before":["p"],)"
       R"("after":[]})"},
      {R"({"path":"a","line":1,"column":1,"line_text":"","matches":[],"after":[]})", "refused: missing field `before`"},
      {R"({"path":"a","line":1,"column":1,"line_text":"","matches":null,"before":[],"after":[]})",
       "refused: invalid type: null, expected a sequence"},
      {R"(["a",1,1,"",[],[]])", "refused: invalid length 6, expected struct TextSearchHit with 7 elements"},
  });
  // The error text is cut off with dots, so just its beginning is spelt out here.
  expect_forms<TextSearchSpan>({{R"([4,9])", R"({"start":4,"end":9})"}, {R"([4])", "refused: invalid length 1..."}});
}

TEST(FileChanges, BothMembersAreRequired) {
  expect_forms<FileChangeBatch>({
      {R"({"paths":[],"truncated":false})"},
      {R"([["a/b"],true])", R"({"paths":["a/b"],"truncated":true})"},
      {R"({"paths":["a"]})", "refused: missing field `truncated`"},
      {R"({"paths":null,"truncated":false})", "refused: invalid type: null, expected a sequence"},
  });
}

TEST(Processes, TextsAreWrittenAsNull) {
  // Unlike the optional parts of FsEntry, a missing working_dir or cmdline is written as null, so
  // readers find the keys present.
  expect_forms<ProcessInfo>({
      {R"({"pid":7})", R"({"pid":7,"working_dir":null,"cmdline":null})"},
      {R"([7,"/w","claude --x"])", R"({"pid":7,"working_dir":"/w","cmdline":"claude --x"})"},
      {R"({"pid":-1})", "refused: invalid value: integer `-1`, expected u32"},
  });
}

}  // namespace
}  // namespace wendro
