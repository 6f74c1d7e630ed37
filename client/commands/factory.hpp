#pragma once
// The argument records of `wendro factory`, read from the parser's matches. The parser has
// already refused what breaks the table (client/cli/args/factory.cpp); the readers still test
// every required value, so they stand on their own, and answer in the parser's words.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/cli/matches.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "util/error.hpp"

namespace wendro::client {

struct ProjectSettings {
  std::optional<std::string> name, autonomy;
  std::optional<bool> paused, lite;
  std::optional<std::uint32_t> wip_limit, weight;
  std::optional<std::string> runner, run_as;
  std::optional<bool> own_user_ack;
  std::optional<std::string> target, push_remote;
  std::optional<bool> fork;
  std::optional<std::string> plan_tier, merge_tier;
};

struct ProjectCommand {
  struct Show { std::string project; };
  struct Add {
    std::optional<std::string> repo, account;
    bool create_repo = false;
    std::optional<std::string> description, folder, node, subdir;
    ProjectSettings settings;
  };
  struct Edit {
    std::string project;
    ProjectSettings settings;
    std::optional<std::string> rules_file;
    bool clear_rules = false;
    std::optional<std::string> risk_file;
    bool clear_risk = false;
    std::optional<std::string> ops_user, workspace;
  };
  struct DryRun { std::string project; };
  struct Remove { std::string project; };
  std::variant<Show, Add, Edit, DryRun, Remove> kind;
};

struct FactoryCardCommand {
  struct Add {
    std::string project;
    std::optional<std::string> board;
    std::string title, body, column;
    std::optional<std::string> run_as, provider, model;
  };
  struct Edit {
    std::string card;
    std::optional<std::string> title, body, body_file;
    std::vector<std::string> add_labels, remove_labels, add_checks, remove_checks;
    std::optional<std::string> run_as, provider, model;
    std::vector<std::string> stages;
  };
  struct Check {
    std::string card, check;
    bool pass = false, fail = false;
    std::string note;
  };
  struct Move {
    std::string card, column;
    std::optional<std::string> note;
  };
  struct Take { std::string card; };
  struct Retry { std::string card; };
  struct Release {
    std::string card;
    std::optional<std::string> column;
  };
  std::variant<Add, Edit, Check, Move, Take, Retry, Release> kind;
};

struct FactoryTeamCommand {
  struct List { bool json = false; };
  struct Backlog {
    std::string employee;
    std::optional<std::string> team;
    std::string mode;
    std::optional<std::uint32_t> max_cards;
    std::vector<std::string> labels, skip_labels;
  };
  struct Message {
    std::string to, text;
    std::optional<std::string> team, about_project;
  };
  struct Wake {
    std::string employee;
    std::optional<std::string> team;
  };
  struct Pause { std::optional<std::string> team; };
  struct Resume { std::optional<std::string> team; };
  std::variant<List, Backlog, Message, Wake, Pause, Resume> kind;
};

struct FactoryShareCommand {
  struct List { bool json = false; };
  struct Create {
    std::string name, label;
    std::vector<std::string> accounts, projects, partner_users;
    std::optional<std::uint64_t> expires_hours;
    std::optional<std::string> node;
  };
  struct Accept {
    std::string link, label;
    std::optional<std::string> node;
  };
  struct Update {
    std::string share;
    std::vector<std::string> accounts, projects, partner_users;
    bool clear_partner_users = false;
  };
  struct Revoke { std::string share; };
  std::variant<List, Create, Accept, Update, Revoke> kind;
};

struct ScopeFlags {
  std::optional<std::string> project, company;
  bool folder_team = false;
};

struct TargetFlags {
  std::optional<std::string> project, company;
  bool folder_team = false, settings = false;
  std::optional<std::string> path, overlay;
};

struct FilesCommand {
  struct List { ScopeFlags scope; bool json = false; };
  struct Read { TargetFlags target; bool json = false; };
  struct Write {
    TargetFlags target;
    std::optional<std::string> file;
    bool stdin_ = false, delete_ = false;  // `--stdin` and `--delete` (both names are taken in C++)
    std::optional<std::string> revision;
  };
  std::variant<List, Read, Write> kind;
};

struct FactoryStepCommand {
  struct Show { std::string card; };
  struct Run { std::string card; bool yes = false; };
  std::variant<Show, Run> kind;
};

struct FactoryUsersCommand {
  struct List { std::optional<std::string> node; };
  struct Add { std::string name; std::optional<std::string> node; };
  struct Install { std::string user; AgentProvider provider = AgentProvider::Claude; std::optional<std::string> node; };
  struct SignIn { std::string user; AgentProvider provider = AgentProvider::Claude; };
  std::variant<List, Add, Install, SignIn> kind;
};

struct FactoryCommand {
  struct Projects {};
  struct Board { std::optional<std::string> project, board; };
  struct Goal { std::string card; bool json = false; };
  std::variant<Projects, ProjectCommand, Board, Goal, FactoryCardCommand, FactoryStepCommand, FactoryUsersCommand,
               FactoryTeamCommand, FactoryShareCommand, FilesCommand>
      kind;
};

// Each reader takes the matches of `wendro factory ...` and reads the level of its own group.
Result<FactoryCommand> read_factory_command(const cli::Matches& matches);
Result<ProjectCommand> read_project_command(const cli::Matches& matches);
ProjectSettings read_project_settings(const cli::Matches& matches);
Result<FactoryCardCommand> read_factory_card_command(const cli::Matches& matches);
Result<FactoryTeamCommand> read_factory_team_command(const cli::Matches& matches);
Result<FactoryShareCommand> read_factory_share_command(const cli::Matches& matches);
Result<FilesCommand> read_files_command(const cli::Matches& matches);
Result<TargetFlags> read_target_flags(const cli::Matches& matches);

}  // namespace wendro::client
