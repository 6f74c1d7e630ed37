#include "daemon/factory/briefs/review_requests.hpp"

#include <fmt/format.h>

#include "daemon/factory/briefs/evidence_texts.hpp"

namespace wendro::factory {

std::string evidence_request_brief(std::string_view checkout) { return evidence_nudge(checkout); }

}  // namespace wendro::factory
