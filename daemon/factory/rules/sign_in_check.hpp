#pragma once
// Whether a project's runs need their factory user's OpenRouter sign-in, and whether that
// sign-in can be read, before a card of the project is started as that user.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/factory/enums.hpp"
#include "protocol/factory/rule_files.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// The card's own stage modes (a card's "off" wins over the rules).
using CardStageModes = std::map<std::string, FactoryStageMode>;

// Some agent of the rules runs on OpenRouter: the coding agent; the review agent unless the
// review stage is off; the triage agent while triage is on; any agent stage that is not off.
bool rules_use_openrouter(const RepoConfig& rules, const CardStageModes& card_stages);

// Reads a user's OpenRouter sign-in; a failure's text begins "could not read the OpenRouter
// sign-in of '".
using OpenRouterSignInReader = std::function<Result<void>(std::string_view user)>;

// None when no agent runs on OpenRouter, when the user is the shared "wendro-factory" account or
// not a factory user at all, or when the sign-in reads; else the read's failure, whole chain.
std::optional<std::string> factory_user_sign_in_problem(const RepoConfig& rules, const CardStageModes& card_stages,
                                                        std::string_view run_as_user,
                                                        const OpenRouterSignInReader& read_sign_in);

}  // namespace wendro::factory
