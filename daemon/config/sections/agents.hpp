#pragma once
// `[agents]` (how the five agent programs start), `[models]` (the model catalogue settings) and
// `[openrouter]` (the cluster's OpenRouter key).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"

namespace wendro::config {

struct ProviderSettings {
  std::string bin;  // a path, or a bare program name
  std::vector<std::string> args;
  std::vector<std::string> headless_args;  // for runs without a terminal
  bool operator==(const ProviderSettings&) const = default;
};

// A provider key left out of a present `[agents]` table takes its whole default (with a
// program lookup); a present provider table takes the defaults of ProviderSettings.
struct AgentsSection {
  ProviderSettings claude;
  ProviderSettings codex;
  ProviderSettings opencode;
  ProviderSettings copilot;
  ProviderSettings llama;
  bool operator==(const AgentsSection&) const = default;
};

struct ModelOverride {
  std::string id;
  std::optional<std::string> label;
  std::optional<std::string> tier;
  std::optional<std::uint32_t> context_window;
  bool operator==(const ModelOverride&) const = default;
};

struct ModelsSection {
  std::uint64_t refresh_hours = 6;
  bool openrouter = true;
  bool models_dev = true;
  std::map<std::string, std::uint8_t> context_budget_pct;  // model id prefix to percent
  std::map<std::string, std::vector<ModelOverride>> extra;  // provider id to added models
  bool operator==(const ModelsSection&) const = default;
};

struct OpenRouterSection {
  std::optional<std::string> api_key;  // secret
  std::int64_t updated_at = 0;
  bool operator==(const OpenRouterSection&) const = default;
};

REC_DECLARE(ProviderSettings)
REC_DECLARE(AgentsSection)
REC_DECLARE(ModelOverride)
REC_DECLARE(ModelsSection)
REC_DECLARE(OpenRouterSection)

}  // namespace wendro::config
