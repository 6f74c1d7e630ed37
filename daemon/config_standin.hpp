#pragma once
// STAND-IN until configuration loading exists: reads only a few top-level keys of
// config.toml written as `key = "text"` or `key = 123`, ignoring every other line. Replace
// with the real loader; nothing else should grow here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace wendro::daemon {

struct StandinConfig {
  std::string bind = "127.0.0.1";
  std::uint16_t port = 9178;
  std::optional<std::string> log_filter;
  std::optional<std::string> display_name;
  std::uint64_t drain_timeout_secs = 10;
  std::optional<std::string> token;
  std::optional<std::uint64_t> output_keep_rows;
  std::optional<std::uint32_t> output_max_age_days;
};

// A missing file gives the defaults; an unreadable file or a known key with a value of the
// wrong form is an error.
Result<StandinConfig> load_standin_config(const std::filesystem::path& path);

}  // namespace wendro::daemon
