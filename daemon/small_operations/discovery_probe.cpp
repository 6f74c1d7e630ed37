#include "daemon/small_operations/discovery_probe.hpp"

namespace wendro::daemon::small_operations {

namespace {

std::optional<std::string> non_empty_string(const json::Value& v, std::string_view key) {
  const auto* found = v.is_object() ? v.find(key) : nullptr;
  if (!found || !found->is_string() || found->as_string().empty()) return std::nullopt;
  return found->as_string();
}

}  // namespace

ProbeAnswer read_probe_answer(const json::Value& answer) {
  ProbeAnswer out;
  out.version = non_empty_string(answer, "version");
  out.name = non_empty_string(answer, "name");
  if (auto text = non_empty_string(answer, "identity"))
    if (auto parsed = identity::parse_identity_hex(*text)) out.identity = *parsed;
  return out;
}

ProbePermits& discovery_probe_permits() {
  static ProbePermits permits(kDiscoveryProbePermits);
  return permits;
}

}  // namespace wendro::daemon::small_operations
