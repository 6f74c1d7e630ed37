#include "client/commands/unbuilt.hpp"

#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace wendro::client {

std::string unbuilt_command_text(const cli::Matches& c) {
  // Command groups whose requests no daemon of this build answers yet.
  static const std::map<std::string, std::string, std::less<>> kMissingService = {
  };
  std::string text = fmt::format("`wendro {}` is not available in this build yet", fmt::join(c.path, " "));
  if (!c.path.empty())
    if (auto it = kMissingService.find(c.path.front()); it != kMissingService.end())
      text += fmt::format(": the {} service is not served by this build", it->second);
  return text;
}

}  // namespace wendro::client
