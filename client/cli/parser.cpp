/*
 * Turns the words typed after the program name into values for each command level, or into a text
 * with an exit status. One LineParser walks the words from left to right, and step() hands each to
 * the option, word or unparsed handling of the current command. A subcommand name closes the level
 * above it, so the parent's environment fallbacks, defaults and required checks are settled before
 * the child's words are read. The handlers share the cursor, the current command and the open
 * level through members, and the first error or help request ends the walk.
 */
#include "client/cli/parser.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "client/cli/help.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client::cli {

// The text is copied out of the environment block, so the result stays valid if the variable
// changes later.
Environment process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v || !text::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
  };
}

namespace {

// A usage error: the message, the command whose usage is shown, and an optional tip.
struct UsageError {
  std::string message;
  std::string tip;
};

// Good for one run() only: the cursor and counters are not reset, and the result is moved out of
// line_.
class LineParser {
 public:
  LineParser(const Command& root, const std::vector<std::string>& words, const Environment& env)
      : root_(root), words_(words), env_(env) {}

  ParseOutcome run() {
    cmd_ = &root_;
    names_ = {root_.name};
    // The root's level must exist before the first word is read, because level() takes the last
    // entry.
    line_.levels.emplace_back();
    while (next_ < words_.size()) {
      if (auto exit = step()) return *exit;
    }
    // A command whose table is still to come has its words kept, not its subcommand chosen.
    if (cmd_->requires_subcommand && !(cmd_->unparsed && words_for_cmd_ > 0)) {
      // `wendro` alone has counted no words and shows the help; `wendro --host a` has counted two
      // and gets the usage error below.
      if (words_for_cmd_ == 0 && cmd_->help_on_empty)
        return ParseExit{render_help(*cmd_, names_, HelpForm::short_form, env_), true, 2};
      return usage_error({"a subcommand is required but one was not provided", {}});
    }
    // Only the last command is still open here; word() closed each level above it on the way down.
    if (auto err = finish_level()) return usage_error(*err);
    return std::move(line_);
  }

 private:
  // One word (or an option with its value); an exit ends the parse.
  std::optional<ParseExit> step() {
    const std::string& w = words_[next_++];
    ++words_for_cmd_;
    // Tested before `--` and the options, so an unparsed command keeps those words exactly as
    // typed.
    if (cmd_->unparsed) return take_unparsed(w);
    if (!only_positional_ && w == "--") {
      only_positional_ = true;
      return std::nullopt;
    }
    // A handler reports in two ways: it returns an exit for help or version, or fills `err` for a
    // usage error. Neither means that parsing goes on.
    std::optional<UsageError> err;
    if (!only_positional_ && w.starts_with("--")) {
      auto exit = long_option(w.substr(2), err);
      if (exit) return exit;
    } else if (!only_positional_ && w.size() > 1 && w[0] == '-') {
      auto exit = short_options(w, err);
      if (exit) return exit;
    } else {
      // A lone "-" and an empty word also land here, as ordinary values.
      auto exit = word(w, err);
      if (exit) return exit;
    }
    if (err) return usage_error(*err);
    return std::nullopt;
  }

  std::optional<ParseExit> take_unparsed(const std::string& w) {
    // Only the first word can ask for help; a later `-h` is kept with the other words for the
    // command itself.
    if (words_for_cmd_ == 1 && (w == "-h" || w == "--help"))
      return help_exit(w == "-h" ? HelpForm::short_form : HelpForm::long_form);
    // A group whose table is partly declared: its declared subcommands are parsed.
    if (words_for_cmd_ == 1 && cmd_->find(w)) {
      std::optional<UsageError> err;
      auto exit = word(w, err);
      if (err) return usage_error(*err);
      return exit;
    }
    // The first kept word creates the slot and later ones append to it, so typed order is
    // preserved.
    auto& slot = level()[std::string(kUnparsedId)];
    slot.values.push_back(w);
    return std::nullopt;
  }

