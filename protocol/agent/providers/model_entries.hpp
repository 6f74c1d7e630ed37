#pragma once
// Catalogue entries made from the model lists that some providers give: the local model
// server's "models", the hosted Claude list's "data", and the model lines opencode prints.
// An element without a usable name or id gives no entry; nothing is sorted or merged here.

#include <optional>
#include <string_view>

#include "protocol/agent/providers/model_catalogue.hpp"
#include "util/json/value.hpp"

namespace wendro {

// The tier a model id suggests: small models are fast, the largest deep, the rest balanced.
ModelTier model_tier_from_id(std::string_view id);

std::optional<ModelInfo> llama_model_entry(const json::Value& element);
std::optional<ModelInfo> claude_model_entry(const json::Value& element);
ModelInfo opencode_model_entry(std::string_view line);

}  // namespace wendro
