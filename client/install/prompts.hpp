#pragma once
// The questions of the interactive commands (`install`, the node repairs of `doctor`): one
// line read per question, trimmed; yes/no answers read the same way everywhere.

#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "client/console.hpp"
#include "util/error.hpp"

namespace wendro::client::install {

// The question written without a line end, then one trimmed line; the end of input fails.
Result<std::string> prompt_line(std::string_view question, const Console& console, std::istream& in);
// "y"/"yes" true, "n"/"no" false (any case), anything else, the end of input included, the
// default. The caller's question carries its "[Y/n]" hint.
Result<bool> confirm_yes_no(std::string_view question, bool default_answer, const Console& console, std::istream& in);

// A comma-separated answer (addresses): its pieces trimmed, empty ones dropped, in order.
std::vector<std::string> split_comma_list(std::string_view answer);

// config.toml in the client's per-user configuration folder (beside profiles.toml).
Result<std::filesystem::path> client_config_toml_path();

}  // namespace wendro::client::install