  std::optional<ParseExit> long_option(std::string_view body, std::optional<UsageError>& err) {
    std::optional<std::string> inline_value;
    std::string name(body);
    // The split is at the first "=", so `--name=a=b` gives the value "a=b", and `--name=` gives an
    // empty value rather than a missing one.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = std::string(body.substr(0, eq));
      inline_value = std::string(body.substr(eq + 1));
    }
    const Arg* arg = find_long(name);
    // The declared options are searched first, so a command may define its own `--help` or
    // `--version`.
    if (!arg && name == "help") return help_exit(HelpForm::long_form);
    if (!arg && name == "version" && !cmd_->version.empty()) return version_exit();
    if (!arg) {
      err = unexpected("--" + name);
      return std::nullopt;
    }
    if (arg->flag) {
      if (inline_value) {
        err = UsageError{fmt::format("unexpected value '{}' for '{}' found; no more were expected", *inline_value,
                                     arg_display(*arg)),
                         {}};
        return std::nullopt;
      }
      err = add_value(*arg, "true");
      return std::nullopt;
    }
    // When next_value finds nothing it has already filled `err`, and the next line must then leave
    // it alone.
    if (!inline_value) inline_value = next_value(*arg, err);
    if (inline_value) err = add_value(*arg, *inline_value);
    return std::nullopt;
  }

  // Reads a cluster of letters. Flags can be chained, but the first letter that takes a value uses
  // up the rest of the word. With a flag `a` and an option `p`, `-ap80` and `-ap=80` both set `a`
  // and give `p` the value "80".
  std::optional<ParseExit> short_options(const std::string& w, std::optional<UsageError>& err) {
    for (std::size_t j = 1; j < w.size(); ++j) {
      char c = w[j];
      const Arg* arg = find_short(c);
      if (!arg && c == 'h') return help_exit(HelpForm::short_form);
      if (!arg && c == 'V' && !cmd_->version.empty()) return version_exit();
      if (!arg) {
        err = unexpected(std::string("-") + c);
        return std::nullopt;
      }
      if (arg->flag) {
        if (j + 1 < w.size() && w[j + 1] == '=') {
          err = UsageError{fmt::format("unexpected value '{}' for '{}' found; no more were expected", w.substr(j + 2),
                                       arg_display(*arg)),
                           {}};
          return std::nullopt;
        }
        if ((err = add_value(*arg, "true"))) return std::nullopt;
        continue;
      }
      std::string rest = w.substr(j + 1);
      if (rest.starts_with('=')) rest.erase(0, 1);
      std::optional<std::string> value = rest;
      // Nothing follows the letter, so the value is the next word. `-p=` does not come this way:
      // it gives an empty value.
      if (j + 1 >= w.size()) value = next_value(*arg, err);
      if (value) err = add_value(*arg, *value);
      return std::nullopt;
    }
    return std::nullopt;
  }

  // A word that is not an option: a subcommand name where the command has subcommands, else
  // the next positional value.
  std::optional<ParseExit> word(const std::string& w, std::optional<UsageError>& err) {
    // A command that has subcommands does not take plain words as positionals, except after `--`.
    if (!cmd_->subcommands.empty() && !only_positional_) {
      if (w == "help") return help_subcommand();
      const Command* sub = cmd_->find(w);
      if (!sub) {
        err = UsageError{fmt::format("the subcommand '{}' wasn't recognized", w), {}};
        return std::nullopt;
      }
      // Must run before cmd_ changes, because it checks the arguments of cmd_ against the open
      // level. A failure here therefore shows the parent's usage.
      if ((err = finish_level())) return std::nullopt;
      cmd_ = sub;
      names_.push_back(sub->name);
      line_.path.push_back(sub->name);
      line_.levels.emplace_back();
      // The counters and the typed ids belong to one level, so an id used by the parent may be
      // typed again for the child.
      words_for_cmd_ = 0;
      positional_index_ = 0;
      seen_.clear();
      return std::nullopt;
    }
    const Arg* arg = next_positional();
    if (!arg) {
      err = unexpected(w);
      return std::nullopt;
    }
    err = add_value(*arg, w);
    return std::nullopt;
  }

  // `help [COMMAND]...`: the long help of the named command, below the current one.
  std::optional<ParseExit> help_subcommand() {
    // Takes all remaining words as a command path, so `help daemon link` shows the help of `daemon
    // link`. cmd_ stays where it is, and an unknown name prints the usage of the command that
    // `help` was typed under.
    const Command* target = cmd_;
    std::vector<std::string> names = names_;
    while (next_ < words_.size()) {
      const std::string& w = words_[next_++];
      const Command* sub = target->find(w);
      if (!sub) return usage_error({fmt::format("the subcommand '{}' wasn't recognized", w), {}});
      target = sub;
      names.push_back(sub->name);
    }
    return ParseExit{render_help(*target, names, HelpForm::long_form, env_), false, 0};
  }

  // Finds the positional at positional_index_ and moves the index on. For `rename-node` the first
  // call returns node_id, the second name, and the third null, which the caller reports as
  // unexpected. A repeatable positional leaves the index in place and so takes each word that
  // follows.
  const Arg* next_positional() {
    std::size_t index = 0;
    for (const auto& a : cmd_->args) {
      if (!a.positional()) continue;
      if (index == positional_index_) {
        if (!a.repeatable) ++positional_index_;
        return &a;
      }
      ++index;
    }
    return nullptr;
  }

