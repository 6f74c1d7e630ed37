/*
 * Builds the shell scripts that install agent programs and turns the output of programs into short
 * text; it runs nothing itself. An install script is a common head plus the steps of one provider,
 * two of which share the curl download. Failures the script detects itself are printed with the
 * "wendro-install: " prefix, which install_failure_text takes off again, so both places must use
 * the same text.
 */
#include "daemon/factory/programs/install_script.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "util/text/unicode.hpp"

namespace wendro::factory {

namespace {

// The curl download of a vendor's installer into a temporary file removed on exit.
std::string download_lines(std::string_view address) {
  // Doubled braces are fmt's way to write single ones. The address goes in unquoted, so it must
  // hold no characters special to the shell. The trap is set before the download, so the file is
  // also removed after exit 21, and `-f` makes an HTTP error fail instead of saving the error page
  // as the installer.
  return fmt::format(
      "command -v curl >/dev/null 2>&1 || {{ echo \"wendro-install: curl is not installed on this node; install curl and try again\"; exit 20; }}\n"
      "installer=\"$(mktemp)\"\n"
      "trap 'rm -f \"$installer\"' EXIT\n"
      "curl -fsSL --proto =https --tlsv1.2 --retry 2 --connect-timeout 20 {0} -o \"$installer\" || {{ echo \"wendro-install: could not "
      "download {0}; check that this node can reach the internet\"; exit 21; }}\n",
      address);
}

// Compares against ASCII directly, as std::isdigit is undefined for negative char values, which
// UTF-8 bytes can be.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(std::string text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes are not counted, so the cut falls before a whole character: "aéb" with n
    // = 2 is cut at byte 3 and gives "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count++ == n) {
      text.resize(i);
      break;
    }
  }
  return text;
}

}  // namespace

std::optional<AgentProgram> agent_program(AgentProvider provider) {
  switch (provider) {
    case AgentProvider::Claude: return AgentProgram{"claude", "Claude Code"};
    case AgentProvider::Codex: return AgentProgram{"codex", "Codex"};
    case AgentProvider::OpenCode: return AgentProgram{"opencode", "OpenCode"};
    case AgentProvider::OpenRouter: return std::nullopt;
  }
  return std::nullopt;
}

std::string_view provider_display_name(AgentProvider provider) {
  if (auto program = agent_program(provider)) return program->display_name;
  return "OpenRouter";
}

std::optional<AgentProvider> provider_from_name(std::string_view name) {
  const std::string_view trimmed = text::trim_unicode_space(name);
  // OpenRouter must stay out of this list: agent_program returns none for it, and the result is
  // dereferenced unchecked.
  for (AgentProvider p : {AgentProvider::Claude, AgentProvider::Codex, AgentProvider::OpenCode})
    if (agent_program(p)->id == trimmed) return p;
  return std::nullopt;
}

std::optional<std::string> install_script(AgentProvider provider) {
  // `set -eu` ends the script at the first failing command or unset variable, so HOME has to be
  // set.
  std::string script =
      "set -eu\n"
      "exec 1>&2\n"
      "export PATH=\"$HOME/.local/bin:$PATH:/usr/local/bin:/usr/bin:/bin\"\n"
      "mkdir -p \"$HOME/.local/bin\"\n"
      "cd \"$HOME\"\n";
  switch (provider) {
    case AgentProvider::Claude:
      return script + download_lines(kClaudeInstallAddress) + "bash \"$installer\"\n";
    case AgentProvider::OpenCode:
      // The link puts the program into ~/.local/bin, where find_user_program looks, and `-sfn`
      // replaces an older link on a reinstall.
      return script + download_lines(kOpenCodeInstallAddress) + "bash \"$installer\" --no-modify-path\n" +
             "ln -sfn \"$HOME/.opencode/bin/opencode\" \"$HOME/.local/bin/opencode\"\n";
    case AgentProvider::Codex:
      // The prefix makes npm place its global programs in ~/.local/bin, which needs no root
      // rights. This text does not pass through fmt, so its braces are single.
      return script +
             "command -v npm >/dev/null 2>&1 || { echo \"wendro-install: npm is not installed on this node; Codex installs through npm, so "
             "install Node.js with npm first\"; exit 22; }\n"
             "npm install --global --prefix \"$HOME/.local\" --no-fund --no-audit @openai/codex || { echo \"wendro-install: npm could not "
             "install @openai/codex; check that this node can reach the npm registry\"; exit 23; }\n";
    case AgentProvider::OpenRouter: return std::nullopt;
  }
  return std::nullopt;
}

const std::vector<std::pair<std::string, std::string>>& install_environment() {
  static const std::vector<std::pair<std::string, std::string>> env = {{"NO_COLOR", "1"},
                                                                      {"TERM", "dumb"},
                                                                      {"npm_config_update_notifier", "false"},
                                                                      {"npm_config_fund", "false"},
                                                                      {"npm_config_audit", "false"}};
  return env;
}

std::string strip_terminal_codes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b) {
      if (i + 1 < text.size() && text[i + 1] == '[') {
        // Skips to the final byte, which lies between '@' and '~'. In "\x1b[31mred" it stops on
        // 'm', the loop's own step passes it, and "red" remains. A sequence cut off at the end
        // just ends the loop.
        i += 2;
        while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
      } else {
        ++i;
      }
      continue;
    }
    // Newlines are dropped as well, so callers must split the text into lines first. Bytes from
    // 128 up pass, which keeps other UTF-8 text whole.
    if ((c < 32 && c != '\t') || c == 127) continue;
    // C1 controls (U+0080 to U+009F) are two bytes in UTF-8: 0xC2 then 0x80 to 0x9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::string install_failure_text(std::string_view output, std::optional<int> exit_code) {
  std::string last;
  for (std::string_view rest = output; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    // Codes are stripped before trimming, so a line made only of colour codes counts as empty and
    // does not replace the last real one.
    const std::string cleaned(text::trim_unicode_space(strip_terminal_codes(rest.substr(0, nl))));
    if (!cleaned.empty()) last = cleaned;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (last.empty()) return exit_code ? fmt::format("exited with code {} and no output", *exit_code) : std::string("was stopped by a signal");
  constexpr std::string_view kPrefix = "wendro-install: ";
  if (last.starts_with(kPrefix)) last.erase(0, kPrefix.size());
  return first_chars(std::move(last), 400);
}

std::optional<std::string> first_version(std::string_view output) {
  for (std::size_t i = 0; i < output.size(); ++i) {
    // Tries only the start of each run of digits: in "v1.2 build 10.20.30" the tries at 1 and 2
    // fail, and the one at 10 succeeds.
    if (!is_digit(output[i]) || (i > 0 && is_digit(output[i - 1]))) continue;
    std::uint64_t parts[3] = {};
    std::size_t at = i;
    bool ok = true;
    for (int k = 0; k < 3 && ok; ++k) {
      if (k > 0) {
        if (at >= output.size() || output[at] != '.') ok = false;
        else ++at;
      }
      if (!ok || at >= output.size() || !is_digit(output[at])) {
        ok = false;
        break;
      }
      // Reading stops once the value reaches 10^12, so the multiplication cannot overflow 64 bits.
      std::uint64_t n = 0;
      while (at < output.size() && is_digit(output[at]) && n < 1'000'000'000'000ULL) n = n * 10 + static_cast<std::uint64_t>(output[at++] - '0');
      parts[k] = n;
    }
    if (ok) return fmt::format("{}.{}.{}", parts[0], parts[1], parts[2]);
  }
  return std::nullopt;
}

}  // namespace wendro::factory
