// Arguments of `factory`: projects and their boards, cards, goals, owner steps, factory users,
// the company teams, shares with a partner's cluster and the config files of Files tabs. The
// group parses and shows its help; its bodies wait for the factory service (the command
// answers that it is missing).

#include <algorithm>
#include <string_view>
#include <vector>

#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

namespace {

// Builds the whole `factory` tree of groups, subcommands and arguments. `add_factory_builders`
// registers one builder, which runs `declare_factory_commands`; that function makes the inner
// groups as locals, has one `declare_*` function fill each larger group and moves the result into
// the tree. Small helpers shape the common arguments, and the checks and exclusions attached here
// let the parser refuse a bad line before a command body sees it. The shared declarations
// overwrite the `about` text of the command they are given, so a caller sets its own text after
// them. `exactly_one_of` works on arguments already present, so it comes after they are added.
constexpr std::string_view kCardHelp = "Card id, or a unique prefix of it as `factory board` prints it";
constexpr std::string_view kShortCardHelp = "Card id, or a unique prefix of it";

// An option whose long name differs from its id (`--add-label` filling `add_labels`).
Arg renamed(std::string id, std::string long_name) {
  // The id stays the key the value is stored under, while only the name typed on the command line
  // is replaced: `renamed("skip_labels", "skip-label")` is typed as `--skip-label` and read as
  // `skip_labels`.
  Arg a = option(std::move(id));
  a.long_name = std::move(long_name);
  return a;
}

// The plain option with a help text that most declarations below start from; it takes any text
// until a caller chains a check, a default or a relation onto it.
Arg text(std::string id, std::string_view help) { return option(std::move(id)).about(std::string(help)); }

// The positional is required wherever it is used. The default help mentions `factory board`;
// callers pass a shorter text or one that speaks of a goal.
Arg card_arg(std::string_view help = kCardHelp) { return positional("card").needed().about(std::string(help)); }

// "true" or "false", lower case only.
Arg boolean(std::string id, std::string_view help) {
  // This is an option with a value and not a flag, so a command can tell three cases apart:
  // `--paused true`, `--paused false` and no `--paused` at all. `edit` needs the third one to
  // leave a setting as it is. The empty texts are the help of the two words.
  return option(std::move(id)).one_of({{"true", ""}, {"false", ""}}).about(std::string(help));
}

// A file path as given; the empty text names no file.
ValueCheck path_value() {
  // Only the text is looked at: whether the file exists or can be read is not tested while
  // parsing.
  return [](std::string_view v) -> Result<std::string> {
    // An empty value, as from `--file ''`, is refused here with the wording for a missing value.
    if (v.empty()) return fail("a value is required but none was supplied");
    return std::string(v);
  };
}

// An agent provider word, white space around it ignored; `installable` refuses openrouter,
// which has no CLI of its own.
ValueCheck provider_value(bool installable) {
  // The flag is captured by value because the check is kept in the argument and runs long after
  // this function has returned.
  return [installable](std::string_view given) -> Result<std::string> {
    // `v` is narrowed from both ends while `given` keeps the typed text for the message. For "
    // codex " the loops leave "codex"; for a text of blanks alone they stop at the empty view,
    // which then fails the comparison below.
    std::string_view v = given;
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' || v.front() == '\r')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
    // The comparison is exact, so "Claude" with a capital is refused. The message quotes the word
    // as it was given, blanks included.
    if (v != "claude" && v != "codex" && v != "opencode" && v != "openrouter")
      return failf("'{}' is not a provider: use claude, codex, opencode or openrouter", given);
    // This comes after the list of known words, so it is reached with a known provider and can
    // explain why this one is refused instead of calling it unknown.
    if (installable && v == "openrouter")
      return fail("OpenRouter has no CLI to install: its key is OpenCode's sign-in, so install opencode");
    // The trimmed word is returned as a new string, since `v` is just a view into the caller's
    // text: " codex " comes back as "codex".
    return std::string(v);
  };
}

// Exactly one of `ids` in `cmd`: each is required unless another is there, and excludes the rest.
void exactly_one_of(Command& cmd, const std::vector<std::string>& ids) {
  // The arguments are changed in place, so they must already be in `cmd` when this is called. An
  // id that matches no argument is passed over without a message here, so a misspelt one would
  // silently leave its option out of the rule.
  for (auto& a : cmd.args) {
    if (std::find(ids.begin(), ids.end(), a.id) == ids.end()) continue;
    // Both relations are set on every member towards every other one. For `file`, `stdin` and
    // `delete`, the argument `file` becomes required unless `stdin` or `delete` is there and
    // conflicts with both, and the other two get the same in turn. None given therefore fails as a
    // missing argument, and two given fail as a conflict.
    for (const auto& other : ids)
      if (other != a.id) a.required_unless(other).conflicts_with(other);
  }
}

// Makes a command marked as a group, to which the callers then append subcommands.
Command subgroup(std::string name, std::string about) { return command(std::move(name), std::move(about)).group(); }

}  // namespace

