/*
 * Guards the run of an owner step's script: the label is checked first, then that a script exists,
 * then the digest's form and last its match with the card, so a request is built only when the
 * given digest is that of the card's script.
 */
#include "client/factory/owner_steps.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "client/factory/references.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client::factory {

namespace cm = client_message;

StepToolCall run_step_call(const FactoryCard& card, const std::string& script_sha256) {
  return {"wendro_factory_run_step", json::Value(json::Object{{"card", json::Value(card.id.to_string())},
                                                              {"script_sha256", json::Value(script_sha256)}})};
}

Result<ClientMessage> build_run_step_request(const FactoryCard& card, const std::string& script_sha256,
                                             const std::string& request_id) {
  if (!is_owner_step(card)) return failf("card {} is not an owner step", card.id.to_string());
  if (!card.step_script) return failf("owner step {} has no script to run", card.id.to_string());
  // The stored digest is compared byte for byte, so pasted spaces and capitals have to go first.
  const std::string digest = text::ascii_lower(text::trim_space(script_sha256));
  // Form is checked apart from the match, so a digest cut to 12 characters is refused for its form
  // and not as a mismatch.
  if (digest.size() != 64 || !std::ranges::all_of(digest, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return fail("script_sha256 must be the 64-character sha256 listed with the card's step_script");
  if (digest != card.step_script->sha256)
    return failf("script_sha256 does not match the card's step_script (sha256 {}); read the script again",
                 card.step_script->sha256);
  return ClientMessage::make(cm::RunFactoryStep{.card_id = card.id, .script_sha256 = digest, .request_id = request_id});
}

}  // namespace wendro::client::factory
