/*
 * Parses ids found by env_var_with_legacy: uuid_from_env folds failures into an empty optional,
 * session_id_or_env turns them into messages.
 */
#include "client/session_env.hpp"

#include <fmt/format.h>

#include "client/connection/pin_registry.hpp"

namespace wendro::client {

std::optional<Uuid> uuid_from_env(std::string_view name) {
  auto text = env_var_with_legacy(name);
  if (!text) return std::nullopt;
  auto id = Uuid::parse(*text);
  if (!id) return std::nullopt;
  return *id;
}

Result<Uuid> session_id_or_env(const std::optional<Uuid>& given, std::string_view flag) {
  // A given id returns before the environment is read, so a malformed variable cannot fail the
  // call.
  if (given) return *given;
  auto text = env_var_with_legacy("SESSION_ID");
  if (!text) return failf("session id is required (pass {} or set WENDRO_SESSION_ID/ZAPH_SESSION_ID)", flag);
  auto id = Uuid::parse(*text);
  if (!id) return failf("session environment is not a valid UUID: {}", id.error().message());
  return *id;
}

}  // namespace wendro::client
