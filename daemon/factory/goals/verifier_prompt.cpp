/*
 * Assembles the message a goal's verifier starts from, appending to one string in reading order:
 * the goal with its branch and clone, any context, the acceptance checks, the judging rules and
 * the JSON answer form. It only formats text; nothing is run or stored here.
 */
#include "daemon/factory/goals/verifier_prompt.hpp"

#include <fmt/format.h>

#include "daemon/factory/answers/text_forms.hpp"

namespace wendro::factory {

std::string verifier_prompt(const FactoryCard& goal, const std::optional<std::string>& context, std::string_view branch,
                            std::string_view clone) {
  std::string out = fmt::format("You are the factory's verifier. The work of the goal \"{}\" has landed on `{}`, and `{}` is a fresh clone of it.",
                                one_line(goal.title), branch, clone);
  if (context) out += "\n\n" + *context;
  out += "\n\nAcceptance checks:\n";
  for (const FactoryAcceptanceCheck& check : goal.acceptance) {
    if (check.verify)
      out += fmt::format("- id `{}`: {}\n  Command: `{}`\n", check.id.to_string(), one_line(check.text), *check.verify);
    else
      out += fmt::format("- id `{}`: {} (no command: judge it from the code)\n", check.id.to_string(), one_line(check.text));
  }
  out += fmt::format(
      "\nCheck every one. For a check with a command, run exactly that command in the foreground in `{}` and wait for it: it "
      "passes only when it exits 0. For a check without a command, read the code and judge it strictly: when you cannot "
      "confirm it, it fails. Change nothing, commit nothing, and do not try to fix anything. End your answer with one fenced "
      "block starting with ```json holding ",
      clone);
  // The JSON sample is appended as a raw string, outside fmt::format, which would take its braces
  // for replacement fields; the sentence before it stops at "holding " so that the sample
  // continues it.
  out += R"({"verified": [{"id": "<check id>", "passed": true, "evidence": "<the exit status and the last line of output, or what you saw>"}]})";
  out += ", one entry per check.";
  return out;
}

}  // namespace wendro::factory
