// Arguments of the workspace and git commands: project records, clones, and git on a
// project's repository.

#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

namespace {

// The first positional of most project commands here. The UUID check runs while parsing, so a
// project name in this place is refused early.
Arg project_id_arg() { return positional("project_id").needed().checked(uuid_value()).about("Project ID (UUID)"); }

// Goes with the project id: the id picks the project, this picks a repository inside its folder.
// It is optional and its text is not checked here.
Arg repo_arg() {
  return option("repo").about(
      "Repository folder relative to the project directory, for a repository nested inside it (see `wendro git "
      "repos`)");
}

// Two wordings of one rule: this one is for `diff`, which takes a single path, and the plural
// below is for `stage` and `unstage`, which take several. A change to how paths are read has to go
// into both.
constexpr const char* kPathHelp =
    "File path relative to the repository root, exactly as `wendro git status` prints it. \".\" or an empty path "
    "means the project directory";
constexpr const char* kPathsHelp =
    "File paths relative to the repository root, exactly as `wendro git status` prints them. \".\" or an empty path "
    "means the project directory";

// Starts a git subcommand with the project id already in place, so a positional the caller adds
// comes after it: `git diff PROJECT PATH`. Putting the id anywhere else would change the argument
// order for all the commands built through here.
Command git_command(const char* name, const char* about) {
  return command(name, about).arg(project_id_arg()).arg(repo_arg());
}

}  // namespace

// Handles two kinds of target in one group. `open` and `layouts` take a workspace by name or id,
// so they leave the text unchecked, while `get`, `update` and `rm` use the UUID-checked project
// id.
void augment_workspace_commands(Command& c) {
  // In `update` an option left out and one given as an empty string are different requests:
  // `--description ""` clears the text, no `--description` leaves it out of the change. That is
  // why its `node` has no UUID check, which would refuse the empty string, while `open`, `import`
  // and `clone` do check theirs. `import` accepts zero paths on purpose, since the bare command
  // only lists; `all` conflicts with `paths` because both choose what to import. The `open`
  // timeout defaults to the text 120, counts seconds, and applies to each slot, not to the whole
  // layout.
  c.sub(command("ls", "List all workspaces"))
      .sub(command("open",
                   "Bring a workspace up from a saved layout: start every slot that is not running yet (in `after` "
                   "order, waiting for each `wait_for`) and reuse the ones that are. Applying twice starts nothing new")
               .arg(positional("workspace").needed().about("Workspace name or id"))
               .arg(option("layout").about("Layout name or id (default: the workspace's default layout)"))
               .arg(option("node").checked(uuid_value()).about(
                   "Node UUID to start the slots on when the workspace names no node"))
               .arg(option("timeout").def("120").checked(u64_value()).about(
                   "Seconds one slot may take to start and to report ready")))
      .sub(command("layouts", "List a workspace's saved layouts and their slots")
               .arg(positional("workspace").needed().about("Workspace name or id")))
      .sub(command("new", "Create a new project")
               .arg(option("name", 'n').needed().about("Project name"))
               .arg(option("dir", 'd').needed().about("Working directory for the project"))
               .arg(option("description").about("Optional description"))
               .arg(option("node").about("Pin to a specific node UUID"))
               .arg(option("run_as").about(
                   "OS user sessions and agents in this project run as (default: the node's Default Session User)"))
               .arg(option("shell").about(
                   "Default shell for new terminals, by the node's command name, e.g. `Zsh` (default: the node's "
                   "default shell)")))
      .sub(command("get", "Get details of a specific project").arg(project_id_arg()))
      .sub(command("update", "Update an existing project")
               .arg(project_id_arg())
               .arg(option("name").about("New name"))
               .arg(option("dir", 'd').about("New working directory"))
               .arg(option("description").about("New description (pass empty string to clear)"))
               .arg(option("node").about("Pin to a node UUID (pass empty string to clear)"))
               .arg(option("link").about("Link the project to a repository: `github:owner/name` or "
                                         "`azure-devops:org/project/repo` (pass empty string to clear)"))
               .arg(option("run_as").about(
                   "OS user sessions and agents in this project run as on every node (pass empty string to clear "
                   "it back to the node's Default Session User). Replaces any per-node Run as entries"))
               .arg(option("shell").about("Default shell for new terminals, by the node's command name, e.g. `Zsh` "
                                          "(pass empty string to clear it back to the node default)")))
      .sub(command("rm", "Delete a project").arg(project_id_arg()))
      .sub(command("import",
                   "List the folders Claude Code and Codex know on a node, or import them as projects. Without "
                   "paths or --all it only lists")
               .arg(positional("paths").many().about("Folders to import (as listed)"))
               .arg(flag("all").conflicts_with("paths").about(
                   "Import every listed folder that exists and is not a project yet"))
               .arg(option("node").checked(uuid_value()).about(
                   "Node UUID to scan and import on (default: the connected node)")))
      .sub(command("clone",
                   "Clone a git repository onto a node as a new project. The clone runs as that node's OS user with "
                   "the user's own git credentials")
               .arg(positional("url").needed().about("Repository URL (https, ssh or git@host:owner/name)"))
               .arg(option("path").needed().about("The new folder to clone into, on the target node"))
               .arg(option("node").checked(uuid_value()).about("Node UUID to clone on (default: the connected node)"))
               .arg(option("as").about("OS user to clone and run as (default: the node's session user)"))
               .arg(option("name").about("Project name (default: the repository name)"))
               .arg(option("link").about(
                   "Link the project to a repository: `github:owner/name` or `azure-devops:org/project/repo`")));
}

// Registers the two groups under their command names. Nothing is declared until an entry is called
// with its Command.
void add_project_git_builders(ArgBuilders& b) {
  b["workspace"] = augment_workspace_commands;
  b["git"] = [](Command& c) {
    // `repos` is built with plain `command` and not `git_command`, because it is the one that
    // finds the values for `--repo` and has no use for that option itself. For `stage` and
    // `unstage`, needed together with many means at least one path, and the list has to remain the
    // last positional since it takes whatever follows the project id. `commit` requires a message
    // even with `amend`, so amending replaces the old message too.
    c.sub(command("repos",
                  "List the git repositories in a project's folder: the folder itself when it is one, and "
                  "repositories nested below it. Pass one to the other commands with `--repo`")
              .arg(project_id_arg()))
        .sub(git_command("status", "Show working-tree status for a project")
                 .arg(flag("ignored").about("Also list the files and folders .gitignore excludes")))
        .sub(git_command("diff", "Show the unified diff for a file in a project")
                 .arg(positional("path").needed().about(kPathHelp))
                 .arg(flag("cached").about("Show index-vs-HEAD diff (staged) instead of worktree-vs-index")))
        .sub(git_command("stage", "Stage a file").arg(positional("paths").value("PATH").needed().many().about(kPathsHelp)))
        .sub(git_command("unstage", "Unstage a file")
                 .arg(positional("paths").value("PATH").needed().many().about(kPathsHelp)))
        .sub(git_command("commit", "Commit staged changes")
                 .arg(option("message", 'm').needed().about("Commit message"))
                 .arg(flag("amend").about("Replace the last commit with the staged changes and this message")))
        .sub(git_command("pull", "Pull from the configured upstream"))
        .sub(git_command("push", "Push to the configured upstream"));
  };
}

}  // namespace wendro::client::cli
