#include "client/install/prompts.hpp"

#include <cstdio>

#include "client/config/dir.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client::install {

Result<std::string> prompt_line(std::string_view question, const Console& console, std::istream& in) {
  console.print(question);
  if (std::fflush(console.out) != 0) return fail("flushing standard output failed");
  std::string line;
  if (!std::getline(in, line)) return fail("reading the answer from standard input failed");
  return std::string(text::trim_space(line));
}

std::vector<std::string> split_comma_list(std::string_view answer) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t comma = answer.find(',');
    const std::string_view piece = text::trim_space(answer.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) return out;
    answer.remove_prefix(comma + 1);
  }
}

Result<bool> confirm_yes_no(std::string_view question, bool default_answer, const Console& console, std::istream& in) {
  console.print(question);
  if (std::fflush(console.out) != 0) return fail("flushing standard output failed");
  std::string line;
  if (!std::getline(in, line)) {
    if (in.bad()) return fail("reading the answer from standard input failed");
    line.clear();  // the end of input is an empty answer
  }
  const std::string answer = text::ascii_lower(text::trim_space(line));
  if (answer == "y" || answer == "yes") return true;
  if (answer == "n" || answer == "no") return false;
  return default_answer;
}

Result<std::filesystem::path> client_config_toml_path() {
  auto dir = client_config_dir();
  if (!dir) return fail("could not determine config directory");
  return *dir / "config.toml";
}

}  // namespace wendro::client::install
