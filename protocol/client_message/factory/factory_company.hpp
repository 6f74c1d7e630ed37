#pragma once
// Requests of the factory and its companies: shares, factory users and repositories, projects
// with their rules and configuration files, cards and their moves, holds, journals, checks and
// checklists, actions on runs, decisions, holdout scenarios, plans, and the messages and owner
// actions of a company.
//
// Most requests carry the caller's `request_id`, which the reply echoes, and the acting person
// (`person`), which is left out of the written form when absent. The board, overview and share
// list requests carry nothing and have no payload here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/providers/provider.hpp"
#include "protocol/company/company.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/enums.hpp"
#include "protocol/factory/files.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro::client_message {

// Shares

struct CreateFactoryShare {
  std::string name;
  std::string label;  // how the owner is named on the partner's board
  std::vector<Uuid> account_ids;
  std::vector<Uuid> project_ids;
  std::vector<std::string> partner_users;
  std::optional<std::uint64_t> expires_secs;  // none: one day
  std::optional<Uuid> node_id;                // none: the node that receives the request
  std::string request_id;
};
REC_DECLARE(CreateFactoryShare)

struct AcceptFactoryShare {
  std::string link;  // the invite link; it carries the single-use invite code
  std::string label;
  std::optional<Uuid> node_id;
  std::string request_id;
};
REC_DECLARE(AcceptFactoryShare)

struct UpdateFactoryShare {
  Uuid share_id;
  std::vector<Uuid> account_ids;
  std::vector<Uuid> project_ids;
  std::vector<std::string> partner_users;  // replaces the old list; absent clears it
  std::string request_id;
};
REC_DECLARE(UpdateFactoryShare)

struct RevokeFactoryShare {
  Uuid share_id;
  std::string request_id;
};
REC_DECLARE(RevokeFactoryShare)

// Factory users and repositories

struct ListFactoryUsers {
  Uuid node_id;
};
REC_DECLARE(ListFactoryUsers)

struct ListFactoryRepos {
  Uuid account_id;
  std::string request_id;
};
REC_DECLARE(ListFactoryRepos)

struct CreateFactoryUser {
  Uuid node_id;
  std::string name;  // the person the user is made for
  std::string request_id;
};
REC_DECLARE(CreateFactoryUser)

struct InstallFactoryUserCli {
  Uuid node_id;
  std::string user;
  AgentProvider provider{};
  std::string request_id;
};
REC_DECLARE(InstallFactoryUserCli)

// Projects, defaults, rules and files

struct SaveFactoryProject {
  FactoryProject project;
  std::string request_id;
};
REC_DECLARE(SaveFactoryProject)

struct PatchFactoryProject {
  Uuid project_id;
  FactoryProjectPatch patch;
  std::string request_id;
};
REC_DECLARE(PatchFactoryProject)

struct InspectFactoryProject {
  FactoryProjectSource source;
  std::optional<FactoryPrepare> prepare;  // none: the source is inspected as it stands
  std::string request_id;
};
REC_DECLARE(InspectFactoryProject)

// Three kinds of one shape: a project and the request's correlation text.
struct DryRunFactoryProject {
  Uuid project_id;
  std::string request_id;
};
REC_DECLARE(DryRunFactoryProject)

struct GetFactoryRepoRules {
  Uuid project_id;
  std::string request_id;
};
REC_DECLARE(GetFactoryRepoRules)

struct PublishFactoryRules {
  Uuid project_id;
  std::string request_id;
};
REC_DECLARE(PublishFactoryRules)

struct SaveFactoryDefaults {
  std::optional<std::string> factory_toml;  // the text of a factory.toml; none clears it
  std::string request_id;
};
REC_DECLARE(SaveFactoryDefaults)

struct ListFactoryFiles {
  FactoryFilesScope scope;
  std::string request_id;
};
REC_DECLARE(ListFactoryFiles)

struct ReadFactoryFile {
  FactoryFileRef file;
  std::string request_id;
};
REC_DECLARE(ReadFactoryFile)

struct SaveFactoryFile {
  FactoryFileRef file;
  std::optional<std::string> text;      // none deletes (clears) the file
  std::optional<std::string> revision;  // the revision read; none for a new file
  std::string request_id;
};
REC_DECLARE(SaveFactoryFile)

// Cards, boards and their moves

struct SaveFactoryCard {
  FactoryCard card;
  std::optional<ClientIdentity> person;
  std::string request_id;
};
REC_DECLARE(SaveFactoryCard)

struct SaveFactoryAttachment {
  Uuid project_id;
  std::string request_id;  // second, not last
  std::string filename;
  Uuid upload_id;  // the staged upload holding the file's bytes
};
REC_DECLARE(SaveFactoryAttachment)

