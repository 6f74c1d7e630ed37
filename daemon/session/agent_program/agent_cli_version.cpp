#include "daemon/session/agent_program/agent_cli_version.hpp"

#include <charconv>

#include <fmt/format.h>

#include "util/clock.hpp"
#include "util/text/ascii.hpp"
#include "util/text/utf8.hpp"

namespace wendro::daemon::session {

std::string CliVersion::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

AgentCliVersionTable& agent_cli_version_table() {
  static AgentCliVersionTable table;
  return table;
}

void set_agent_cli_update_state(std::uint8_t kind, CliUpdateState state) {
  auto& table = agent_cli_version_table();
  std::lock_guard lock(table.mutex);
  if (auto it = table.entries.find(kind); it != table.entries.end()) it->second.update = std::move(state);
}

void mark_agent_clis_updating(const std::vector<std::uint8_t>& kinds) {
  const auto now = Clock::real().now_steady();
  auto& table = agent_cli_version_table();
  std::lock_guard lock(table.mutex);
  for (auto kind : kinds)
    if (auto it = table.entries.find(kind); it != table.entries.end()) {
      it->second.update = CliUpdating{};
      it->second.update_tried_at = now;
    }
}

namespace {

// A decimal number that fits in 64 bits, one leading "+" allowed.
std::optional<std::uint64_t> version_part(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<CliVersion> version_token(std::string_view token) {
  while (token.starts_with('v')) token.remove_prefix(1);
  token = token.substr(0, token.find_first_of("-+"));
  std::uint64_t parts[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = token.find('.');
    auto part = version_part(token.substr(0, dot));
    if (!part) return std::nullopt;
    parts[i] = *part;
    if (dot == std::string_view::npos) {
      if (i < 2) return std::nullopt;
      break;
    }
    token.remove_prefix(dot + 1);
  }
  return CliVersion{parts[0], parts[1], parts[2]};
}

// White space of any script, or one of the separators.
std::size_t separator_at(std::string_view s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return text::is_ascii_space(s[0]) || c == 0x0B || s[0] == ',' || s[0] == '(' || s[0] == ')' ? 1 : 0;
  auto unit = text::next_utf8_unit(s);
  if (unit.kind != text::Utf8Unit::Kind::character || unit.size < 2) return 0;
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])); };
  const std::uint32_t cp = unit.size == 2 ? ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F)
                           : unit.size == 3 ? ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)
                                            : 0;
  const bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                     cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? unit.size : 0;
}

}  // namespace

std::optional<CliVersion> parse_cli_version_output(std::string_view output) {
  std::size_t start = 0, i = 0;
  auto try_token = [&](std::size_t end) -> std::optional<CliVersion> {
    if (end <= start) return std::nullopt;
    return version_token(output.substr(start, end - start));
  };
  while (i < output.size()) {
    if (std::size_t sep = separator_at(output.substr(i))) {
      if (auto v = try_token(i)) return v;
      i += sep;
      start = i;
    } else {
      ++i;
    }
  }
  return try_token(output.size());
}

bool is_command_not_found(std::optional<int> exit_code, std::string_view output) {
  if (exit_code == 127) return true;
  const std::string lower = text::ascii_lower(output);
  for (std::string_view phrase : {"not found", "not recognized", "no such file", "cannot find the file"})
    if (lower.find(phrase) != std::string::npos) return true;
  return false;
}

std::optional<CliVersion> stale_installed_version(const AgentCliEntry& entry) {
  if (entry.latest && entry.installed && *entry.installed < *entry.latest) return entry.installed;
  return std::nullopt;
}

std::string update_no_effect_text(std::string_view program, const CliVersion& version) {
  return fmt::format(
      "it finished, but `{} --version` still reports {}. The copy agents run belongs to another account (a root-owned "
      "global npm install, for example): update it as that account.",
      program, version.text());
}

}  // namespace wendro::daemon::session
