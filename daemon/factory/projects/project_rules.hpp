#pragma once
// A project's rules in force: the factory settings, its organisation's rules (a forge project of
// a company's account), then the project's own text, merged as rule layers. A project whose rules do not load is blocked from dispatch until it changes.

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/factory/rule_files.hpp"

namespace wendro::factory {

// The merged rules, or why they do not load.
Result<RepoConfig> project_rules(const FactoryEngine& engine, const FactoryProject& project);
// The same with the repository's own file (its text on the default branch) as a layer.
Result<RepoConfig> project_rules(const FactoryEngine& engine, const FactoryProject& project,
                                 const std::optional<std::string>& repository_file);
// And the organisation's rules (its company's `.wendro/company/factory.toml`) under the file.
Result<RepoConfig> project_rules(const FactoryEngine& engine, const FactoryProject& project,
                                 const std::optional<std::string>& repository_file, const std::optional<std::string>& organization);

// Loads the rules of the project for the dispatcher: their limits are kept in the engine, or
// the project is marked blocked (with one WARN per `updated_at`). `settings` is the factory
// settings' text as the tick read it once for every project.
void refresh_project_rules(const FactoryEngine& engine, const FactoryProject& project,
                           const std::optional<FactoryDefaults>& settings);
Result<RepoConfig> project_rules(const FactoryProject& project, const std::optional<FactoryDefaults>& settings);
// And the organisation's rules text as a layer under the project's.
Result<RepoConfig> project_rules(const FactoryProject& project, const std::optional<FactoryDefaults>& settings,
                                 const std::optional<std::string>& organization);

}  // namespace wendro::factory
