#include "daemon/factory/briefs/review_requests.hpp"

#include <fmt/format.h>

namespace wendro::factory {

std::string shrink_brief(std::uint64_t changed, std::uint32_t limit) {
  return fmt::format(
      "Your change is {} changed lines, over this repository's limit of {} (lock files do not count). A pull request "
      "that size gets no real review. Reduce it to the smallest change that solves the task: drop unrelated edits, "
      "generated files and refactors, and leave follow-up work out. Commit the result. If the task cannot be done "
      "within the limit, say so in one paragraph and name how you would split it.",
      changed, limit);
}

std::string evidence_request_brief(std::string_view checkout) {
  while (checkout.ends_with('/')) checkout.remove_suffix(1);
  return fmt::format(
      "Your change passes the check, but this project asks for evidence of every change and none came. Capture "
      "screenshots or a short recording of the change working now, save them in `{}/.wendro/evidence` and list each "
      "in your final message as `Evidence: <file name> - <what it shows>`. Do not change the code for this. If "
      "capture is impossible on this machine, end with one line `No evidence: <reason>` instead.",
      checkout);
}

}  // namespace wendro::factory
