#pragma once
// Path patterns of the protected paths and the risk rules: "*" and "?" within one segment,
// "**" as a whole segment for any number of segments; a pattern without "/" matches the file
// name alone. Case-sensitive. A pattern and a path are cut into segments once, so that one
// change's files are matched against every pattern without cutting them again.

#include <string>
#include <string_view>
#include <vector>

namespace wendro::factory {

// A path cut at "/" (empty segments kept).
class PathSegments {
 public:
  explicit PathSegments(std::string_view path);
  const std::vector<std::string_view>& segments() const { return segments_; }
  std::string_view name() const { return segments_.back(); }

 private:
  std::vector<std::string_view> segments_;
};

class PathPattern {
 public:
  explicit PathPattern(std::string_view pattern);
  bool matches(const PathSegments& path) const;

 private:
  std::string name_;  // the whole pattern, trimmed, when it has no "/"
  bool name_only_ = false;
  std::vector<std::string> segments_;
};

bool glob_match(std::string_view pattern, std::string_view path);

}  // namespace wendro::factory
