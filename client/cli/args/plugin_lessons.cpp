// Arguments of `plugin` and `lessons`. Both groups parse and show their help; their bodies
// wait for the plugin and lessons services (the command answers which one is missing).

#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

namespace {

// "key=value", split at the first "=": either side may be empty.
ValueCheck key_value() {
  // Checks the form only and hands back the whole text, so whoever reads the value still has to
  // split it. `a=b=c` passes and means key `a` with value `b=c`; `a=` and `=b` pass as well, and
  // `ab` is refused with the message below.
  return [](std::string_view text) -> Result<std::string> {
    if (text.find('=') == std::string_view::npos) return failf("'{}' is not key=value", text);
    return std::string(text);
  };
}

Arg plugin_id() { return positional("id").needed().about("Plugin id"); }
Arg plugin_source() { return positional("source").needed().about("Git URL, or a directory on the connected node"); }
// Shared by `inspect`, `install` and `update`, so the option reads the same in each.
Arg git_ref() {
  Arg a = option("git_ref").about("Branch, tag or commit of a git source (default: its HEAD)");
  // The id stays `git_ref` for code that looks the value up, while the user types `--ref`. The
  // name is a plain field and not a chained setter, which is why the argument needs a local
  // variable.
  a.long_name = "ref";
  return a;
}
Arg node_option() { return option("node").checked(uuid_value()).about("Node id (default: the connected node)"); }
// The second parameter adds the short form `-y`. Of the subcommands below, `install` and `update`
// take this flag.
Arg yes_flag() { return flag("yes", 'y').about("Skip the confirmation prompt"); }

}  // namespace

// Adds the subcommands to the command it receives and returns that same object, not a copy, so the
// caller must keep it alive for as long as the reference is used.
Command& augment_plugin_subcommands(Command& plugin) {
  // Built ahead of the chain because its long name has to be assigned separately. The id is the
  // plural `params`, the option typed is `--param`, and repeating it collects several values:
  // `--param a=1 --param b=2` gives two. It is moved into `view` below and must not be used after
  // that.
  Arg params = option("params").many().checked(key_value()).about("Parameter for the view, as key=value (repeatable)");
  params.long_name = "param";
  plugin.sub(command("ls", "List installed plugins"))
      .sub(command("inspect", "Show what a plugin source contributes without installing it").arg(plugin_source()).arg(git_ref()))
      .sub(command("install", "Install a plugin from a git URL or a local directory")
               .arg(plugin_source())
               .arg(git_ref())
               .arg(option("on").many().split_at(',').checked(uuid_value()).about(
                   "Install only on these node ids (comma separated). Default: every node"))
               .arg(option("run_as").about("OS account plugin processes run as (default: the node's default_session_user)"))
               .arg(yes_flag()))
      .sub(command("update", "Move a plugin to a new commit (or re-read a local plugin's manifest)")
               .arg(plugin_id())
               .arg(git_ref())
               .arg(yes_flag()))
      .sub(command("rm", "Uninstall a plugin from every node").arg(plugin_id()))
      .sub(command("enable", "Turn an installed plugin on").arg(plugin_id()))
      .sub(command("disable", "Turn an installed plugin off without uninstalling it").arg(plugin_id()))
      .sub(command("status", "Install state of every plugin on a node").arg(node_option()))
      .sub(command("logs", "Show the tail of a plugin's log on a node").arg(plugin_id()).arg(node_option()))
      .sub(command("view", "Render a plugin view and print the reply as JSON")
               .arg(plugin_id())
               .arg(positional("view").needed().about("View id"))
               .arg(node_option())
               .arg(std::move(params)))
      .sub(command("run", "Run a background plugin command")
               .arg(plugin_id())
               .arg(positional("command").needed().about("Command id"))
               .arg(node_option())
               .arg(option("project").checked(uuid_value()).about("Project the command acts on"))
               .arg(option("session").checked(uuid_value()).about("Session the command acts on")));
  return plugin;
}

// Works like the plugin function above: it extends the given command and returns it. Lessons are
// addressed by UUID, checked while parsing, so `approve` and `drop` refuse a malformed id before
// their own code runs. `propose` needs title and body in that order, and a body of several words
// has to be quoted to stay one argument.
Command& declare_lessons_commands(Command& lessons) {
  lessons.sub(command("list", "Approved lessons for a repository (default: the current directory)").arg(option("repo")))
      .sub(command("pending", "Lessons agents proposed that wait for your review"))
      .sub(command("approve", "Approve a proposed lesson, for its repository or (`--global`) everywhere")
               .arg(positional("id").needed().checked(uuid_value()))
               .arg(flag("global")))
      .sub(command("drop", "Drop a lesson (proposed or approved)").arg(positional("id").needed().checked(uuid_value())))
      .sub(command("propose", "Propose a lesson yourself")
               .arg(positional("title").needed())
               .arg(positional("body").needed())
               .arg(option("repo")));
  return lessons;
}

void add_plugin_lessons_builders(ArgBuilders& b) {
  // The wrapper drops the returned reference, which gives this entry the same shape as a builder
  // that returns nothing. The `lessons` entry does the same.
  b["plugin"] = [](Command& c) { augment_plugin_subcommands(c); };
  b["lessons"] = [](Command& c) { declare_lessons_commands(c); };
}

}  // namespace wendro::client::cli
