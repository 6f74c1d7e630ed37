/*
 * Computes a line diff in unified form. Both texts are split into views, the common start and end
 * are set aside, and the middle is matched through a table of longest common subsequences or, when
 * too large, listed as removed then added. The resulting edit list is then grouped into hunks and
 * printed with line numbers and counts.
 */
#include "daemon/forge/azure_devops/pulls/diff.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace wendro::forge {
namespace {

enum class Op : std::uint8_t { equal, del, ins };

// The line is a view into the caller's text, which must outlive the edit list.
struct Entry {
  Op op;
  std::string_view line;
};

constexpr std::uint64_t kTableLimit = 4000000;

// An empty side names the line before the hunk: start 1 with count 0 gives "0,0", start 5 gives
// "4,0".
std::string range(std::size_t start, std::size_t count) {
  if (count == 0) return fmt::format("{},0", start == 0 ? 0 : start - 1);
  return fmt::format("{},{}", start, count);
}

}  // namespace

// "a\r\nb\n" gives "a" and "b", so texts that differ just in line ending style compare equal.
// Empty text gives no lines.
std::vector<std::string_view> split_diff_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

LineDiff unified_line_diff(std::string_view old_text, std::string_view new_text) {
  const auto a = split_diff_lines(old_text);
  const auto b = split_diff_lines(new_text);
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  // Limited to what the prefix left over, so no line is counted in both. For old "x" and new "x",
  // "x" the prefix takes one line and the suffix none.
  std::size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) ++suffix;
  const std::size_t n = a.size() - prefix - suffix, m = b.size() - prefix - suffix;

  std::vector<Entry> ops;
  for (std::size_t i = 0; i < prefix; ++i) ops.push_back({Op::equal, a[i]});
  // The product is taken in 64 bits. 2000 by 2000 lines still uses the table, 2001 by 2000 does
  // not.
  const bool table = n == 0 || m == 0 || static_cast<std::uint64_t>(n) * m <= kTableLimit;
  if (table && n > 0 && m > 0) {
    const std::size_t w = m + 1;
    // Cell (i, j) holds the longest common subsequence of the old lines from i and the new lines
    // from j. The extra row and column stay zero, and filling runs from the end because each cell
    // needs its later neighbours.
    std::vector<std::uint32_t> lcs((n + 1) * w, 0);
    for (std::size_t i = n; i-- > 0;)
      for (std::size_t j = m; j-- > 0;)
        lcs[i * w + j] = a[prefix + i] == b[prefix + j] ? lcs[(i + 1) * w + j + 1] + 1 : std::max(lcs[(i + 1) * w + j], lcs[i * w + j + 1]);
    std::size_t i = 0, j = 0;
    // Walks the table forwards towards the longer remainder. A tie removes first, so a replaced
    // line shows as '-' before '+'.
    while (i < n && j < m) {
      if (a[prefix + i] == b[prefix + j]) {
        ops.push_back({Op::equal, a[prefix + i]});
        ++i, ++j;
      } else if (lcs[(i + 1) * w + j] < lcs[i * w + j + 1]) {
        ops.push_back({Op::ins, b[prefix + j++]});
      } else {
        ops.push_back({Op::del, a[prefix + i++]});
      }
    }
    while (i < n) ops.push_back({Op::del, a[prefix + i++]});
    while (j < m) ops.push_back({Op::ins, b[prefix + j++]});
  } else {
    for (std::size_t i = 0; i < n; ++i) ops.push_back({Op::del, a[prefix + i]});
    for (std::size_t j = 0; j < m; ++j) ops.push_back({Op::ins, b[prefix + j]});
  }
  for (std::size_t i = a.size() - suffix; i < a.size(); ++i) ops.push_back({Op::equal, a[i]});

  // Hunks: each change with three lines of context, windows that touch merged.
  std::vector<std::pair<std::size_t, std::size_t>> hunks;
  for (std::size_t p = 0; p < ops.size(); ++p) {
    if (ops[p].op == Op::equal) continue;
    // A change at 10 covers 7 up to but not including 14. A next change at 17 starts at 14 and is
    // merged; one at 18 starts a new hunk.
    const std::size_t start = p >= 3 ? p - 3 : 0, end = std::min(p + 4, ops.size());
    if (!hunks.empty() && hunks.back().second >= start)
      hunks.back().second = end;
    else
      hunks.emplace_back(start, end);
  }
  LineDiff out;
  std::size_t old_line = 1, new_line = 1, at = 0;
  for (const auto& [start, end] : hunks) {
    // Passes over the equal lines between hunks so that both line numbers are right for the next
    // header.
    for (; at < start; ++at) {
      if (ops[at].op != Op::ins) ++old_line;
      if (ops[at].op != Op::del) ++new_line;
    }
    std::size_t old_count = 0, new_count = 0;
    for (std::size_t k = start; k < end; ++k) {
      old_count += ops[k].op != Op::ins;
      new_count += ops[k].op != Op::del;
    }
    out.text += fmt::format("@@ -{} +{} @@\n", range(old_line, old_count), range(new_line, new_count));
    for (; at < end; ++at) {
      const auto& e = ops[at];
      out.text += e.op == Op::equal ? ' ' : e.op == Op::del ? '-' : '+';
      out.text.append(e.line);
      out.text += '\n';
      if (e.op != Op::ins) ++old_line;
      if (e.op != Op::del) ++new_line;
      out.additions += e.op == Op::ins;
      out.deletions += e.op == Op::del;
    }
  }
  // Drops the final line feed; the text stays empty when there were no hunks.
  if (!out.text.empty()) out.text.pop_back();
  return out;
}

}  // namespace wendro::forge
