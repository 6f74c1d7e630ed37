#pragma once
// What the command-line parser hands the command bodies: the subcommand path from the root and,
// for each argument the chosen command declares, the values it got and where they came from.
// Bodies read arguments by the id the command table gives them; an id the command does not
// declare is a table fault, reported as "Mismatch between definition and access of `<id>`".

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::client::cli {

enum class ValueSource { command_line, environment, default_value };

struct ArgValues {
  std::vector<std::string> values;  // a flag that is set holds "true"
  ValueSource source = ValueSource::command_line;
};

struct Matches {
  std::vector<std::string> path;            // e.g. {"profile", "add"}; empty for the root alone
  std::map<std::string, ArgValues, std::less<>> args;  // only the arguments that have a value

  // The single value of `id`, if any.
  std::optional<std::string> one(std::string_view id) const {
    auto it = args.find(id);
    if (it == args.end() || it->second.values.empty()) return std::nullopt;
    return it->second.values.front();
  }
  // Every value of `id`, in order (empty when none).
  std::vector<std::string> many(std::string_view id) const {
    auto it = args.find(id);
    return it == args.end() ? std::vector<std::string>{} : it->second.values;
  }
  bool flag(std::string_view id) const {
    auto v = one(id);
    return v && *v == "true";
  }
  std::optional<ValueSource> source(std::string_view id) const {
    auto it = args.find(id);
    if (it == args.end()) return std::nullopt;
    return it->second.source;
  }
  // True when the path starts with these words.
  bool is(std::initializer_list<std::string_view> words) const {
    if (words.size() > path.size()) return false;
    std::size_t i = 0;
    for (auto w : words) {
      if (path[i++] != w) return false;
    }
    return true;
  }
};

}  // namespace wendro::client::cli