// Appends the settings that `add` and `edit` have in common, so a new project setting is declared
// once and appears in both. Arguments already in `c` stay, which lets each caller put its own
// before and after these.
Command& declare_project_settings(Command& c) {
  // This text replaces whatever `c` had, so both callers assign their own `about` after this call;
  // assigned before it, theirs would be lost.
  c.about = "The settings `factory project add` and `edit` share";
  // No setting is required and none has a default here, so the command body can tell an option
  // that was left out from one that was given. `wip_limit` and `weight` are checked as unsigned
  // 32-bit numbers; the ranges in their help texts are not part of that check. `autonomy`,
  // `plan_tier` and `merge_tier` are taken as plain text, so a wrong word passes the parser.
  c.arg(text("name", "The project's name"))
      .arg(text("autonomy", "`manual`, `auto` or `full-auto`"))
      .arg(boolean("paused", "`true` stops starting new runs, `false` resumes"))
      .arg(boolean("lite", "`true` makes it a plain board the factory never runs"))
      .arg(text("wip_limit", "Runs of this project at once (1-16)").checked(u32_value()))
      .arg(text("weight", "Share of the runner's agent slots against other projects (1-100)").checked(u32_value()))
      .arg(text("runner", "Forge project: the node its agents run on, name or id"))
      .arg(text("run_as",
                "The OS user the agents run as: a factory user (`wendro-factory-<name>`) or your own account; `''` goes "
                "back to the default"))
      .arg(boolean("own_user_ack", "`true` confirms agents may run as your own account"))
      .arg(text("target", "Folder project: the branch approved work merges into (default main)"))
      .arg(text("push_remote", "Folder project: also push finished branches to this remote; `''` stops pushing"))
      .arg(boolean("fork", "Forge project: `true` opens pull requests from a fork"))
      .arg(text("plan_tier", "Full auto approves plans rated at most this tier: `t0` or `t1`"))
      .arg(text("merge_tier", "Full auto merges changes rated at most this tier: `t0` or `t1`"));
  // The same reference comes back, so a call can be used inside a longer expression; the callers
  // here ignore it.
  return c;
}