  // The next word as an option's value; a word starting with "-" is not taken (it needs "=").
  std::optional<std::string> next_value(const Arg& arg, std::optional<UsageError>& err) {
    if (next_ < words_.size()) {
      const std::string& v = words_[next_];
      // A lone "-" is accepted as a value; "-5" is not and has to be typed as `--name=-5`.
      if (!(v.size() > 1 && v[0] == '-')) {
        ++next_;
        ++words_for_cmd_;
        return v;
      }
    }
    err = UsageError{fmt::format("a value is required for '{}' but none was supplied", arg_display(arg)), {}};
    return std::nullopt;
  }

  // Repeats are judged by seen_, which holds only ids typed at this level. A repeatable option
  // appends to its slot, so with a comma delimiter `a,b` followed by `c` ends as three values.
  std::optional<UsageError> add_value(const Arg& arg, const std::string& raw) {
    if (seen_.contains(arg.id) && !arg.repeatable)
      return UsageError{fmt::format("the argument '{}' cannot be used multiple times", arg_display(arg)), {}};
    seen_.insert(arg.id);
    auto& slot = level()[arg.id];
    slot.source = ValueSource::command_line;
    if (arg.flag) {
      slot.values = {"true"};
      return std::nullopt;
    }
    return check_into(arg, raw, slot.values);
  }

