/*
 * Renders help as plain text from the command tree. render_help puts together the about text, the
 * usage line and up to three sections, turning arguments into rows with arg_row and leaving the
 * layout to write_rows. The short and long forms share this path and differ in which texts are
 * picked and how argument rows are laid out. Environment values are read through the function
 * passed in, so the output depends on it as well as on the table. help_for_path walks the tree by
 * words and ends in the same render_help, in long form.
 */
#include "client/cli/help.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "util/text/unicode.hpp"

namespace wendro::client::cli {

namespace {

constexpr std::string_view kHelpSubcommandAbout = "Print this message or the help of the given subcommand(s)";

// One entry of a section, already turned into text, so that write_rows needs to know nothing of
// commands or arguments.
struct Row {
  std::string left;
  std::string right;
  std::vector<std::string> below;  // further lines under the right column
};

// Short form: the help beside each entry. Long form (arguments of `--help`): the help on its
// own lines below the entry, an empty line between entries.
void write_rows(std::string& out, std::string_view heading, const std::vector<Row>& rows,
                HelpForm form = HelpForm::short_form) {
  // An empty section leaves no heading behind, so a command without subcommands shows no
  // "Commands:".
  if (rows.empty()) return;
  if (form == HelpForm::long_form) {
    out += fmt::format("{}:\n", heading);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      out += fmt::format("  {}\n", rows[i].left);
      // A help of several paragraphs keeps every line in the help column.
      for (std::size_t start = 0; !rows[i].right.empty() && start <= rows[i].right.size();) {
        auto end = rows[i].right.find('\n', start);
        // The last line has no newline after it, so it ends at the text's end; start then becomes
        // size + 1 and the loop stops. A text that ends in a newline gets one more pass with start
        // equal to the size, which prints an empty line.
        if (end == std::string::npos) end = rows[i].right.size();
        auto line = std::string_view(rows[i].right).substr(start, end - start);
        // Empty lines are written without the ten-space indent, so paragraph breaks carry no
        // trailing spaces.
        out += line.empty() ? std::string("\n") : fmt::format("          {}\n", line);
        start = end + 1;
      }
      for (const auto& line : rows[i].below) out += line.empty() ? "\n" : fmt::format("          {}\n", line);
      // Separates entries only; the empty line after the last one comes from the section's own
      // newline below.
      if (i + 1 < rows.size()) out += "\n";
    }
    out += "\n";
    return;
  }
  std::size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.left.size());
  out += fmt::format("{}:\n", heading);
  for (const auto& r : rows) {
    // Without a right column the left one is not padded, which avoids trailing spaces.
    if (r.right.empty())
      out += fmt::format("  {}\n", r.left);
    else
      out += fmt::format("  {:<{}}  {}\n", r.left, width, r.right);
    for (const auto& line : r.below) out += fmt::format("  {:<{}}  {}\n", "", width, line);
  }
  out += "\n";
}

// Four spaces stand in for a missing "-x, ", so the long names line up whether or not an option
// has a short one.
std::string option_left(const Arg& a) {
  std::string left = a.short_name ? fmt::format("-{}, ", a.short_name) : std::string("    ");
  left += "--" + a.long_name;
  if (a.takes_value()) left += fmt::format(" <{}>", a.value_name);
  return left;
}

std::string positional_left(const Arg& a) {
  std::string left = a.required ? fmt::format("<{}>", a.value_name) : fmt::format("[{}]", a.value_name);
  if (a.repeatable) left += "...";
  return left;
}

// The help column of an argument: its text, then what the parser fills in on its own.
Row arg_row(const Arg& a, HelpForm form, const Environment& env) {
  Row row{a.positional() ? positional_left(a) : option_left(a), {}, {}};
  std::string text = form == HelpForm::long_form && !a.long_help.empty() ? a.long_help : a.help;
  std::vector<std::string> notes;
  if (!a.env.empty()) {
    // A hidden value is never read, and the note then looks the same as for an unset variable:
    // only the name is shown.
    auto v = a.hide_env_value ? std::nullopt : env(a.env);
    notes.push_back(v ? fmt::format("[env: {}={}]", a.env, *v) : fmt::format("[env: {}]", a.env));
  }
  if (a.default_value) notes.push_back(fmt::format("[default: {}]", *a.default_value));
  bool values_have_help =
      std::any_of(a.values.begin(), a.values.end(), [](const PossibleValue& v) { return !v.help.empty(); });
  // The long list needs at least one value with a help text; otherwise even `--help` keeps the
  // names in a one-line note.
  if (!a.values.empty() && (form == HelpForm::short_form || !values_have_help)) {
    std::vector<std::string> names;
    for (const auto& v : a.values) names.push_back(v.name);
    notes.push_back(fmt::format("[possible values: {}]", fmt::join(names, ", ")));
  } else if (!a.values.empty()) {
    std::size_t width = 0;
    // The extra column is for the colon. With `sessions` as the longest topic of `guide` the width
    // is 9, so "setup:" is padded by three spaces before the separating one.
    for (const auto& v : a.values) width = std::max(width, v.name.size() + 1);
    // Sets the list apart from the help text above it.
    row.below.push_back("");
    row.below.push_back("Possible values:");
    for (const auto& v : a.values) row.below.push_back(fmt::format("- {:<{}} {}", v.name + ":", width, v.help));
  }
  for (const auto& n : notes) text += (text.empty() ? "" : " ") + n;
  row.right = std::move(text);
  return row;
}