// Fills the `project` group. `add` and `edit` are built as locals first because they need the
// shared settings and a description set after them; the three short subcommands are written
// directly in the chain at the end.
Command& declare_project_commands(Command& project) {
  // A function and not a shared value, so each of the four subcommands that name a project gets
  // its own fresh argument.
  auto named = [] { return positional("project").needed().about("Project name or id"); };
  // The description stays empty for now, because `declare_project_settings` below would overwrite
  // it.
  Command add = command("add", "");
  // `--repo` and `--folder` form a choice of exactly one: `repo` is required unless `folder` is
  // there and conflicts with it. The other options hang on one side by `requires_arg`, in a chain
  // where needed: `description` needs `create_repo`, which needs `repo`. So `--folder /src/app
  // --account main` is refused, since `account` asks for the `repo` that `folder` excludes.
  add.arg(text("repo", "Forge project: the repository, owner/name").required_unless("folder").conflicts_with("folder"))
      .arg(text("account", "Forge project: the factory GitHub account, name or id (default: the only factory account)")
               .requires_arg("repo"))
      .arg(flag("create_repo")
               .requires_arg("repo")
               .about("Forge project: create the repository first, private with a first commit, in the account's "
                      "organization (GitHub only). An existing repository is used as it is"))
      .arg(text("description", "The new repository's description").requires_arg("create_repo"))
      .arg(text("folder", "Folder project: absolute path of a git checkout"))
      .arg(text("node", "Folder project: the node the folder is on (default: the connected node)").requires_arg("folder"))
      .arg(text("subdir", "Folder project: subfolder the setup, check and test commands run in").requires_arg("folder"));
  // Added after the options that choose the kind of project, so the shared settings follow them in
  // the argument list.
  declare_project_settings(add);
  add.about =
      "Create a project: a repository of a factory GitHub account (`--repo`) or a git checkout on a node (`--folder`). "
      "It starts manual unless `--autonomy` says otherwise";

  // Like `add`, this starts without a description and gets it after the shared settings.
  Command edit = command("edit", "");
  // The project to change is a required positional, whereas `add` has none and takes an optional
  // `--name`.
  edit.arg(named());
  declare_project_settings(edit);
  // Each file option conflicts with the flag that clears the same thing, so one line cannot both
  // replace and clear the rules or the risk map. Neither of a pair is required: with both left
  // out, that part has no instruction. The path check refuses an empty file name, so clearing has
  // to go through the flag, while `ops_user` and `workspace` are cleared by an empty text.
  edit.arg(text("rules_file", "Replace the project's Wendro-side rules with this `factory.toml` file")
               .checked(path_value())
               .conflicts_with("clear_rules"))
      .arg(flag("clear_rules").about("Clear the project's Wendro-side rules"))
      .arg(text("risk_file", "Replace the project's risk map with this `risk.toml` file")
               .checked(path_value())
               .conflicts_with("clear_risk"))
      .arg(flag("clear_risk").about("Clear the project's risk map"))
      .arg(text("ops_user",
                "The OS user on the runner node that runs an owner step's script once you approve it (`factory step "
                "run`), such as a deploy user; never root. `''` turns it off"))
      .arg(text("workspace",
                "The Wendro workspace (name or id) linked to the project: your sessions from the Factory start in it "
                "and its agent docs join every brief. `''` unlinks it"));
  edit.about = "Change a project's settings. Options left out keep their value; its repository or folder never changes";

  // `add` and `edit` are moved in here, so they must be complete by now; an argument added to the
  // locals afterwards would not reach the group.
  project.sub(command("show", "Show a project's settings").arg(named()))
      .sub(std::move(add))
      .sub(std::move(edit))
      .sub(command("dry-run", "Run the project's setup and check once on its untouched target branch").arg(named()))
      .sub(command("remove", "Remove a project from the factory. Its repository or folder is untouched").arg(named()));
  return project;
}

