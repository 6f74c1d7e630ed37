#include "daemon/config_standin.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

namespace wendro::daemon {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A basic string without escapes, or a literal string.
std::optional<std::string> string_value(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    auto inner = v.substr(1, v.size() - 2);
    if (v.front() == '"' && inner.find('\\') != std::string_view::npos) return std::nullopt;
    return std::string(inner);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> uint_value(std::string_view v) {
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return n;
}

}  // namespace

Result<StandinConfig> load_standin_config(const std::filesystem::path& path) {
  StandinConfig c;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return c;
  std::ifstream in(path);
  if (!in) return failf("reading {}", path.string());
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    auto text = trim(line);
    if (text.empty() || text.front() == '#') continue;
    if (text.front() == '[') break;  // only top-level keys are read
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = trim(text.substr(0, eq));
    auto value = trim(text.substr(eq + 1));
    if (auto hash = value.find(" #"); hash != std::string_view::npos && value.front() != '"' && value.front() != '\'')
      value = trim(value.substr(0, hash));
    auto bad = [&](const char* want) {
      return failf("{}: line {}: `{}` must be {}", path.string(), number, key, want);
    };
    if (key == "bind" || key == "log_filter" || key == "display_name" || key == "token") {
      auto s = string_value(value);
      if (!s) return bad("a string");
      (key == "bind"         ? c.bind
       : key == "log_filter" ? c.log_filter.emplace()
       : key == "token"      ? c.token.emplace()
                             : c.display_name.emplace()) = *s;
    } else if (key == "port") {
      auto n = uint_value(value);
      if (!n || *n > 65535) return bad("a port number");
      c.port = static_cast<std::uint16_t>(*n);
    } else if (key == "drain_timeout_secs") {
      auto n = uint_value(value);
      if (!n) return bad("a whole number");
      c.drain_timeout_secs = *n;
    } else if (key == "output_keep_rows") {
      auto n = uint_value(value);
      if (!n) return bad("a whole number");
      c.output_keep_rows = *n;
    } else if (key == "output_max_age_days") {
      auto n = uint_value(value);
      if (!n || *n > UINT32_MAX) return bad("a whole number below 2^32");
      c.output_max_age_days = static_cast<std::uint32_t>(*n);
    }
  }
  return c;
}

}  // namespace wendro::daemon
