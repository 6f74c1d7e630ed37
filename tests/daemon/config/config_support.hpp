#pragma once
// Reading helpers shared by the configuration tests.

#include <ostream>
#include <string>
#include <string_view>

#include "daemon/config/daemon_config.hpp"
#include "util/toml/read_error.hpp"

namespace wendro::config::test {

// A failed read as the message, the text its span covers and the dotted key path.
struct Refusal {
  std::string message;
  std::string at;
  std::string keys;
  bool operator==(const Refusal&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Refusal& r) {
  return os << "{" << r.message << " | at `" << r.at << "` | in `" << r.keys << "`}";
}

inline Refusal refusal_of(std::string_view text) {
  auto r = read_daemon_config_text(text);
  if (r) return {};
  const toml::ConfigReadError& e = r.error();
  Refusal out{e.message, "", ""};
  if (e.span) out.at = e.source.substr(e.span->begin, e.span->size());
  for (const std::string& k : e.keys) out.keys += (out.keys.empty() ? "" : ".") + k;
  return out;
}

// Reads a text that must read; a failure shows its report.
inline DaemonConfig read_ok(std::string_view text) {
  auto r = read_daemon_config_text(text);
  if (!r) {
    ADD_FAILURE() << r.error().render();
    return {};
  }
  return std::move(*r);
}

inline constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
inline constexpr std::string_view kOtherId = "00000000-0000-0000-0000-000000000002";

}  // namespace wendro::config::test