// Fills the `card` group. Options that a card can hold several of are repeatable, and those that
// exclude each other say so in the argument itself, so the command body receives a consistent set.
Command& declare_factory_card_commands(Command& card) {
  // A repeatable option is typed in the singular but stored under a plural id: `--add-label a
  // --add-label b` puts `a` and `b` under `add_labels`. A command body must look the values up by
  // the plural id.
  auto many = [](std::string id, std::string long_name, std::string_view help) {
    return renamed(std::move(id), std::move(long_name)).many().about(std::string(help));
  };
  // Built apart because of its long text, then moved into `edit`. `STAGE=MODE` is just the name
  // shown for the value; no check here splits it at the "=" or tests the mode, so `--stage plan`
  // without a mode still parses.
  Arg stage = renamed("stages", "stage").many().value("STAGE=MODE").about(
      "A pipeline stage's mode for this card, `<stage>=<auto|on|off>` (repeat for more): a built-in stage (plan, "
      "check, test, evidence, review, ci, holdouts) or a custom stage of the project's harness. `on` always runs it, "
      "`off` never does, `auto` drops the card's override so the harness decides");
  // `add` gives `body` and `column` defaults, so they hold a value even when nobody typed them,
  // while the options of `edit` have none and stay absent when left out. `--model` needs
  // `--provider` in `add` but may stand alone in `edit`. In `check`, `pass` is required unless
  // `fail` is there and conflicts with it, so exactly one verdict is given. The `note` of `check`
  // defaults to the empty text; the one of `move` can be absent. Column names are not checked in
  // this table.
  card.sub(command("add", "Add a card at the end of Backlog (or Ready)")
               .arg(text("project", "Project name or id").needed())
               .arg(text("board", "Board name or id of the project (default: its main board)"))
               .arg(text("title", "What to do, in one line").needed())
               .arg(text("body", "The brief (Markdown)").def(""))
               .arg(text("column",
                         "`backlog` (default) or `ready`. Ready cards are picked up by agents on an Auto or Full auto "
                         "project")
                        .def("backlog"))
               .arg(text("run_as",
                         "The factory user the card runs as on a repository project (`wendro-factory` or "
                         "`wendro-factory-<name>`); default: the project's Run as user"))
               .arg(text("provider",
                         "The agent provider the card's runs write with (claude, codex, opencode or openrouter); "
                         "default: the project's harness"))
               .arg(text("model",
                         "The model for `--provider`; default: the harness's, or the CLI's. Codex needs one unless the "
                         "harness is Codex too")
                        .requires_arg("provider")))
      .sub(command("edit",
                   "Edit a card's title, brief, labels, factory user, agent or pipeline stages; it keeps its column "
                   "and place")
               .arg(card_arg())
               .arg(text("title", "The new title"))
               .arg(text("body", "The new brief (Markdown); an empty string clears it").conflicts_with("body_file"))
               .arg(text("body_file", "Read the new brief from this file").checked(path_value()))
               .arg(many("add_labels", "add-label", "Add a label (repeat for more)"))
               .arg(many("remove_labels", "remove-label", "Remove a label (repeat for more)"))
               .arg(many("add_checks", "add-check",
                         "Add an acceptance check to a goal: `text`, or `text => command` when a command's exit status "
                         "proves it (repeat for more)"))
               .arg(many("remove_checks", "remove-check",
                         "Remove an acceptance check: its number (from 1), id prefix or exact text (repeat for more)"))
               .arg(text("run_as",
                         "The factory user the card runs as (`wendro-factory` or `wendro-factory-<name>`); `''` goes "
                         "back to the project's"))
               .arg(text("provider",
                         "The agent provider the card's runs write with (claude, codex, opencode or openrouter); `''` "
                         "goes back to the harness's"))
               .arg(text("model", "The model for the card's provider; `''` goes back to the harness's"))
               .arg(std::move(stage)))
      .sub(command("check",
                   "Record your verdict on one acceptance check of a goal. The latest result counts; a goal reaches "
                   "Done only when every check passed")
               .arg(card_arg("Goal id, or a unique prefix of it"))
               .arg(positional("check").needed().about(
                   "The check: its number (from 1, as `factory goal` lists them), id prefix or exact text"))
               .arg(flag("pass").conflicts_with("fail").required_unless("fail").about("The check holds"))
               .arg(flag("fail").about("The check does not hold"))
               .arg(text("note", "What you saw").def("")))
      .sub(command("move", "Move a card to the end of a column: backlog, ready, in-progress, review, done or blocked")
               .arg(card_arg())
               .arg(positional("column").needed().about("Target column"))
               .arg(text("note", "Why (a block reason, or a note for the agent on a send-back)")))
      .sub(command("take",
                   "Take a card to work it yourself: the factory never runs it and no other agent may take it. Inside "
                   "a Wendro agent or terminal it is held for that agent or session (released when it ends), "
                   "elsewhere for you")
               .arg(card_arg()))
      .sub(command("retry",
                   "Retry the run of a card that stopped for you (Needs you): it resumes with fresh attempts where it "
                   "stopped, like Retry in the app")
               .arg(card_arg(kShortCardHelp)))
      .sub(command("release", "Release a card you took. It goes back to Ready from In progress, or to the given column")
               .arg(card_arg(kShortCardHelp))
               .arg(text("column", "Where the card goes: backlog, ready, in-progress, review, done or blocked")));
  return card;
}

