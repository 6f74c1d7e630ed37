/*
 * Turns change history records into terminal text and reads the kinds and node references typed by
 * the user. The list form looks up each node in a prepared name map and falls back to an id, while
 * the detail form ends in a unified line diff. That diff builds a table of longest common
 * subsequences, walks it into a sequence of operations, and groups these into hunks with context.
 * Nothing here does input or output: text goes back to the caller.
 */
#include "client/commands/history/text.hpp"

#include <ctime>

#include <fmt/format.h>

#include "util/text/ascii.hpp"
#include "util/text/case_map.hpp"

namespace wendro::client {

namespace {

// Indexed by the numeric value of ChangeKind, and parse_change_kind_filter casts an index back to
// the enum. The order must therefore match the enum, and a new kind needs its name at the same
// position.
constexpr const char* kKindNames[] = {"config", "node", "project", "task", "chat_workspace", "team", "ssh_connection"};
// Indexed by the numeric value of ChangeAction, so the order here must match that enum as well.
constexpr const char* kActionNames[] = {"updated", "deleted", "restored", "pre_update"};

std::string kind_name(ChangeKind k) { return kKindNames[static_cast<std::size_t>(k)]; }
std::string action_name(ChangeAction a) { return kActionNames[static_cast<std::size_t>(a)]; }
std::string target_of(const ChangeEntry& e) { return e.target_name.empty() ? e.target_id : e.target_name; }

// Splits milliseconds into local calendar time and nanoseconds. It returns false when the
// conversion fails or the year is outside 0 to 9999, and callers must then not use tm.
bool local_tm(std::int64_t ms, std::tm& tm, long& nanos) {
  std::int64_t secs = ms / 1000, rem = ms % 1000;
  // Keeps the fraction positive for times before 1970: -1 ms starts as 0 s and -1 ms, and becomes
  // -1 s and 999 ms.
  if (rem < 0) {
    rem += 1000;
    --secs;
  }
  nanos = static_cast<long>(rem) * 1000000;
  const std::time_t t = static_cast<std::time_t>(secs);
  return ::localtime_r(&t, &tm) != nullptr && tm.tm_year + 1900 <= 9999 && tm.tm_year + 1900 >= 0;
}

std::string list_time(std::int64_t ms) {
  std::tm tm{};
  long nanos = 0;
  // A time that cannot be shown as a date is printed as its raw number of milliseconds, so the row
  // keeps a value.
  if (!local_tm(ms, tm, nanos)) return std::to_string(ms);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// RFC 3339 in the local zone with its offset; fractional digits only when needed.
std::string entry_time(std::int64_t ms) {
  std::tm tm{};
  long nanos = 0;
  if (!local_tm(ms, tm, nanos)) return "";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  // Zero padding keeps the place value: 5 ms is written as .005.
  if (nanos) out += fmt::format(".{:03}", nanos / 1000000);
  // tm_gmtoff is in seconds east of UTC. The sign is written separately from the absolute parts,
  // so -12600 becomes -210 minutes and prints as -03:30.
  const long off = tm.tm_gmtoff / 60;
  out += fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', std::labs(off) / 60, std::labs(off) % 60);
  return out;
}

// Splits at each newline and keeps the text after the last one, so "a\n" gives "a" and "", and an
// empty text gives one empty line. The views point into s, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    auto nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

struct Op {
  enum Kind { equal, insert, del } kind;
  std::size_t before, after;  // positions when the operation was taken
};

std::string line_diff(std::string_view before, std::string_view after) {
  const auto a = lines_of(before), b = lines_of(after);
  std::string out = "--- before\n+++ after\n";
  // The table below grows with the product of both line counts. At the limit it has 5001 x 5001
  // cells of four bytes, about 100 MB.
  if (a.size() > 5000 || b.size() > 5000) {
    out += "(too long to diff; showing both)\n";
    for (auto l : a) out += fmt::format("-{}\n", l);
    for (auto l : b) out += fmt::format("+{}\n", l);
    return out;
  }
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::uint32_t> table((n + 1) * (m + 1), 0);
  // at(i, j) is the length of the longest common subsequence of a from line i and b from line j.
  // The extra row and column stay zero and stand for an exhausted side.
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * (m + 1) + j]; };
  // Runs backwards because each cell needs its neighbours at i + 1 and j + 1.
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;) at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  std::vector<Op> ops;
  // Walks forward along a longest common subsequence. A tie goes to deletion, so replacing "x"
  // with "y" prints -x before +y. The i == n test comes before the table lookup, which would
  // otherwise read past the last row.
  for (std::size_t i = 0, j = 0; i < n || j < m;) {
    if (i < n && j < m && a[i] == b[j]) {
      ops.push_back({Op::equal, i++, j++});
    } else if (j < m && (i == n || at(i + 1, j) < at(i, j + 1))) {
      ops.push_back({Op::insert, i, j++});
    } else {
      ops.push_back({Op::del, i++, j});
    }
  }
  std::vector<std::size_t> changes;
  for (std::size_t k = 0; k < ops.size(); ++k)
    if (ops[k].kind != Op::equal) changes.push_back(k);
  // Changes at most 7 operations apart share a hunk, since their three lines of context then
  // touch. Changes at 10 and 17 have six equal lines between them and are joined; 10 and 18 are
  // not.
  for (std::size_t c = 0; c < changes.size();) {
    std::size_t last = c;
    while (last + 1 < changes.size() && changes[last + 1] <= changes[last] + 7) ++last;
    const std::size_t from = changes[c] >= 3 ? changes[c] - 3 : 0;
    const std::size_t to = std::min(ops.size() - 1, changes[last] + 3);
    // The number of lines the hunk covers in the before text and in the after text; equal lines
    // count in both.
    std::size_t not_inserts = 0, not_deletes = 0;
    for (std::size_t k = from; k <= to; ++k) {
      not_inserts += ops[k].kind != Op::insert;
      not_deletes += ops[k].kind != Op::del;
    }
    // Positions are stored from 0 and printed from 1. Changing "a\nb" to "a\nc" gives the
    // operations equal, delete and insert, and so the header @@ -1,2 +1,2 @@.
    out += fmt::format("@@ -{},{} +{},{} @@\n", ops[from].before + 1, not_inserts, ops[from].after + 1, not_deletes);
    for (std::size_t k = from; k <= to; ++k) {
      const auto& op = ops[k];
      if (op.kind == Op::equal) out += fmt::format(" {}\n", a[op.before]);
      if (op.kind == Op::del) out += fmt::format("-{}\n", a[op.before]);
      if (op.kind == Op::insert) out += fmt::format("+{}\n", b[op.after]);
    }
    c = last + 1;
  }
  return out;
}

}  // namespace

