#pragma once
// A factory project: where its code comes from, which node and accounts run its work, how
// finished work is delivered, its limits, tiers and rule texts; the client's partial change of
// one, the factory-wide defaults, and the small records of project set-up.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/agent/providers/provider.hpp"
#include "protocol/agent/workspace.hpp"
#include "protocol/factory/enums.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct FactoryProjectSource {
  struct Forge {
    Uuid account_id;
    std::string repo;
    bool operator==(const Forge&) const = default;
  };
  struct Folder {
    Uuid node_id;
    std::string path;
    std::optional<std::string> subdir;
    bool operator==(const Folder&) const = default;
  };
  std::variant<Forge, Folder> v;
  bool operator==(const FactoryProjectSource&) const = default;
};
REC_DECLARE(FactoryProjectSource::Forge)
REC_DECLARE(FactoryProjectSource::Folder)
REC_DECLARE(FactoryProjectSource)

struct FactoryDelivery {
  struct PullRequest {
    bool operator==(const PullRequest&) const = default;
  };
  struct ForkPullRequest {
    bool operator==(const ForkPullRequest&) const = default;
  };
  struct LocalBranch {
    std::string target;
    bool operator==(const LocalBranch&) const = default;
  };
  struct PushBranch {
    std::string remote;
    std::string target;
    bool operator==(const PushBranch&) const = default;
  };
  std::variant<PullRequest, ForkPullRequest, LocalBranch, PushBranch> v;
  bool operator==(const FactoryDelivery&) const = default;
};
REC_DECLARE(FactoryDelivery::LocalBranch)
REC_DECLARE(FactoryDelivery::PushBranch)
REC_DECLARE(FactoryDelivery)

// The node and OS accounts that run a project's work.
struct FactoryRunner {
  Uuid node_id;
  std::optional<std::string> run_as_user;
  std::optional<std::string> ops_user;  // runs the owner's approved step scripts
  bool operator==(const FactoryRunner&) const = default;
};
REC_DECLARE(FactoryRunner)

struct FactoryDryRun {
  bool ok = false;
  std::string tail;
  Timestamp at;
  bool operator==(const FactoryDryRun&) const = default;
};
REC_DECLARE(FactoryDryRun)

// Where a project shared in from another node comes from.
struct FactorySharedFrom {
  Uuid share_id;
  std::string home_label;
  Uuid gateway_node_id;
  std::vector<std::string> run_as_users;
  bool operator==(const FactorySharedFrom&) const = default;
};
REC_DECLARE(FactorySharedFrom)

struct FactoryProject {
  Uuid id;
  std::string name;
  FactoryProjectSource source;
  FactoryRunner runner;
  FactoryDelivery delivery;
  FactoryAutonomy autonomy{};
  std::uint32_t wip_limit = 0;
  std::uint32_t weight = 0;  // its share of the dispatcher's places
  bool paused = false;
  std::optional<std::string> factory_toml;
  std::optional<std::string> risk_toml;
  FactoryTier auto_approve_plan_tier{};
  FactoryTier auto_merge_tier{};
  bool own_user_ack = false;
  std::optional<Uuid> wendro_project_id;
  std::optional<Uuid> session_node_id;
  std::optional<FactoryDryRun> dry_run;
  bool lite = false;
  std::optional<FactorySharedFrom> shared_from;
  bool removed = false;
  Timestamp created_at;
  Timestamp updated_at;
  bool operator==(const FactoryProject&) const = default;
};
REC_DECLARE(FactoryProject)