// Fills the `team` group. An option naming the team is optional in each subcommand that has one,
// since whether it is needed depends on how many teams there are, which the parser cannot know.
Command& declare_factory_team_commands(Command& team) {
  // The texts used more than once are constants. `text` takes a view and copies it, while `about`
  // on a positional is given a string, hence the explicit `std::string(...)` around this one.
  constexpr std::string_view kEmployee = "Employee id, as `factory team list` prints it";
  constexpr std::string_view kOnMore = "Organization or project name; needed when the id is on more than one team";
  // This one is for the subcommands that act on a whole team and have no employee id to find it
  // by.
  constexpr std::string_view kMoreTeams = "Organization or project name; needed when there is more than one team";
  // In `backlog`, `mode` must be given on each call, but `max_cards` has no default here although
  // its help names one: its absence has to stay visible so that the current value can be kept. The
  // two label options are repeatable and have no check, so `--label ''` arrives as one empty
  // value, which is distinct from no `--label` at all. The message text is a single positional, so
  // a message of several words has to be quoted in the shell.
  team.sub(command("list",
                   "List every employee of every company and project team: autonomy, wake schedule and backlog duty")
               .arg(flag("json").about("Print JSON instead of a table")))
      .sub(command("backlog",
                   "Set or clear an employee's backlog duty: on each wake it refines vague Backlog cards into briefs, "
                   "and with `promote` moves ready ones to Ready. Options left out keep their current value")
               .arg(positional("employee").needed().about(std::string(kEmployee)))
               .arg(text("team", kOnMore))
               .arg(text("mode", "`off`, `refine` or `promote`").needed())
               .arg(text("max_cards", "Most cards per wake (1-20, default 3)").checked(u32_value()))
               .arg(renamed("labels", "label").many().about(
                   "Only cards with this label (repeat for more; `--label ''` clears the list)"))
               .arg(renamed("skip_labels", "skip-label")
                        .many()
                        .about("Never cards with this label (repeat for more; `--skip-label ''` clears the list)")))
      .sub(command("message",
                   "Send a message as the owner to an employee, or to everyone on the team with `*`. The employee acts "
                   "on it on its next turn")
               .arg(positional("to").needed().about("Employee id, as `factory team list` prints it, or `*`"))
               .arg(positional("text").needed().about("The message, up to 8000 characters"))
               .arg(text("team",
                         "Organization (name, company repository or account id), one of its projects, or a folder "
                         "project; needed when more than one team fits"))
               .arg(text("about_project", "For an organization's company: the project the message is about")))
      .sub(command("wake", "Give an employee a turn now, outside its wake schedule and budget check")
               .arg(positional("employee").needed().about(std::string(kEmployee)))
               .arg(text("team", kOnMore)))
      .sub(command("pause", "Stop every wake and turn of a team; messages keep queueing").arg(text("team", kMoreTeams)))
      .sub(command("resume", "Start a paused team again").arg(text("team", kMoreTeams)));
  return team;
}

