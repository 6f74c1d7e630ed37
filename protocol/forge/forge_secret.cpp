/*
 * Converts a forge credential between JSON and a variant: the forge kind picks the record type on
 * reading, and the held alternative picks it on writing.
 */
#include "protocol/forge/forge_secret.hpp"

#include "protocol/rec/rec.hpp"

namespace wendro {
namespace {

template <class T>
Result<ForgeSecret> read_as(const json::Value& secret) {
  auto r = rec::read<T>(secret);
  if (!r) return std::unexpected(r.error());
  return ForgeSecret(std::move(*r));
}

}  // namespace

Result<ForgeSecret> read_forge_secret(ForgeKind kind, const json::Value& secret) {
  switch (kind) {
    case ForgeKind::Github: return read_as<GithubToken>(secret);
    case ForgeKind::AzureDevops: return read_as<AzureDevopsCredential>(secret);
    case ForgeKind::Gitlab: return read_as<GitlabToken>(secret);
  }
  // Reached only when `kind` holds a value outside the enumerators, such as one cast from a
  // number.
  return fail("unknown forge kind");
}

json::Value forge_secret_value(const ForgeSecret& secret) {
  return std::visit([](const auto& s) { return rec::to_value(s); }, secret);
}

}  // namespace wendro
