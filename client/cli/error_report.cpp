/*
 * Flattens an error's chain into one printable text: error_report picks the layout by the chain's
 * length, and with_lead writes each entry with its further lines aligned.
 */
#include "client/cli/error_report.hpp"

#include <fmt/format.h>

namespace wendro::client::cli {

namespace {

// `text` after `lead`, its further lines indented by the width of `lead`.
std::string with_lead(const std::string& lead, const std::string& text) {
  std::string out = lead, indent(lead.size(), ' ');
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out + "\n";
}

}  // namespace

std::string error_report(const Error& error) {
  auto chain = error.chain();
  // Reading front() of an empty chain would be undefined, so this case leaves first.
  if (chain.empty()) return "Error: \n";
  std::string out = with_lead("Error: ", chain.front());
  if (chain.size() == 1) return out;
  out += "\nCaused by:\n";
  if (chain.size() == 2) return out + with_lead("    ", chain[1]);
  // Entry 0 is already the headline, so numbering is shifted by one: chain[1] gets "    0: ",
  // seven columns wide, and its further lines are indented by seven spaces.
  for (std::size_t i = 1; i < chain.size(); ++i) out += with_lead(fmt::format("{:>5}: ", i - 1), chain[i]);
  return out;
}

}  // namespace wendro::client::cli