// Fills the `share` group. `create` and `update` take the same lists of accounts and projects, so
// two small functions make those arguments; they differ in that the help of the accounts is passed
// in.
Command& declare_factory_share_commands(Command& share) {
  constexpr std::string_view kLabel = "How you are named on the partner's board";
  // Used by `update` and `revoke`, the two subcommands that name an existing share.
  constexpr std::string_view kShare = "Share id, or a unique prefix of it as `factory share list` prints it";
  // `accounts` is required unless `projects` is there, without a conflict between them. So
  // `--account a` passes, `--project p` passes, both together pass, and a line with neither is
  // refused.
  auto accounts = [](std::string_view help) {
    return renamed("accounts", "account").many().required_unless("projects").about(std::string(help));
  };
  // No relation is needed on this side: the requirement on `accounts` already catches a line
  // without either. A new subcommand that used this argument without `accounts` would have to
  // state its own requirement.
  auto projects = [] { return renamed("projects", "project").many().about("Project name or id (repeat for more)"); };
  // `create` and `accept` both require `label`, as each side chooses how it is named on the
  // other's board. `expires_hours` is checked as an unsigned number, but the limit in its help
  // text is not tested here. In `update`, `partner_users` conflicts with `clear_partner_users`,
  // and leaving out both is a third case, which keeps the present users.
  share.sub(command("list", "List the shares of this cluster, the ones you give and the ones you joined")
                .arg(flag("json").about("Print JSON instead of a table")))
      .sub(command("create",
                   "Share factory accounts (each with every project it has, now and later, and its company) or single "
                   "projects with a partner, and print a single-use invite link for them. The node `--node` names "
                   "(default: the connected node) holds the share: pick one that is always on, since the partner is "
                   "cut off while it is offline")
               .arg(text("name", "What the share is called on both boards").needed())
               .arg(text("label", kLabel).needed())
               .arg(accounts("Factory account name or id, as `wendro github accounts` prints it (repeat for more)"))
               .arg(projects())
               .arg(renamed("partner_users", "partner-user")
                        .many()
                        .about("The partner's own factory user on this node, such as `wendro-factory-tavik`, signed "
                               "in to the partner's own agent account (repeat for more). The work the partner asks "
                               "for runs as that user by default"))
               .arg(text("expires_hours", "How long the invite works, in hours (default 24, at most 720)")
                        .checked(u64_value()))
               .arg(text("node", "Node id or name that holds the share (default: the connected node)")))
      .sub(command("accept",
                   "Join a partner's share with their invite link. The node `--node` names (default: the connected "
                   "node) keeps the connection to the partner's node")
               .arg(positional("link").needed().about("The `wendro://factory-share?...` link"))
               .arg(text("label", kLabel).needed())
               .arg(text("node", "Node id or name that keeps the connection (default: the connected node)")))
      .sub(command("update",
                   "Change which accounts and projects a share you give covers. The new lists replace the old ones; "
                   "the partner's factory users stay unless `--partner-user` or `--clear-partner-users` is given")
               .arg(positional("share").needed().about(std::string(kShare)))
               .arg(accounts("Factory account name or id (repeat for more)"))
               .arg(projects())
               .arg(renamed("partner_users", "partner-user")
                        .many()
                        .conflicts_with("clear_partner_users")
                        .about("Replace the partner's own factory users (repeat for more)"))
               .arg(flag("clear_partner_users").about("Clear the partner's own factory users")))
      .sub(command("revoke", "Stop a share, given or joined. A joined share's cards stay as your own Lite boards")
               .arg(positional("share").needed().about(std::string(kShare))));
  return share;
}

// Adds the options that choose one config file, shared by `files read` and `files write` so that
// both name a file in the same way. The callers add their own options after it.
Command& declare_target_flags(Command& c) {
  // A stand-alone description that both callers replace once this function has returned.
  c.about = "Which config file `files read` and `files write` work on";
  // The conflicts leave `--overlay` with one partner: it excludes `path`, `company` and
  // `folder_team`, and `settings` excludes it, so it can be used with `--project` alone.
  // `--project p --overlay risk` passes, and `--company c --overlay risk` is refused. `settings`
  // stands for one file by itself and therefore takes neither a path nor an overlay. A project or
  // company without a path or an overlay is not refused by these relations.
  c.arg(text("project",
             "A factory project, name or id: with `--path` a file on its repository's default branch, with `--overlay` "
             "an overlay kept in Wendro"))
      .arg(text("company", "A factory GitHub account, name or id: with `--path` a file of its company repository"))
      .arg(flag("folder_team").about("The folder-project team: `--path` names a role prompt (default the roster, company.toml)"))
      .arg(flag("settings")
               .conflicts_with("path")
               .conflicts_with("overlay")
               .about("The factory settings every project starts from"))
      .arg(text("path", "The file's path as `files list --json` shows it"))
      .arg(text("overlay", "The project's `rules` (factory.toml) or `risk` (risk.toml) overlay")
               .one_of({{"rules", ""}, {"risk", ""}})
               .conflicts_with("path")
               .conflicts_with("company")
               .conflicts_with("folder_team"));
  // Applied after the four options were added, since it edits arguments that are present. `path`
  // and `overlay` are left out because they refine a target and do not name one: `--path a.toml`
  // alone still fails for want of a target.
  exactly_one_of(c, {"project", "company", "folder_team", "settings"});
  return c;
}