struct SaveFactoryProjectBoard {
  FactoryProjectBoard board;
  std::string request_id;
};
REC_DECLARE(SaveFactoryProjectBoard)

struct ImportFactoryIssues {
  Uuid board_id;
  std::vector<std::uint64_t> numbers;
  std::string request_id;
};
REC_DECLARE(ImportFactoryIssues)

struct MoveFactoryCard {
  Uuid card_id;
  FactoryColumn column{};
  std::string rank;                 // orders the cards within a column; any text
  std::optional<std::string> note;  // a block reason, or a note for the agent
  std::optional<ClientIdentity> person;
  std::string request_id;
};
REC_DECLARE(MoveFactoryCard)

struct MoveFactoryCardToProject {
  Uuid card_id;
  Uuid project_id;
  std::optional<ClientIdentity> person;
  std::string request_id;
};
REC_DECLARE(MoveFactoryCardToProject)

struct ApproveFactoryProposal {
  Uuid card_id;
  std::optional<ClientIdentity> person;
  std::string request_id;
};
REC_DECLARE(ApproveFactoryProposal)

struct RunFactoryStep {
  Uuid card_id;
  std::string script_sha256;  // of the script as the owner was shown it; not checked here
  std::optional<ClientIdentity> person;
  std::string request_id;
};
REC_DECLARE(RunFactoryStep)

// Holds, journal, checks and checklists

struct HoldFactoryCard {
  Uuid card_id;
  FactoryHolder holder;
  bool takeover = false;  // take the card from whoever holds it
  std::optional<ClientIdentity> person;
  std::string request_id;
};
REC_DECLARE(HoldFactoryCard)

struct ReleaseFactoryCard {
  Uuid card_id;
  std::optional<FactoryColumn> column;  // none: the daemon chooses
  std::optional<ClientIdentity> person;
  std::string request_id;
};
REC_DECLARE(ReleaseFactoryCard)

struct GetFactoryCardJournal {
  Uuid card_id;
};
REC_DECLARE(GetFactoryCardJournal)

struct AddFactoryCardComment {
  Uuid card_id;
  std::string text;  // Markdown; may be empty
  FactoryHolder by;
  std::optional<ClientIdentity> person;
  std::string request_id;
};
REC_DECLARE(AddFactoryCardComment)

struct SetFactoryCheckResult {
  Uuid card_id;
  Uuid check_id;
  bool passed = false;
  std::string note;
  std::optional<ClientIdentity> person;
  std::string request_id;
};
REC_DECLARE(SetFactoryCheckResult)

struct EditFactoryChecklist {
  Uuid card_id;
  FactoryChecklistOp op;  // carries its own tag under the key "op"
  FactoryHolder by;
  std::optional<ClientIdentity> person;
  std::string request_id;
};
REC_DECLARE(EditFactoryChecklist)

// Runs (items), decisions, holdouts and plans

struct FactoryItemAction {
  Uuid project_id;
  Uuid item_id;
  FactoryItemActionKind action{};  // a plain tag, not a nested object
  std::optional<ClientIdentity> person;
  std::string request_id;
};
REC_DECLARE(FactoryItemAction)

struct AnswerFactoryDecision {
  Uuid project_id;
  Uuid item_id;
  std::string answer;  // the chosen option or free text; may be empty
  std::optional<ClientIdentity> person;
  std::string request_id;
};
REC_DECLARE(AnswerFactoryDecision)

struct ListFactoryHoldouts {
  Uuid project_id;
};
REC_DECLARE(ListFactoryHoldouts)

struct SaveFactoryHoldout {
  FactoryHoldout holdout;
};
REC_DECLARE(SaveFactoryHoldout)

struct DeleteFactoryHoldout {
  Uuid project_id;
  Uuid id;
};
REC_DECLARE(DeleteFactoryHoldout)

struct ApproveFactoryPlan {
  Uuid project_id;
  Uuid item_id;
  std::string notes;  // changes to the plan before code is written; may be empty
  std::optional<ClientIdentity> person;
  std::string request_id;
};
REC_DECLARE(ApproveFactoryPlan)

// Company

struct SendCompanyMessage {
  CompanyScope scope;
  std::optional<Uuid> about_project;
  std::string to;  // an employee id, "*" for the whole team, or "item:" and an item's UUID
  std::string text;
  std::string request_id;
};
REC_DECLARE(SendCompanyMessage)

struct CompanyOwnerAction {
  CompanyScope scope;
  CompanyAction action;  // carries its own tag under the key "type"
  std::string request_id;
};
REC_DECLARE(CompanyOwnerAction)

}  // namespace wendro::client_message
