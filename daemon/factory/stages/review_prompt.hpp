#pragma once
// The reviewer's brief: the task and the diff, fenced as data, what an earlier review of the
// same change found (so the reviewer checks its own findings against the new commits first),
// the run's evidence, and the JSON answer asked for.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/factory/item.hpp"

namespace wendro::factory {

struct EarlierReview {
  std::string commit;  // the full id of the commit reviewed then
  std::vector<FactoryFinding> findings;
};

std::string reviewer_prompt(std::string_view task, std::string_view diff, std::string_view base, std::string_view folder,
                            std::string_view evidence_section, const std::optional<EarlierReview>& earlier);

}  // namespace wendro::factory