// Fills the `files` group. `list` names a whole tab and so has its own three options, while `read`
// and `write` name a single file through `declare_target_flags`.
Command& declare_files_commands(Command& files) {
  // The description given here is replaced further down, after the arguments are in place.
  Command list = command("list", "Which Files tab `files list` shows");
  list.arg(text("project",
                "A factory project, name or id: its Wendro-side overlays and the config files on its repository's "
                "default branch"))
      .arg(text("company",
                "A factory GitHub account, name or id: its organization's HQ (the factory settings and the company "
                "repository)"))
      .arg(flag("folder_team").about("The folder-project team: the factory settings, the shared roster and its role prompts"));
  // There is no `settings` choice in `list`: the factory settings are shown as part of the company
  // and folder-team tabs. The call stands after the three options because it looks them up in the
  // command.
  exactly_one_of(list, {"project", "company", "folder_team"});
  list.arg(flag("json").about("Print JSON (what `wendro_factory_files` returns) instead of a table"));
  list.about =
      "List the config files of one Files tab: an organization's HQ (`--company`), the folder-project team "
      "(`--folder-team`) or one project (`--project`)";

  // The description is left empty, as `declare_target_flags` sets one of its own and the final
  // text has to follow it.
  Command read = command("read", "");
  declare_target_flags(read);
  // Added after the target options, so it takes no part in their choice of one; it can be combined
  // with each target.
  read.arg(flag("json").about("Print JSON with the file's revision (what `wendro_factory_file_read` returns) instead of the text"));
  read.about = "Print one config file";

  // `write` combines two separate choices: the target from the shared options and the source of
  // the change from its own.
  Command write = command("write", "");
  declare_target_flags(write);
  // `file` must be a non-empty path, and its value is shown as PATH in the help. `revision`
  // belongs to neither choice, so it can go with a new text as well as with a deletion.
  write.arg(text("file", "Read the new text from this file").value("PATH").checked(path_value()))
      .arg(flag("stdin").about("Read the new text from standard input"))
      .arg(flag("delete").about("Delete the file (clears an overlay or the factory settings)"))
      .arg(text("revision",
                "The revision `files read --json` printed: a file changed since is refused. Without it the file is "
                "read first and its current revision used, which skips the conflict check")
               .value("REV"));
  // This second call does not touch the relations of the target options, so a line needs one from
  // each set: `--project p --path a.toml --stdin` passes, while adding `--delete` to it, or
  // dropping `--stdin`, makes it fail.
  exactly_one_of(write, {"file", "stdin", "delete"});
  write.about =
      "Write or delete one config file. Wendro-side files save at once, company repository files commit to its "
      "default branch, project repository files open a pull request (a branch in a folder project)";

  // The three locals are moved in the order the group lists them and must not be used after this.
  files.sub(std::move(list)).sub(std::move(read)).sub(std::move(write));
  return files;
}

