#pragma once
// The log filter of both programs: a comma-separated list of directives. A bare level sets the
// default, "target=level" sets the level of a target and every target below it ("a::b" covers
// "a::b::c"), a bare target enables everything for it. The longest matching target wins.
// Unknown levels are ignored.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/log/log.hpp"

namespace wendro::log {

// The variable both programs read their filter from.
inline constexpr const char* kFilterVariable = "WENDRO_LOG";

class LogFilter {
 public:
  static LogFilter parse(std::string_view text);
  Level level_for(std::string_view target) const;

 private:
  Level default_level_ = Level::err;
  std::vector<std::pair<std::string, Level>> directives_;
};

}  // namespace wendro::log