// A client's partial change of a project; a field left empty leaves the project's as it is.
struct FactoryProjectPatch {
  std::optional<std::string> name;
  std::optional<FactoryAutonomy> autonomy;
  std::optional<bool> paused;
  std::optional<bool> lite;
  std::optional<std::uint32_t> wip_limit;
  std::optional<std::uint32_t> weight;
  std::optional<Uuid> runner_node_id;
  std::optional<std::string> run_as_user;
  std::optional<std::string> ops_user;
  std::optional<bool> own_user_ack;
  std::optional<FactoryDelivery> delivery;
  std::optional<FactoryTier> auto_approve_plan_tier;
  std::optional<FactoryTier> auto_merge_tier;
  std::optional<std::string> factory_toml;
  std::optional<std::string> risk_toml;
  rec::Patch<Uuid> wendro_project_id;  // not given, cleared or set
  bool operator==(const FactoryProjectPatch&) const = default;
};
REC_DECLARE(FactoryProjectPatch)

// The factory-wide settings.
struct FactoryDefaults {
  Uuid id;
  std::optional<std::string> factory_toml;
  bool removed = false;
  Timestamp created_at;
  Timestamp updated_at;
  bool operator==(const FactoryDefaults&) const = default;
};
REC_DECLARE(FactoryDefaults)

// One agent program in the factory's record of an OS account.
struct FactoryUserCli {
  AgentProvider provider{};
  bool installed = false;
  std::optional<std::string> version;
  bool operator==(const FactoryUserCli&) const = default;
};
REC_DECLARE(FactoryUserCli)

// An OS account that factory agents run as, with its agent programs and signed-in accounts.
struct FactoryUser {
  std::string name;
  std::optional<AgentAccount> claude;
  std::optional<AgentAccount> codex;
  std::optional<AgentAccount> opencode;
  bool openrouter_key = false;  // whether the account has an OpenRouter key
  std::vector<FactoryUserCli> clis;
};
REC_DECLARE(FactoryUser)

// Whose factory files a request lists.
struct FactoryFilesScope {
  struct Company {
    Uuid account_id;
    bool operator==(const Company&) const = default;
  };
  struct FolderTeam {
    bool operator==(const FolderTeam&) const = default;
  };
  struct Project {
    Uuid project_id;
    bool operator==(const Project&) const = default;
  };
  std::variant<Company, FolderTeam, Project> v;
  bool operator==(const FactoryFilesScope&) const = default;
};
REC_DECLARE(FactoryFilesScope::Company)
REC_DECLARE(FactoryFilesScope::Project)
REC_DECLARE(FactoryFilesScope)

// How the project wizard prepares a folder project's repository.
struct FactoryPrepare {
  struct Clone {
    std::string url;
    bool operator==(const Clone&) const = default;
  };
  struct Init {
    bool operator==(const Init&) const = default;
  };
  struct CreateRepo {
    std::optional<std::string> description;
    bool operator==(const CreateRepo&) const = default;
  };
  std::variant<Clone, Init, CreateRepo> v;
  bool operator==(const FactoryPrepare&) const = default;
};
REC_DECLARE(FactoryPrepare::Clone)
REC_DECLARE(FactoryPrepare::CreateRepo)
REC_DECLARE(FactoryPrepare)

// What project set-up found in a repository.
struct FactoryDetected {
  std::vector<std::string> stacks;
  std::optional<std::string> setup;
  std::optional<std::string> check;
  std::optional<std::string> test;
  std::optional<std::string> default_branch;
  std::optional<std::string> remote_url;
  bool has_repo_rules = false;
  bool dirty = false;
  bool operator==(const FactoryDetected&) const = default;
};
REC_DECLARE(FactoryDetected)

// One stage of a project's pipeline.
struct FactoryStageDef {
  std::string id;
  std::optional<std::string> name;
  FactoryStageKind kind{};
  FactoryStageMode mode{};
  std::optional<std::string> auto_rule;
  bool operator==(const FactoryStageDef&) const = default;
};
REC_DECLARE(FactoryStageDef)

struct FactoryPipeline {
  Uuid project_id;
  std::vector<FactoryStageDef> stages;
  bool operator==(const FactoryPipeline&) const = default;
};
REC_DECLARE(FactoryPipeline)

}  // namespace wendro