// Puts the whole tree together. The five larger groups are locals filled by their own functions,
// while `step` and `users` are short enough to be written in the chain.
Command& declare_factory_commands(Command& factory) {
  // These locals start with a name and a description; the functions called below add the
  // subcommands. Those functions, unlike the shared ones for settings and targets, leave the
  // group's description as it is.
  Command project = subgroup("project", "Create, show, change, dry-run or remove a project");
  Command card = subgroup("card", "Add, edit or move cards");
  Command team = subgroup("team",
                          "The company and project teams: list employees, set a backlog duty, message an employee, "
                          "wake an employee, pause or resume a team");
  Command share = subgroup("share",
                           "Factory shares: show projects on a partner's board in their own cluster through an invite "
                           "link (needs the factory.share flag)");
  Command files = subgroup("files",
                           "Config files of a Files tab (an organization's HQ, the folder-project team or a project): "
                           "list, read, write or delete them");
  // Shared by `install` and `sign-in`. The short form in the text is not expanded or checked here,
  // so the command receives the user as it was typed.
  constexpr std::string_view kUserHelp = "The factory user, or the person's name (`tavik` means `wendro-factory-tavik`)";
  // Used where the default is the connected node; `users list` writes its own text because it
  // covers the connected peers too when no node is given.
  constexpr std::string_view kNodeHelp = "Node id or name (default: the connected node)";
  // Each `declare_*` call returns a reference to the very local it was given, so `std::move`
  // around it moves that local into the tree after it was filled. `board` accepts `--board` only
  // together with `--project`. The two provider options share one check with a different flag:
  // `--provider openrouter` is refused by `install` and accepted by `sign-in`. Their default,
  // `claude`, is a word that both forms accept.
  factory.sub(command("projects", "List the factory projects"))
      .sub(std::move(declare_project_commands(project)))
      .sub(command("board", "Show the board: every card per column, of one project or all")
               .arg(text("project", "Project name or id (default: every project)"))
               .arg(text("board", "Board name or id of the project (default: every board)").requires_arg("project")))
      .sub(command("goal",
                   "Show one goal: its brief, acceptance checks with their latest results, its parts, what waits on "
                   "you and the newest findings. Pass the goal or any of its parts")
               .arg(card_arg())
               .arg(flag("json").about("Print JSON (what `wendro_factory_goal` returns) instead of text")))
      .sub(std::move(declare_factory_card_commands(card)))
      .sub(subgroup("step",
                    "Owner steps whose agent wrote a script: show the script, or approve it to run once as the "
                    "project's ops user on its runner node")
               .sub(command("show",
                            "Show an owner step: what it asks, the ops user and the script the agent wrote for it, "
                            "with its sha256")
                        .arg(card_arg()))
               .sub(command("run",
                            "Approve the step's script and run it once as the project's ops user on its runner node. "
                            "Shows the script first and asks on a terminal unless `--yes`; the approval names the hash "
                            "shown, so a script that changed since is refused. Node admin only")
                        .arg(card_arg(kShortCardHelp))
                        .arg(flag("yes").about("Run without asking"))))
      .sub(subgroup("users",
                    "Factory users: one OS user per person sharing a node, so the projects that run as it use that "
                    "person's own agent sign-in")
               .sub(command("list", "List the factory users and who each is signed in as")
                        .arg(text("node", "Node id or name (default: the connected node and every connected peer)")))
               .sub(command("add",
                            "Create the factory user `wendro-factory-<name>` for a person (a Linux node whose service "
                            "runs as root)")
                        .arg(positional("name").needed().about(
                            "The person's name: 1 to 16 lowercase letters, digits or dashes"))
                        .arg(text("node", kNodeHelp)))
               .sub(command("install",
                            "Install an agent CLI (Claude Code, Codex or OpenCode) for a factory user, as that user "
                            "and into its own home, with the provider's official installer. Node admin only")
                        .arg(positional("user").needed().about(std::string(kUserHelp)))
                        .arg(text("provider", "The CLI to install: claude, codex or opencode")
                                 .def("claude")
                                 .checked(provider_value(true)))
                        .arg(text("node", kNodeHelp)))
               .sub(command("sign-in",
                            "Show how to sign a factory user in to an agent provider, so the runs that work as it "
                            "spend that person's account or key")
                        .arg(positional("user").needed().about(std::string(kUserHelp)))
                        .arg(text("provider",
                                  "The provider to sign in to: claude, codex, opencode or openrouter. OpenRouter is "
                                  "OpenCode's OpenRouter sign-in: a person's factory user runs OpenRouter only on its "
                                  "own key")
                                 .def("claude")
                                 .checked(provider_value(false)))))
      .sub(std::move(declare_factory_team_commands(team)))
      .sub(std::move(declare_factory_share_commands(share)))
      .sub(std::move(declare_files_commands(files)));
  // The caller's own command is returned, so the result refers to the object that was passed in
  // and not to a copy.
  return factory;
}

// Adds a single entry to the map, under the name of the top-level command; the inner groups are
// reached through it and have no entries of their own.
void add_factory_builders(ArgBuilders& b) {
  // Nothing is built at registration: the tree is made when the builder is called with the
  // command. The returned reference is dropped, because a builder returns nothing.
  b["factory"] = [](Command& c) { declare_factory_commands(c); };
}

}  // namespace wendro::client::cli