Result<std::optional<ChangeKind>> parse_change_kind_filter(const std::optional<std::string>& text) {
  // No filter is a success with an empty value, which differs from the error for an unknown word.
  if (!text) return std::optional<ChangeKind>{};
  const auto trimmed = text::trim_space(*text);
  for (std::size_t i = 0; i < std::size(kKindNames); ++i)
    if (trimmed == kKindNames[i]) return std::optional<ChangeKind>(static_cast<ChangeKind>(i));
  return failf("unknown kind {}: use config, node, project, task, chat_workspace, team or ssh_connection", *text);
}

std::string short_node_id(const Uuid& node) { return node.to_string().substr(0, 8); }

std::map<Uuid, std::string> node_display_names(const ClusterInfo& cluster) {
  std::map<Uuid, std::string> names;
  names[cluster.node_id] = cluster.display_name.value_or(short_node_id(cluster.node_id));
  for (const auto& peer : cluster.peers) names[peer.id] = peer.display_name.value_or(short_node_id(peer.id));
  return names;
}

std::string render_change_list(const std::vector<ChangeEntry>& entries, const std::vector<Uuid>& unreachable,
                               const std::map<Uuid, std::string>& names) {
  std::string out = entries.empty() ? "No changes recorded.\n" : "";
  for (const auto& e : entries) {
    std::string node;
    // An entry without a node id leaves the column blank; a node absent from the map is shown by
    // its short id.
    if (e.node_id) {
      auto it = names.find(*e.node_id);
      node = it == names.end() ? short_node_id(*e.node_id) : it->second;
    }
    out += fmt::format("{}  {:<14} {:<10} {:<12} {:<20} {}{}  {}\n", list_time(e.at), kind_name(e.kind),
                       action_name(e.action), node, target_of(e), e.summary, e.restorable ? "" : " (not restorable)",
                       e.id.to_string());
  }
  for (const auto& n : unreachable) {
    auto it = names.find(n);
    out += fmt::format("note: node {} did not answer; its changes are missing\n",
                       it == names.end() ? n.to_string() : it->second);
  }
  return out;
}

std::string render_change_entry(const ChangeEntryDetail& d) {
  const auto& e = d.entry;
  std::string out = fmt::format("{} {} {} by {} at {}\n{}\n", kind_name(e.kind), action_name(e.action), target_of(e),
                                e.actor, entry_time(e.at), e.summary);
  out += e.restorable ? "Restorable: wendro history restore <id>\n\n" : "Not restorable.\n\n";
  // A missing state counts as empty text, so an entry with neither state reports no difference.
  const std::string before = d.before.value_or(""), after = d.after.value_or("");
  if (before == after) return out + "(no difference)\n";
  return out + line_diff(before, after);
}

Result<Uuid> resolve_node_ref(const ClusterInfo& cluster, std::string_view reference) {
  const auto trimmed = text::trim_space(reference);
  if (auto id = Uuid::parse(trimmed)) return *id;
  struct Candidate {
    Uuid id;
    std::optional<std::string> name;
  };
  std::vector<Candidate> all{{cluster.node_id, cluster.display_name}};
  for (const auto& p : cluster.peers) all.push_back({p.id, p.display_name});
  // Both sides of the name comparison are lowercased, so "BOX" finds a node called "Box".
  const std::string folded = text::unicode_lower(trimmed);
  std::vector<Uuid> picked;
  for (const auto& c : all)
    if (c.name && text::unicode_lower(*c.name) == folded) picked.push_back(c.id);
  // Id prefixes are tried only when no name matched, so a node whose name equals the reference
  // wins over one whose id begins with it.
  if (picked.empty())
    for (const auto& c : all)
      if (c.id.to_string().starts_with(folded)) picked.push_back(c.id);
  // Two matches are an error and never a silent choice of the first, since the result decides
  // which node the command works on.
  if (picked.size() == 1) return picked.front();
  if (picked.empty()) return failf("no node named {} in this cluster", trimmed);
  return failf("{} matches more than one node; use the node id", trimmed);
}

}  // namespace wendro::client
