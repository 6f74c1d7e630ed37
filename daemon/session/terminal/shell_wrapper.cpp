#include "daemon/session/terminal/shell_wrapper.hpp"

#include <algorithm>
#include <string_view>

#include "util/text/ascii.hpp"

namespace wendro::daemon::session {

namespace {

template <class Match>
std::optional<std::string> after_switch(const std::vector<std::string>& args, Match is_switch) {
  auto it = std::find_if(args.begin(), args.end(), is_switch);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  std::string out;
  for (auto word = it + 1; word != args.end(); ++word) {
    if (word != it + 1) out += ' ';
    out += *word;
  }
  return out;
}

}  // namespace

std::optional<std::string> cmd_inner_command(const std::vector<std::string>& args) {
  return after_switch(args, [](const std::string& a) { return text::iequals_ascii(a, "/c"); });
}

std::optional<std::string> powershell_inner_command(const std::vector<std::string>& args) {
  return after_switch(args, [](const std::string& a) {
    const auto lower = text::ascii_lower(a);
    for (std::string_view s : {"-c", "-f", "-file", "-command", "-encodedcommand", "-commandwithargs"})
      if (lower == s) return true;
    return false;
  });
}

}  // namespace wendro::daemon::session
