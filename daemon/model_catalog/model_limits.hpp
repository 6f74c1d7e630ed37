#pragma once
// The context-limit index of the public model catalogue document: per catalogue provider and
// model id, the context window and the smallest prompt size of a higher price tier. Built from
// a document the caller read; this node reads none, so the catalogue applies no index yet.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/providers/model_catalogue.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::model_catalog {

struct ModelLimits {
  std::optional<std::uint32_t> context_limit, context_tier;
  bool operator==(const ModelLimits&) const = default;
};
using ModelLimitIndex = std::map<std::string, std::map<std::string, ModelLimits>>;

// The smallest non-zero "context" tier size of a model object, when it fits 32 bits.
std::optional<std::uint32_t> context_tier_size(const json::Value& model);
ModelLimitIndex parse_model_limits(const json::Value& document);
// By the agent provider's catalogue name; the id as reported, then cut before "[", then with
// "-" made ".".
std::optional<ModelLimits> lookup_model_limits(const ModelLimitIndex& index, std::string_view provider, std::string_view model_id);
// Windows the models lack and price tiers from the index.
void fill_model_limits(std::vector<ModelInfo>& models, const ModelLimitIndex* index);

}  // namespace wendro::daemon::model_catalog
