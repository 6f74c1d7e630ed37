/*
 * Turns what a user typed or left out into definite values (an absolute path, a quoted TOML
 * string, a shell) and words the client's messages. The functions share no state and can be called
 * in any order. The path and shell helpers also read the file system, the working directory or the
 * environment, so their results depend on where the client runs. Only the banner prints; the
 * others hand their result back to the caller.
 */
#include "client/arg_helpers.hpp"

#include <cstdlib>
#include <cctype>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/toml/writer.hpp"

namespace wendro::client {

namespace {

// Accepts Windows forms on every platform: "C:/x" and "C:\x" count as absolute, "C:x" does not.
// The cast is needed because isalpha is undefined for negative char values.
bool is_absolute_text(std::string_view text) {
  const auto drive = text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
                     (text[2] == '/' || text[2] == '\\');
  return drive || text.starts_with('/') || text.starts_with("\\\\");
}

}  // namespace

// An absolute path comes back untouched. A relative one that exists is resolved, symlinks
// included; a missing one is only joined to the working directory, so "../x" keeps its "..".
std::string absolute_path_arg(const std::string& path) {
  if (is_absolute_text(path)) return path;
  std::error_code ec;
  if (!path.empty())
    if (auto resolved = std::filesystem::canonical(path, ec); !ec) return resolved.string();
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return path;
  return path.empty() ? cwd.string() : (cwd / path).string();
}

std::string toml_string_literal(std::string_view text) { return toml::quote_string(text); }

std::string shell_or_default(const std::optional<std::string>& shell) {
  // A given shell wins even when empty, while an empty SHELL counts as unset.
  if (shell) return *shell;
  const char* env = std::getenv("SHELL");
  if (env && *env) return env;
  return "/bin/sh";
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t max) {
  // Counts UTF-8 lead bytes, so a character is one whatever its length.
  auto chars = [](std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  if (chars(text) <= max) return std::string(text);
  // The dots count towards max: with max 8, "hello world" keeps 5 characters and becomes
  // "hello...".
  std::size_t keep = max >= 3 ? max - 3 : 0, i = 0, seen = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Stops on the lead byte of the first character to drop, so the cut never splits a
      // character.
      if (seen == keep) break;
      ++seen;
    }
  }
  return std::string(text.substr(0, i)) + "...";
}

void print_connected_banner(const Console& console, const std::optional<std::string>& version,
                            const std::optional<std::string>& platform, const std::optional<std::string>& address) {
  if (!version || !platform) return;
  if (address)
    console.eprint(fmt::format("\rConnected to {} - wendrod v{} ({})\n", *address, *version, *platform));
  else
    console.eprint(fmt::format("Connected to wendrod v{} ({})\n", *version, *platform));
}

std::string error_report(const Error& error) {
  auto chain = error.chain();
  std::string_view first = chain.empty() ? std::string_view() : std::string_view(chain.front());
  // A daemon's refusal reads "error: ..." where it is passed on; the report says "Error: " once.
  if (first.starts_with("error: ")) first.remove_prefix(7);
  std::string out = "Error: " + std::string(first) + "\n";
  if (chain.size() <= 1) return out;
  out += "\nCaused by:\n";
  // A single cause is printed without a number; two or more are numbered from 0.
  const bool numbered = chain.size() > 2;
  for (std::size_t i = 1; i < chain.size(); ++i) {
    // Seven spaces match the width of "{:>5}: ".
    std::string indent = numbered ? std::string(7, ' ') : std::string(4, ' ');
    std::string text = chain[i];
    // Further lines of one cause line up under its first.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1 + indent.size()))
      text.insert(at + 1, indent);
    out += numbered ? fmt::format("{:>5}: {}\n", i - 1, text) : "    " + text + "\n";
  }
  return out;
}

// An empty list gives no notice, even when strict; otherwise strict decides between an error and a
// warning.
Result<std::optional<std::string>> undelivered_members_notice(bool strict, const std::vector<std::string>& names) {
  if (names.empty()) return std::optional<std::string>();
  const std::string joined = fmt::format("{}", fmt::join(names, ", "));
  if (strict) return failf("message was not delivered to {}", joined);
  return std::optional<std::string>(fmt::format("warning: not delivered to {} member(s): {}", names.size(), joined));
}

}  // namespace wendro::client
