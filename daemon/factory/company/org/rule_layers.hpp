#pragma once
// The rule layers of a project that do not come from the project itself: the rules of the
// organisation whose company owns the project's factory account, and the stored factory
// settings. A folder project has no organisation.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/project.hpp"
#include "util/error.hpp"

namespace wendro::factory {

struct ProjectRuleLayers {
  std::optional<FactoryDefaults> defaults;
  // The organisation's rules text as last read, handed on even when it does not load: the
  // merge of the layers reports it.
  std::optional<std::string> organization;
};

// The organisation's rules of a forge project (the cached company is reused while fresh); none
// for a folder project, an account without a company or a company without the file.
boost::asio::awaitable<std::optional<std::string>> organization_rules(const FactoryEngine& engine, const FactoryProject& project);

// The same as the organisation's company last read it, without waiting on GitHub: what the
// synchronous tick uses (the company's pass keeps the record fresh).
std::optional<std::string> cached_organization_rules(const FactoryEngine& engine, const FactoryProject& project);

// Both layers; the error of reading the factory settings is the result.
boost::asio::awaitable<Result<ProjectRuleLayers>> project_rule_layers(const FactoryEngine& engine, const FactoryProject& project);

}  // namespace wendro::factory
