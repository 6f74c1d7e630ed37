/*
 * Groups usage rows by writing their identity fields into a text key and looking that key up in a
 * hash map, which gives the position of the output row already holding the group. The first row
 * with a key opens the group and later ones add their counts to it. The fold into buckets and the
 * hourly activity share the key helpers and the rounding, and both end in a stable sort by time.
 * The folder test stands apart and compares path text alone. Nothing is kept between calls.
 */
#include "daemon/usage/fold.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "util/text/case_map.hpp"

namespace wendro::daemon::usage {

namespace {

// The length in front keeps neighbouring fields apart: "ab" then "c" gives "2:ab1:c", while "a"
// then "bc" gives "1:a2:bc". Without it both pairs would read the same and unrelated rows would
// merge.
void add_text(std::string& key, std::string_view s) {
  key += std::to_string(s.size());
  key += ':';
  key += s;
}
// Absent and empty stay different: no label gives "-", an empty label gives "+0:".
template <class T>
void add_optional(std::string& key, const std::optional<T>& v) {
  if (!v) {
    key += '-';
    return;
  }
  key += '+';
  if constexpr (std::is_same_v<T, std::string>)
    add_text(key, *v);
  else if constexpr (std::is_same_v<T, Uuid>)
    key += v->to_string();
  else
    key += std::to_string(static_cast<int>(*v));
}

// Takes the bucket's start instead of the row's own, so that rows of one bucket meet. An identity
// field left out of this key would silently keep the value of whichever row came first.
std::string row_key(const UsageRow& r, std::int64_t start) {
  std::string key = std::to_string(start);
  key += '|';
  key += r.node_id.to_string();
  key += static_cast<char>('0' + static_cast<int>(r.provider));
  add_text(key, r.model);
  add_text(key, r.account);
  add_text(key, r.agent_account);
  add_text(key, r.cwd);
  add_optional(key, r.project_id);
  key += static_cast<char>('0' + static_cast<int>(r.source));
  add_text(key, r.session_key);
  add_optional(key, r.agent_id);
  add_optional(key, r.session_id);
  add_optional(key, r.label);
  add_optional(key, r.factory_card_id);
  add_optional(key, r.factory_role);
  // Part of the key so that costs of different bases are not summed into one figure.
  key += static_cast<char>('0' + static_cast<int>(r.cost_basis));
  return key;
}

// Stays absent only when both sides are: absent and 5 give 5, two absent costs do not turn into a
// known zero.
std::optional<std::uint64_t> optional_sum(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a && !b) return std::nullopt;
  return a.value_or(0) + b.value_or(0);
}

std::string_view trim_separators(std::string_view s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::int64_t floor_to(std::int64_t t, std::int64_t width) {
  std::int64_t r = t % width;
  // The remainder takes the sign of `t`. For t = -1 and width 60 it is -1, corrected to 59, which
  // gives -60; without this step the result would be 0, after `t`. The width must be positive.
  if (r < 0) r += width;
  return t - r;
}

std::int64_t granularity_seconds(UsageGranularity g) {
  switch (g) {
    case UsageGranularity::Minute: return 60;
    case UsageGranularity::FiveMinutes: return 300;
    case UsageGranularity::FifteenMinutes: return 900;
    case UsageGranularity::Hour: return 3600;
    case UsageGranularity::Day: return 86400;
  }
  // Reached only by a value that matches no case above.
  return 60;
}

std::vector<UsageRow> fold_usage_rows(std::vector<UsageRow> rows, std::int64_t bucket_secs) {
  // Also keeps the remainder below from dividing by zero.
  if (bucket_secs <= 0) return rows;
  // A single row off a boundary sends all of them through the fold; an empty list counts as
  // aligned.
  const bool aligned = std::all_of(rows.begin(), rows.end(), [&](const UsageRow& r) { return r.start % bucket_secs == 0; });
  if (aligned) return rows;
  std::vector<UsageRow> out;
  std::unordered_map<std::string, std::size_t> at;
  for (auto& row : rows) {
    const std::int64_t start = floor_to(row.start, bucket_secs);
    // `out.size()` is the position a new row is about to take. Positions are stored because
    // pointers into `out` would break when it grows.
    auto [it, fresh] = at.try_emplace(row_key(row, start), out.size());
    if (fresh) {
      row.start = start;
      out.push_back(std::move(row));
      continue;
    }
    UsageRow& kept = out[it->second];
    kept.input_tokens += row.input_tokens;
    kept.cache_read_tokens += row.cache_read_tokens;
    kept.cache_write_tokens += row.cache_write_tokens;
    kept.cache_write_1h_tokens += row.cache_write_1h_tokens;
    kept.output_tokens += row.output_tokens;
    kept.turns += row.turns;
    kept.heavy_requests += row.heavy_requests;
    // A peak, not a count: 900 and 400 leave 900.
    kept.max_prompt_tokens = std::max(kept.max_prompt_tokens, row.max_prompt_tokens);
    kept.cost_micros = optional_sum(kept.cost_micros, row.cost_micros);
  }
  std::stable_sort(out.begin(), out.end(), [](const UsageRow& a, const UsageRow& b) { return a.start < b.start; });
  return out;
}

// The key leaves out session, agent, label and working folder, so rows of several sessions merge
// when the remaining fields agree.
std::vector<UsageActivity> usage_activity_by_hour(const std::vector<UsageRow>& rows) {
  std::vector<UsageActivity> out;
  std::unordered_map<std::string, std::size_t> at;
  for (const auto& row : rows) {
    const std::int64_t hour = floor_to(row.start, 3600);
    std::string key = std::to_string(hour) + '|' + row.node_id.to_string();
    key += static_cast<char>('0' + static_cast<int>(row.provider));
    add_text(key, row.model);
    add_text(key, row.account);
    add_text(key, row.agent_account);
    add_optional(key, row.project_id);
    key += static_cast<char>('0' + static_cast<int>(row.source));
    auto [it, fresh] = at.try_emplace(std::move(key), out.size());
    // Only the identity is set here; the counts of this first row are added by the same lines
    // below as those of later rows.
    if (fresh)
      out.push_back(UsageActivity{.hour = hour,
                                  .node_id = row.node_id,
                                  .provider = row.provider,
                                  .model = row.model,
                                  .account = row.account,
                                  .agent_account = row.agent_account,
                                  .project_id = row.project_id,
                                  .source = row.source});
    UsageActivity& a = out[it->second];
    a.input_tokens += row.input_tokens;
    a.cache_read_tokens += row.cache_read_tokens;
    a.cache_write_tokens += row.cache_write_tokens;
    a.output_tokens += row.output_tokens;
    a.turns += row.turns;
    a.cost_micros = optional_sum(a.cost_micros, row.cost_micros);
  }
  std::stable_sort(out.begin(), out.end(), [](const UsageActivity& a, const UsageActivity& b) { return a.hour < b.hour; });
  return out;
}

bool path_is_within(std::string_view path, std::string_view folder) {
  // The folder alone decides the style; the path is not looked at for this.
  const bool windows = folder.find('\\') != std::string_view::npos || (folder.size() > 1 && folder[1] == ':');
  std::string p(trim_separators(path)), f(trim_separators(folder));
  if (windows) {
    p = text::unicode_lower(p);
    f = text::unicode_lower(f);
  }
  if (f.empty()) return false;
  if (p == f) return true;
  // The character after the prefix must be a separator: "/home/app" holds "/home/app/src" but not
  // "/home/apple".
  return p.size() > f.size() && p.starts_with(f) && (p[f.size()] == '/' || p[f.size()] == '\\');
}

}  // namespace wendro::daemon::usage
