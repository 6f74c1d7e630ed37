// Arguments of `file`: list, print, write, create, move, copy and delete the files of a
// project. Every path is relative to the project's folder and checked by the daemon.

#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

namespace {

// Starts a subcommand whose first positional is the project ID; every `file` subcommand is built
// through it. Arguments chained on the result are declared after the ID, which gives the order
// `wendro file write <project-id> src/main.rs`.
Command on_project(std::string name, std::string about, std::string long_about = {}) {
  Command c = command(std::move(name), std::move(about), std::move(long_about));
  // The UUID check covers the ID alone. Paths carry no check in these declarations.
  c.arg(positional("project_id").needed().checked(uuid_value()).about("Project ID (UUID)"));
  return c;
}
// For subcommands that cannot do without a path. `ls` declares its own `path` with an empty
// default instead, so there it can be left out.
Arg path_arg(std::string help) { return positional("path").needed().about(std::move(help)); }
// Chain this before `to_arg()`, as `mv` and `cp` do: both are positionals, so swapping them would
// swap source and destination.
Arg from_arg() { return positional("from").needed().about("Source path (project-relative)"); }
Arg to_arg() { return positional("to").needed().about("Destination path (project-relative)"); }

}  // namespace

// Each `.arg` sits inside the parentheses of its own `.sub`. One bracket further out it would be
// added to `file` itself rather than to the subcommand.
void augment_file_commands(Command& file) {
  file.sub(on_project("ls", "List files in a project directory")
               .arg(positional("path").def("").about("Subdirectory path relative to project root (default: root)")))
      .sub(on_project("read", "Print a file's contents to stdout").arg(path_arg("File path relative to project root")))
      .sub(on_project("write", "Write stdin to a file in the project (overwrites)",
                      "Write stdin to a file in the project (overwrites).\n\nReads content from stdin. Use shell "
                      "redirection: echo \"hello\" | wendro file write <project-id> src/main.rs")
               .arg(path_arg("File path relative to project root"))
               .arg(flag("force").about("Skip optimistic-concurrency check and force overwrite")))
      .sub(on_project("touch", "Create an empty file").arg(path_arg("File path relative to project root")))
      .sub(on_project("mkdir", "Create a directory").arg(path_arg("Directory path relative to project root")))
      .sub(on_project("mv", "Move or rename a file/directory").arg(from_arg()).arg(to_arg()))
      .sub(on_project("cp", "Copy a file/directory").arg(from_arg()).arg(to_arg()))
      .sub(on_project("rm", "Delete a file or directory (directories are removed recursively)")
               .arg(path_arg("Path to delete (project-relative)")));
}

void add_file_builders(ArgBuilders& b) { b["file"] = augment_file_commands; }

}  // namespace wendro::client::cli
