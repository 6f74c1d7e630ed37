/*
 * Turns the matches of a `factory` command line into typed command values and runs nothing itself.
 * read_factory_command chooses by the word at level 1 and either builds the value directly or
 * passes the same matches to a group reader, which chooses by the word at level 2. The result is a
 * nested value: the chosen struct inside its group's command, inside FactoryCommand. A missing
 * word, an unknown word or an absent required text comes back as an Error, and the first one met
 * ends the reading.
 */
#include "client/commands/factory.hpp"

#include <charconv>
#include <string_view>

#include <fmt/format.h>

namespace wendro::client {

namespace {

// The word chosen at `level` of the command path (0 is `factory`), empty when none.
std::string_view word_at(const cli::Matches& c, std::size_t level) {
  // The view points into c.path, so it is valid only while the matches live. For the path factory,
  // card, move, level 1 gives card, level 2 gives move and level 3 gives an empty view.
  return c.path.size() > level ? std::string_view(c.path[level]) : std::string_view();
}

Error missing_subcommand() { return Error("a subcommand is required but one was not provided"); }
Error unknown_subcommand(std::string_view name) { return Error(fmt::format("the subcommand '{}' wasn't recognized", name)); }

// Tests presence only: an option given as empty text passes, and its empty value reaches the
// command. The error names the option by its id.
Result<std::string> need(const cli::Matches& c, std::string_view id) {
  auto v = c.one(id);
  if (!v) return failf("the following required argument was not provided: {}", id);
  return std::move(*v);
}

// Absent stays nullopt, which keeps it apart from a given 0. The outcome of from_chars is not
// looked at, so this suits only options whose digits and range the parser has already checked for
// the same type N.
template <typename N>
std::optional<N> number(const cli::Matches& c, std::string_view id) {
  auto v = c.one(id);
  if (!v) return std::nullopt;
  N n{};
  // The parser's check left decimal digits within range.
  std::from_chars(v->data(), v->data() + v->size(), n);
  return n;
}

// Has three outcomes: nullopt when absent, true for exactly "true", and false for any other text.
std::optional<bool> boolean(const cli::Matches& c, std::string_view id) {
  auto v = c.one(id);
  if (!v) return std::nullopt;
  return *v == "true";
}

// Any word not listed falls through to Claude, so a further provider needs its own line here or it
// would silently become Claude.
AgentProvider provider_of(std::string_view word) {
  if (word == "codex") return AgentProvider::Codex;
  if (word == "opencode") return AgentProvider::OpenCode;
  if (word == "openrouter") return AgentProvider::OpenRouter;
  return AgentProvider::Claude;
}

// Reads a required text into `field`; on failure the caller returns the error.
#define WENDRO_NEED(field, id)                                            \
  do {                                                                    \
    auto value_ = need(c, id);                                            \
    if (!value_) return std::unexpected(std::move(value_.error()));       \
    field = std::move(*value_);                                           \
  } while (0)

constexpr std::size_t kGroupLevel = 1;  // `factory <group>`
constexpr std::size_t kInnerLevel = 2;  // `factory <group> <command>`

}  // namespace

// Shared by `project add` and `project edit`. Nothing is required, and an option that was not
// given stays empty in the result, so the receiver can tell "not given" from a value such as false
// or 0.
ProjectSettings read_project_settings(const cli::Matches& c) {
  ProjectSettings s;
  s.name = c.one("name");
  s.autonomy = c.one("autonomy");
  s.paused = boolean(c, "paused");
  s.lite = boolean(c, "lite");
  s.wip_limit = number<std::uint32_t>(c, "wip_limit");
  s.weight = number<std::uint32_t>(c, "weight");
  s.runner = c.one("runner");
  s.run_as = c.one("run_as");
  s.own_user_ack = boolean(c, "own_user_ack");
  s.target = c.one("target");
  s.push_remote = c.one("push_remote");
  s.fork = boolean(c, "fork");
  s.plan_tier = c.one("plan_tier");
  s.merge_tier = c.one("merge_tier");
  return s;
}

Result<ProjectCommand> read_project_command(const cli::Matches& c) {
  const auto sub = word_at(c, kInnerLevel);
  if (sub.empty()) return std::unexpected(missing_subcommand());
  // These three need the project and nothing else, so it is read once before they part. Only one
  // of the returns runs, so the text is moved once.
  if (sub == "show" || sub == "dry-run" || sub == "remove") {
    std::string project;
    // WENDRO_NEED reads from a variable named c and returns from the enclosing function on
    // failure, so it fits only functions with such a parameter and a return type that accepts an
    // unexpected Error.
    WENDRO_NEED(project, "project");
    if (sub == "show") return ProjectCommand{ProjectCommand::Show{std::move(project)}};
    if (sub == "dry-run") return ProjectCommand{ProjectCommand::DryRun{std::move(project)}};
    return ProjectCommand{ProjectCommand::Remove{std::move(project)}};
  }
  if (sub == "add") {
    // No field is required at this point, not even repo; which options must go together is not
    // decided here.
    ProjectCommand::Add a;
    a.repo = c.one("repo");
    a.account = c.one("account");
    a.create_repo = c.flag("create_repo");
    a.description = c.one("description");
    a.folder = c.one("folder");
    a.node = c.one("node");
    a.subdir = c.one("subdir");
    a.settings = read_project_settings(c);
    return ProjectCommand{std::move(a)};
  }
  if (sub == "edit") {
    ProjectCommand::Edit e;
    WENDRO_NEED(e.project, "project");
    e.settings = read_project_settings(c);
    // The option's text is stored as given and no file is opened here. The clear flag travels
    // beside it, and both are passed on even if both were given.
    e.rules_file = c.one("rules_file");
    e.clear_rules = c.flag("clear_rules");
    e.risk_file = c.one("risk_file");
    e.clear_risk = c.flag("clear_risk");
    e.ops_user = c.one("ops_user");
    e.workspace = c.one("workspace");
    return ProjectCommand{std::move(e)};
  }
  return std::unexpected(unknown_subcommand(sub));
}

Result<FactoryCardCommand> read_factory_card_command(const cli::Matches& c) {
  const auto sub = word_at(c, kInnerLevel);
  if (sub.empty()) return std::unexpected(missing_subcommand());
  if (sub == "add") {
    FactoryCardCommand::Add a;
    // The order of these reads decides which missing option is named: with both title and body
    // absent, the error names title.
    WENDRO_NEED(a.project, "project");
    a.board = c.one("board");
    WENDRO_NEED(a.title, "title");
    WENDRO_NEED(a.body, "body");
    WENDRO_NEED(a.column, "column");
    a.run_as = c.one("run_as");
    a.provider = c.one("provider");
    a.model = c.one("model");
    return FactoryCardCommand{std::move(a)};
  }
  if (sub == "edit") {
    FactoryCardCommand::Edit e;
    WENDRO_NEED(e.card, "card");
    e.title = c.one("title");
    e.body = c.one("body");
    e.body_file = c.one("body_file");
    // Additions and removals stay in separate lists, and a label named in both is kept in both.
    e.add_labels = c.many("add_labels");
    e.remove_labels = c.many("remove_labels");
    e.add_checks = c.many("add_checks");
    e.remove_checks = c.many("remove_checks");
    e.run_as = c.one("run_as");
    e.provider = c.one("provider");
    e.model = c.one("model");
    e.stages = c.many("stages");
    return FactoryCardCommand{std::move(e)};
  }
  if (sub == "check") {
    FactoryCardCommand::Check k;
    WENDRO_NEED(k.card, "card");
    WENDRO_NEED(k.check, "check");
    // Two independent flags are carried as given; this reader does not compare them.
    k.pass = c.flag("pass");
    k.fail = c.flag("fail");
    WENDRO_NEED(k.note, "note");
    return FactoryCardCommand{std::move(k)};
  }
  if (sub == "move") {
    FactoryCardCommand::Move m;
    WENDRO_NEED(m.card, "card");
    WENDRO_NEED(m.column, "column");
    m.note = c.one("note");
    return FactoryCardCommand{std::move(m)};
  }
  if (sub == "take" || sub == "retry") {
    std::string card;
    WENDRO_NEED(card, "card");
    if (sub == "take") return FactoryCardCommand{FactoryCardCommand::Take{std::move(card)}};
    return FactoryCardCommand{FactoryCardCommand::Retry{std::move(card)}};
  }
  if (sub == "release") {
    FactoryCardCommand::Release r;
    WENDRO_NEED(r.card, "card");
    // Optional here, whereas `move` fails without a column.
    r.column = c.one("column");
    return FactoryCardCommand{std::move(r)};
  }
  return std::unexpected(unknown_subcommand(sub));
}

Result<FactoryTeamCommand> read_factory_team_command(const cli::Matches& c) {
  const auto sub = word_at(c, kInnerLevel);
  if (sub.empty()) return std::unexpected(missing_subcommand());
  if (sub == "list") return FactoryTeamCommand{FactoryTeamCommand::List{c.flag("json")}};
  if (sub == "backlog") {
    FactoryTeamCommand::Backlog b;
    WENDRO_NEED(b.employee, "employee");
    b.team = c.one("team");
    // The mode is passed on as text, without being compared with a list of known words.
    WENDRO_NEED(b.mode, "mode");
    b.max_cards = number<std::uint32_t>(c, "max_cards");
    b.labels = c.many("labels");
    b.skip_labels = c.many("skip_labels");
    return FactoryTeamCommand{std::move(b)};
  }
  if (sub == "message") {
    FactoryTeamCommand::Message m;
    WENDRO_NEED(m.to, "to");
    WENDRO_NEED(m.text, "text");
    m.team = c.one("team");
    m.about_project = c.one("about_project");
    return FactoryTeamCommand{std::move(m)};
  }
  if (sub == "wake") {
    FactoryTeamCommand::Wake w;
    WENDRO_NEED(w.employee, "employee");
    w.team = c.one("team");
    return FactoryTeamCommand{std::move(w)};
  }
  // With no required option these cannot fail; an absent team is handed on as empty.
  if (sub == "pause") return FactoryTeamCommand{FactoryTeamCommand::Pause{c.one("team")}};
  if (sub == "resume") return FactoryTeamCommand{FactoryTeamCommand::Resume{c.one("team")}};
  return std::unexpected(unknown_subcommand(sub));
}

Result<FactoryShareCommand> read_factory_share_command(const cli::Matches& c) {
  const auto sub = word_at(c, kInnerLevel);
  if (sub.empty()) return std::unexpected(missing_subcommand());
  if (sub == "list") return FactoryShareCommand{FactoryShareCommand::List{c.flag("json")}};
  if (sub == "create") {
    FactoryShareCommand::Create s;
    WENDRO_NEED(s.name, "name");
    WENDRO_NEED(s.label, "label");
    s.accounts = c.many("accounts");
    s.projects = c.many("projects");
    s.partner_users = c.many("partner_users");
    // Read as 64 bits, unlike the 32-bit limits elsewhere in these commands; absent stays nullopt
    // instead of becoming 0 hours.
    s.expires_hours = number<std::uint64_t>(c, "expires_hours");
    s.node = c.one("node");
    return FactoryShareCommand{std::move(s)};
  }
  if (sub == "accept") {
    FactoryShareCommand::Accept a;
    WENDRO_NEED(a.link, "link");
    WENDRO_NEED(a.label, "label");
    a.node = c.one("node");
    return FactoryShareCommand{std::move(a)};
  }
  if (sub == "update") {
    FactoryShareCommand::Update u;
    WENDRO_NEED(u.share, "share");
    u.accounts = c.many("accounts");
    u.projects = c.many("projects");
    u.partner_users = c.many("partner_users");
    // A separate flag is needed because an empty list alone could not tell "leave them" from
    // "remove them all".
    u.clear_partner_users = c.flag("clear_partner_users");
    return FactoryShareCommand{std::move(u)};
  }
  if (sub == "revoke") {
    FactoryShareCommand::Revoke r;
    WENDRO_NEED(r.share, "share");
    return FactoryShareCommand{std::move(r)};
  }
  return std::unexpected(unknown_subcommand(sub));
}

Result<TargetFlags> read_target_flags(const cli::Matches& c) {
  // The values are matched to the fields by position. Several neighbours have the same type, so a
  // swapped pair would still compile and put a text in the wrong field.
  return TargetFlags{c.one("project"), c.one("company"), c.flag("folder_team"), c.flag("settings"), c.one("path"),
                     c.one("overlay")};
}

Result<FilesCommand> read_files_command(const cli::Matches& c) {
  const auto sub = word_at(c, kInnerLevel);
  if (sub.empty()) return std::unexpected(missing_subcommand());
  if (sub == "list")
    return FilesCommand{FilesCommand::List{ScopeFlags{c.one("project"), c.one("company"), c.flag("folder_team")},
                                           c.flag("json")}};
  // Unknown words are turned away before the target is read, which leaves write as the only case
  // for the final return.
  if (sub != "read" && sub != "write") return std::unexpected(unknown_subcommand(sub));
  auto target = read_target_flags(c);
  if (!target) return std::unexpected(std::move(target.error()));
  if (sub == "read") return FilesCommand{FilesCommand::Read{std::move(*target), c.flag("json")}};
  return FilesCommand{
      FilesCommand::Write{std::move(*target), c.one("file"), c.flag("stdin"), c.flag("delete"), c.one("revision")}};
}

Result<FactoryCommand> read_factory_command(const cli::Matches& c) {
  const auto sub = word_at(c, kGroupLevel);
  if (sub.empty()) return std::unexpected(missing_subcommand());
  // Lifts a group reader's result into FactoryCommand: an error passes through unchanged and a
  // value is moved in. The generic parameter lets one lambda serve every group reader called
  // below.
  auto wrap = [](auto inner) -> Result<FactoryCommand> {
    if (!inner) return std::unexpected(std::move(inner.error()));
    return FactoryCommand{std::move(*inner)};
  };
  if (sub == "projects") return FactoryCommand{FactoryCommand::Projects{}};
  if (sub == "project") return wrap(read_project_command(c));
  if (sub == "board") return FactoryCommand{FactoryCommand::Board{c.one("project"), c.one("board")}};
  if (sub == "goal") {
    FactoryCommand::Goal g;
    WENDRO_NEED(g.card, "card");
    g.json = c.flag("json");
    return FactoryCommand{std::move(g)};
  }
  if (sub == "card") return wrap(read_factory_card_command(c));
  if (sub == "step") {
    const auto step = word_at(c, kInnerLevel);
    if (step.empty()) return std::unexpected(missing_subcommand());
    // The word is checked before the card is read, so `factory step foo` without a card reports
    // the unknown word and not the missing card.
    if (step != "show" && step != "run") return std::unexpected(unknown_subcommand(step));
    std::string card;
    WENDRO_NEED(card, "card");
    if (step == "show") return FactoryCommand{FactoryStepCommand{FactoryStepCommand::Show{std::move(card)}}};
    // Only run carries the yes flag; show ignores it.
    return FactoryCommand{FactoryStepCommand{FactoryStepCommand::Run{std::move(card), c.flag("yes")}}};
  }
  if (sub == "users") {
    const auto users = word_at(c, kInnerLevel);
    if (users.empty()) return std::unexpected(missing_subcommand());
    if (users == "list") return FactoryCommand{FactoryUsersCommand{FactoryUsersCommand::List{c.one("node")}}};
    if (users == "add") {
      FactoryUsersCommand::Add a;
      WENDRO_NEED(a.name, "name");
      a.node = c.one("node");
      return FactoryCommand{FactoryUsersCommand{std::move(a)}};
    }
    if (users == "install" || users == "sign-in") {
      std::string user, provider;
      // The user is read before the provider, so with both absent the error names user.
      WENDRO_NEED(user, "user");
      WENDRO_NEED(provider, "provider");
      if (users == "install")
        return FactoryCommand{
            // The provider becomes an enum value here through provider_of, while the card commands
            // keep theirs as text.
            FactoryUsersCommand{FactoryUsersCommand::Install{std::move(user), provider_of(provider), c.one("node")}}};
      return FactoryCommand{FactoryUsersCommand{FactoryUsersCommand::SignIn{std::move(user), provider_of(provider)}}};
    }
    return std::unexpected(unknown_subcommand(users));
  }
  if (sub == "team") return wrap(read_factory_team_command(c));
  if (sub == "share") return wrap(read_factory_share_command(c));
  if (sub == "files") return wrap(read_files_command(c));
  return std::unexpected(unknown_subcommand(sub));
}

#undef WENDRO_NEED

}  // namespace wendro::client
