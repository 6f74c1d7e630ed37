/*
 * Both requests forward to wording kept in other modules, so the text an agent reads is changed
 * there and not here.
 */
#include "daemon/factory/briefs/review_requests.hpp"

#include <fmt/format.h>

#include "daemon/factory/briefs/evidence_texts.hpp"
#include "daemon/factory/briefs/follow_ups.hpp"

namespace wendro::factory {

std::string shrink_brief(std::uint64_t changed, std::uint32_t limit) { return change_too_large_message(changed, limit); }

std::string evidence_request_brief(std::string_view checkout) { return evidence_nudge(checkout); }

}  // namespace wendro::factory