  // Runs the value check on each piece of `raw` and appends the checked forms.
  std::optional<UsageError> check_into(const Arg& arg, const std::string& raw, std::vector<std::string>& out) const {
    std::vector<std::string> pieces;
    if (arg.delimiter) {
      // Empty pieces are kept: "a,b" gives "a" and "b", while "a," gives "a" and an empty piece.
      // Each piece then has to pass the checks on its own.
      std::size_t start = 0;
      for (;;) {
        auto cut = raw.find(arg.delimiter, start);
        pieces.push_back(raw.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos) break;
        start = cut + 1;
      }
    } else {
      pieces.push_back(raw);
    }
    for (auto& piece : pieces) {
      if (!arg.values.empty()) {
        bool known = std::any_of(arg.values.begin(), arg.values.end(), [&](const auto& v) { return v.name == piece; });
        if (!known) {
          std::vector<std::string> names;
          for (const auto& v : arg.values) names.push_back(v.name);
          return UsageError{fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", piece, arg_display(arg),
                                        fmt::join(names, ", ")),
                            {}};
        }
      }
      // The checked form replaces the typed one, so later comparisons such as required_if_eq see
      // the normalized text.
      if (arg.check) {
        auto checked = arg.check(piece);
        if (!checked)
          return UsageError{
              fmt::format("invalid value '{}' for '{}': {}", piece, arg_display(arg), checked.error().to_string()), {}};
        piece = std::move(*checked);
      }
      out.push_back(std::move(piece));
    }
    return std::nullopt;
  }

  // Environment fallbacks, defaults, required arguments and the relations between them, for
  // the command whose words have all been read.
  std::optional<UsageError> finish_level() {
    // Two passes are needed: the first fills in all missing values, and the second can then test
    // relations between arguments in whatever order they are declared.
    ArgMap& values = level();
    for (const auto& arg : cmd_->args) {
      // This gives the precedence: command line, then environment, then default.
      if (values.contains(arg.id)) continue;
      if (!arg.env.empty()) {
        if (auto v = env_(arg.env)) {
          if (auto err = from_environment(arg, *v, values)) return err;
          // Skips the default even when a flag's variable says "false" and nothing was stored.
          continue;
        }
      }
      if (arg.default_value) {
        ArgValues slot{{}, ValueSource::default_value};
        if (auto err = check_into(arg, *arg.default_value, slot.values)) return err;
        values[arg.id] = std::move(slot);
      }
    }
    // Presence includes values from the environment and from defaults, so either can satisfy a
    // requirement or cause a conflict.
    for (const auto& arg : cmd_->args) {
      bool present = values.contains(arg.id);
      const bool excused = std::any_of(arg.required_unless_ids.begin(), arg.required_unless_ids.end(),
                                       [&](const std::string& id) { return values.contains(id); });
      // True when another argument holds the given value, compared as exact text against each of
      // its values.
      const bool required_here =
          std::any_of(arg.required_if_eq.begin(), arg.required_if_eq.end(), [&](const auto& rule) {
            auto it = values.find(rule.first);
            return it != values.end() && std::find(it->second.values.begin(), it->second.values.end(), rule.second) !=
                                             it->second.values.end();
          });
      if ((arg.required || !arg.required_unless_ids.empty() || required_here) && !present && !excused)
        return UsageError{fmt::format("the following required argument was not provided: {}", arg_display(arg)), {}};
      if (!present) continue;
      for (const auto& id : arg.requires_ids) {
        const Arg* other = cmd_->find_arg(id);
        // An id that this command does not declare is ignored, here and in the conflicts below.
        if (other && !values.contains(id))
          return UsageError{fmt::format("the following required argument was not provided: {}", arg_display(*other)),
                            {}};
      }
      for (const auto& id : arg.conflicts_ids) {
        const Arg* other = cmd_->find_arg(id);
        if (other && values.contains(id))
          return UsageError{
              fmt::format("the argument '{}' cannot be used with '{}'", arg_display(arg), arg_display(*other)), {}};
      }
    }
    return std::nullopt;
  }

  // A flag's variable must read "true" or "false"; other values go through the value check.
  std::optional<UsageError> from_environment(const Arg& arg, const std::string& v, ArgMap& values) const {
    if (arg.flag) {
      // "false" leaves the flag absent rather than storing a value, so presence alone means the
      // flag is on.
      if (v == "false") return std::nullopt;
      if (v != "true")
        return UsageError{
            fmt::format("invalid value '{}' for '{}'\n  [possible values: true, false]", v, arg_display(arg)), {}};
      values[arg.id] = ArgValues{{"true"}, ValueSource::environment};
      return std::nullopt;
    }
    ArgValues slot{{}, ValueSource::environment};
    if (auto err = check_into(arg, v, slot.values)) return err;
    values[arg.id] = std::move(slot);
    return std::nullopt;
  }

  // An option the current command does not declare. When the root declares it, the user
  // most likely put a connection option after the command name.
  UsageError unexpected(const std::string& what) const {
    UsageError err{fmt::format("unexpected argument '{}' found", what), {}};
    // Below the root the path has at least one entry, which makes the front() in the tip valid.
    if (cmd_ != &root_ && what.starts_with("--")) {
      auto name = what.substr(2);
      for (const auto& a : root_.args)
        if (a.long_name == name)
          err.tip = fmt::format("connection options go before the command name: '{} {} {} ...'", root_.name,
                                arg_display(a), line_.path.front());
    }
    return err;
  }

  const Arg* find_long(const std::string& name) const {
    // Positionals have an empty long name; without the first test, `--=x` would match one of them.
    for (const auto& a : cmd_->args)
      if (!a.long_name.empty() && a.long_name == name) return &a;
    return nullptr;
  }
  const Arg* find_short(char c) const {
    for (const auto& a : cmd_->args)
      if (a.short_name == c) return &a;
    return nullptr;
  }

  ArgMap& level() { return line_.levels.back(); }

  ParseExit help_exit(HelpForm form) const { return ParseExit{render_help(*cmd_, names_, form, env_), false, 0}; }
  // Prints the root's name and version, whichever command accepted the option.
  ParseExit version_exit() const { return ParseExit{fmt::format("{} {}\n", root_.name, root_.version), false, 0}; }

  // Shows the usage of the command current at the time of the error, on standard error with status
  // 2.
  ParseExit usage_error(const UsageError& err) const {
    std::string text = fmt::format("error: {}\n\n", err.message);
    if (!err.tip.empty()) text += fmt::format("  tip: {}\n\n", err.tip);
    text += fmt::format("Usage: {}\n\nFor more information, try '--help'.\n", usage_line(*cmd_, names_));
    return ParseExit{std::move(text), true, 2};
  }

  // The three references must outlive the parser, and cmd_ points into the tree under root_, so
  // the tree must not change during a run.
  const Command& root_;
  const std::vector<std::string>& words_;
  const Environment& env_;
  const Command* cmd_ = nullptr;
  std::vector<std::string> names_;  // program name, then the path
  ParsedLine line_;
  std::size_t next_ = 0;
  // Words read since the current command's name, including option values taken from the next word.
  std::size_t words_for_cmd_ = 0;
  std::size_t positional_index_ = 0;
  // Never reset, and it need not be: once it is set, word() no longer goes down to a subcommand.
  bool only_positional_ = false;
  std::set<std::string, std::less<>> seen_;  // ids typed at the current level
};

}  // namespace

ParseOutcome parse_words(const Command& root, const std::vector<std::string>& words, const Environment& env) {
  return LineParser(root, words, env).run();
}

}  // namespace wendro::client::cli
