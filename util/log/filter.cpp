/*
 * Turns filter text into a default level and a list of target directives, then answers which level
 * applies to a target. Parsing never fails: empty items and unusable levels are passed over, so
 * one bad item leaves the others in force.
 */
#include "util/log/filter.hpp"

#include <optional>

#include "util/text/ascii.hpp"

namespace wendro::log {

namespace {

std::optional<Level> level_named(std::string_view name) {
  auto lower = text::ascii_lower(name);
  if (lower == "trace") return Level::trace;
  if (lower == "debug") return Level::debug;
  if (lower == "info") return Level::info;
  if (lower == "warn" || lower == "warning") return Level::warn;
  if (lower == "error") return Level::err;
  if (lower == "off") return Level::off;
  return std::nullopt;
}

bool covers(std::string_view directive, std::string_view target) {
  // The "::" test keeps a match on whole path segments: "a::b" covers "a::b" and "a::b::c" but not
  // "a::bc".
  return target == directive || (target.starts_with(directive) && target.substr(directive.size()).starts_with("::"));
}

}  // namespace

LogFilter LogFilter::parse(std::string_view text) {
  LogFilter f;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = text::trim_space(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A bare word that is no level name becomes a target, so a misspelt level such as "inof"
      // adds a directive and leaves the default alone.
      if (auto level = level_named(item)) f.default_level_ = *level;
      else f.directives_.emplace_back(std::string(item), Level::trace);
      continue;
    }
    auto target = text::trim_space(item.substr(0, eq));
    auto level = level_named(text::trim_space(item.substr(eq + 1)));
    if (!level) continue;
    if (target.empty()) f.default_level_ = *level;
    else f.directives_.emplace_back(std::string(target), *level);
  }
  return f;
}

Level LogFilter::level_for(std::string_view target) const {
  Level level = default_level_;
  std::size_t best = 0;
  bool found = false;
  for (const auto& [name, l] : directives_) {
    // With >=, the later of two equally long matches wins, so a repeated target takes its last
    // level.
    if (covers(name, target) && (!found || name.size() >= best)) {
      level = l;
      best = name.size();
      found = true;
    }
  }
  return level;
}

}  // namespace wendro::log
