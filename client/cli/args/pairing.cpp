// Arguments of `pairing`: generate a code, set a custom password, clear it, show its status.
// The password itself is never an argument: the command reads it from the terminal or stdin.

#include <charconv>

#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client::cli {

// "never" (any case) gives "never"; a positive number with m, h or d (either case) gives its
// seconds in decimal.
ValueCheck expiry_value() {
  return [](std::string_view text) -> Result<std::string> {
    const std::string lower = text::ascii_lower(text);
    auto refuse = [&] { return failf("invalid expiry `{}`: use a number with m, h or d (30m, 24h, 7d), or never", lower); };
    if (lower == "never") return std::string("never");
    if (lower.size() < 2) return refuse();
    std::uint64_t unit = lower.back() == 'm' ? 60 : lower.back() == 'h' ? 3600 : lower.back() == 'd' ? 86400 : 0;
    std::string_view number = std::string_view(lower).substr(0, lower.size() - 1);
    if (number.starts_with('+')) number.remove_prefix(1);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    if (!unit || number.empty() || ec != std::errc() || end != number.data() + number.size() || n == 0 ||
        n > UINT64_MAX / unit)
      return refuse();
    return std::to_string(n * unit);
  };
}

void add_pairing_builders(ArgBuilders& b) {
  b["pairing"] = [](Command& c) {
    c.sub(command("generate",
                  "Generate a pairing code on the connected node and print it with its pairing link. Shown once")
              .arg(option("expires")
                       .def("24h")
                       .checked(expiry_value())
                       .about("When the code expires: a number with m, h or d (30m, 24h, 7d), or never"))
              .arg(flag("reusable").about("Keep the code valid after its first use (default: single use)")))
        .sub(command("set", "Set a custom pairing password (16+ characters), read from the terminal or from stdin")
                 .arg(option("expires")
                          .def("never")
                          .checked(expiry_value())
                          .about("When the password expires: a number with m, h or d, or never"))
                 .arg(flag("single_use").about("Clear the password after its first use (default: reusable)")))
        .sub(command("clear", "Remove the pairing code or password"))
        .sub(command("status", "Show whether pairing is active, its kind and expiry. Never the code"));
  };
}

}  // namespace wendro::client::cli
