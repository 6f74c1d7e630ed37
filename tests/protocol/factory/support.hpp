#pragma once
// Objects made of a record's required members, some of them replaced or added by a case.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {

// Members as key and raw JSON value, in order.
using Members = std::vector<std::pair<std::string, std::string>>;

// The object of `base` with each member of `extra` (written `"k":v,"k2":v2`, without braces)
// put in place of the base member of that key or added at the end.
inline std::string object_with(const Members& base, std::string_view extra) {
  Members members = base;
  const std::string text = "{" + std::string(extra) + "}";
  auto v = json::parse(text);
  EXPECT_TRUE(v) << extra;
  if (v) {
    for (const json::Member& m : v->as_object()) {
      std::size_t start = text.find(':', m.key_end) + 1;
      std::string raw = text.substr(start, m.value.end() - start);
      auto same = [&](const auto& b) { return b.first == m.key; };
      if (auto it = std::find_if(members.begin(), members.end(), same); it != members.end())
        it->second = raw;
      else
        members.emplace_back(m.key, raw);
    }
  }
  std::string out = "{";
  for (const auto& [key, raw] : members) out += (out.size() > 1 ? ",\"" : "\"") + key + "\":" + raw;
  return out + "}";
}

// The object of `base` without the member `key`.
inline std::string object_without(const Members& base, std::string_view key) {
  Members members = base;
  std::erase_if(members, [&](const auto& m) { return m.first == key; });
  return object_with(members, "");
}

// The keys of an object, sorted: a parsed text keeps its order, an in-memory value is sorted.
inline std::vector<std::string> sorted_keys(const json::Value& object) {
  std::vector<std::string> keys;
  for (const json::Member& m : object.as_object()) keys.emplace_back(m.key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace wendro::recordtest