// Looks only at declared, visible options. The help and version entries that render_help adds do
// not count, so a command with nothing else shows no "[OPTIONS]" in its usage.
bool has_options(const Command& cmd) {
  return std::any_of(cmd.args.begin(), cmd.args.end(), [](const Arg& a) { return !a.positional() && !a.hidden; });
}

}  // namespace

// Unlike positional_left, this puts a positional in angle brackets even when it is optional. The
// short name is used only when there is no long one.
std::string arg_display(const Arg& arg) {
  if (arg.positional()) return fmt::format("<{}>", arg.value_name);
  std::string name = arg.long_name.empty() ? fmt::format("-{}", arg.short_name) : "--" + arg.long_name;
  if (arg.takes_value()) name += fmt::format(" <{}>", arg.value_name);
  return name;
}

std::string usage_line(const Command& cmd, const std::vector<std::string>& names) {
  std::string out = fmt::format("{}", fmt::join(names, " "));
  if (has_options(cmd)) out += " [OPTIONS]";
  for (const auto& a : cmd.args)
    if (a.positional() && !a.hidden) out += " " + positional_left(a);
  // An unparsed command has no declared subcommands to go by, so its requires_subcommand mark
  // alone decides between "<COMMAND>" and "[ARGS]...".
  if (!cmd.subcommands.empty() || (cmd.unparsed && cmd.requires_subcommand))
    out += cmd.requires_subcommand ? " <COMMAND>" : " [COMMAND]";
  else if (cmd.unparsed)
    out += " [ARGS]...";
  return out;
}

std::string render_help(const Command& cmd, const std::vector<std::string>& names, HelpForm form,
                        const Environment& env) {
  std::string out;
  const std::string& about = form == HelpForm::long_form && !cmd.long_about.empty() ? cmd.long_about : cmd.about;
  if (!about.empty()) out += about + "\n\n";
  out += fmt::format("Usage: {}\n\n", usage_line(cmd, names));

  std::vector<Row> commands;
  for (const auto& sub : cmd.subcommands)
    if (!sub.hidden) commands.push_back({sub.name, sub.about, {}});
  // Added only beside visible subcommands; a command whose subcommands are all hidden gets no
  // Commands section at all.
  if (!commands.empty()) commands.push_back({"help", std::string(kHelpSubcommandAbout), {}});
  // Passes no form, so subcommands stay in two columns even in the long help.
  write_rows(out, "Commands", commands);

  std::vector<Row> positionals, options;
  for (const auto& a : cmd.args) {
    if (a.hidden) continue;
    (a.positional() ? positionals : options).push_back(arg_row(a, form, env));
  }
  options.push_back({"-h, --help", "Print help", {}});
  if (!cmd.version.empty()) options.push_back({"-V, --version", "Print version", {}});
  write_rows(out, "Arguments", positionals, form);
  write_rows(out, "Options", options, form);

  // The options always hold at least the help entry, so the text ends in an empty line here. It
  // separates the after-help text; without one, its newline is removed.
  if (!cmd.after_help.empty())
    out += cmd.after_help + "\n";
  else
    out.pop_back();  // the empty line after the last section
  return out;
}

Result<std::string> help_for_path(const Command& root, std::string_view command_text, const Environment& env) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t pos = 0; pos < command_text.size();) {
    std::size_t start = pos;
    auto cp = text::next_code_point(command_text, pos);
    // next_code_point moves pos past what it read, which is what advances the loop. Bytes that
    // give no code point are kept as part of the word.
    if (cp && text::is_unicode_space(*cp)) {
      // Runs of white space add no empty words, and exchange leaves current empty for the next
      // one.
      if (!current.empty()) words.push_back(std::exchange(current, {}));
    } else {
      current.append(command_text.substr(start, pos - start));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));

  const Command* cmd = &root;
  std::vector<std::string> names{root.name};
  for (const auto& w : words) {
    // Skips the program's name wherever it occurs, so "wendro profile add" and "profile add" lead
    // to the same command. With no other words the root's help is returned.
    if (w == root.name) continue;
    const Command* sub = cmd->find(w);
    if (!sub) {
      std::vector<std::string> available;
      for (const auto& c : cmd->subcommands)
        if (!c.hidden) available.push_back(c.name);
      return failf("`{}` has no subcommand '{}'. Available: {}", fmt::join(names, " "), w,
                   fmt::join(available, ", "));
    }
    cmd = sub;
    // Keeps the word as typed, not the found command's name, so the usage line repeats what the
    // caller wrote.
    names.push_back(w);
  }
  return render_help(*cmd, names, HelpForm::long_form, env);
}

}  // namespace wendro::client::cli
