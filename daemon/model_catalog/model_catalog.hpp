#pragma once
// The models each agent provider offers on this node, for `list_agent_models` and for choosing
// a worker's model by tier: per provider, the built-in curated entries and the configured ones
// (`[models] extra`), merged, the recommended model of each tier picked and moved to the front,
// and a context budget for every model. Lists are cached with the time they were built. With
// probe settings the providers' own lists are merged in (provider_probes.hpp); the public
// context-limit catalogue is not read, so windows come from those lists and the configuration.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/config/sections/agents.hpp"
#include "daemon/model_catalog/provider_probes.hpp"
#include "protocol/agent/providers/model_catalogue.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::model_catalog {

// The six provider names; anything else (trimmed, lower-cased first) is "claude".
std::string normalize_provider(std::string_view name);
std::vector<ModelInfo> curated_models(std::string_view provider);
std::vector<ModelInfo> provider_extra_models(const config::ModelsSection& models, std::string_view provider);
// The family and version numbers of a model id: pieces split at "-" and ".", numbers of at most
// three digits are versions, longer ones (dates) dropped, the other pieces joined with "-".
struct ModelVersionKey {
  std::string name;
  std::vector<unsigned> versions;
};
ModelVersionKey model_version_key(std::string_view id);
// By id: a configured entry, or one replacing a provider or OpenRouter entry, brings its label,
// source and tier; a context window always replaces.
void merge_model_lists(std::vector<ModelInfo>& list, std::vector<ModelInfo> added);
// Marks the recommended models (the newest of each curated or configured family, then the first
// of any tier without one) and moves them to the front in the order picked.
void rank_models(std::vector<ModelInfo>& list);
// The share of the window an agent plans to fill: the longest configured prefix of the id's last
// part, else the built-in table, else 50; clamped to 1..100.
std::uint8_t context_budget_pct(const config::ModelsSection& models, std::string_view id);

class ModelCatalog {
 public:
  explicit ModelCatalog(config::ModelsSection models, std::optional<ProbeSettings> probes = std::nullopt)
      : models_(std::move(models)), probes_(std::move(probes)) {}

  struct Listed {
    std::vector<ModelInfo> models;
    Timestamp fetched_at;
  };
  // From the cache while it is fresh (10 minutes for codex, refresh_hours for the others).
  Listed cached_provider_models(std::string_view provider, bool refresh);
  std::vector<ModelInfo> fetch_provider_models(std::string_view provider) const;
  std::optional<std::string> model_for_tier(std::string_view provider, ModelTier tier);
  void invalidate_provider_models(std::string_view provider);
  // The reply's models and the earliest build time (every provider when none is named).
  Listed list(const std::optional<std::string>& provider, bool refresh);

 private:
  config::ModelsSection models_;
  std::optional<ProbeSettings> probes_;
  std::mutex mutex_;
  std::map<std::string, Listed> cache_;
};

}  // namespace wendro::daemon::model_catalog
