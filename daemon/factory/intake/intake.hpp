#pragma once
// Intake: issues of a GitHub account's repositories that carry the label the repository's rules
// name (`intake_label`) become cards of the repository's factory project (made with defaults
// when missing). Issues come only from the account's latest published forge snapshot, so the
// intake makes no forge API calls; git reaches the forge only to refresh a repository's mirror
// when its rules are read, at most every 600 s a repository.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/rule_files.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

inline constexpr std::string_view kRepositoryRulesFile = ".wendro/factory/factory.toml";

// The two rule layers below a repository's own: the factory settings' text and the rules of
// the account's organisation (its company's `.wendro/company/factory.toml`; none for an account
// without a company or a company without the file).
struct FactoryRuleTexts {
  std::optional<std::string> settings;
  std::optional<std::string> organization;
};
boost::asio::awaitable<Result<FactoryRuleTexts>> factory_rule_texts(const FactoryEngine& engine, Uuid account_id);

// The repository's rules from its four layers, kept for 600 s or until the engine's intake
// cache is cleared; none when no layer is present. An error (credential, mirror, file, merge)
// is not kept, so the next pass loads again.
boost::asio::awaitable<Result<std::optional<RepoConfig>>> repo_rules(const FactoryEngine& engine, FactoryEngine::ForgeAccount account,
                                                                     std::string repo);

// One hosted GitHub account's intake; failures are logged and the pass goes on.
boost::asio::awaitable<void> intake_pass(const FactoryEngine& engine, Uuid account_id);

}  // namespace wendro::factory
