#pragma once
// A factory card and its parts: where its work came from, who filed it, who holds it, its
// checklist, acceptance checks, proposal of a new project and owner-step script.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/agent/providers/provider.hpp"
#include "protocol/factory/enums.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/rec/declared.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// What a card or run was built from.
struct FactorySource {
  struct Issue {
    std::uint64_t number;
    bool operator==(const Issue&) const = default;
  };
  struct RedCi {
    bool operator==(const RedCi&) const = default;
  };
  struct Task {
    std::string title;
    std::string body;
    bool operator==(const Task&) const = default;
  };
  std::variant<Issue, RedCi, Task> v;
  bool operator==(const FactorySource&) const = default;
};
REC_DECLARE(FactorySource::Issue)
REC_DECLARE(FactorySource::Task)
REC_DECLARE(FactorySource)

// Who filed a card.
struct FactoryCardAuthor {
  struct Owner {
    bool operator==(const Owner&) const = default;
  };
  struct Intake {
    bool operator==(const Intake&) const = default;
  };
  struct Planner {
    bool operator==(const Planner&) const = default;
  };
  struct Employee {
    std::string id;  // the roster's employee id, not a UUID
    bool operator==(const Employee&) const = default;
  };
  std::variant<Owner, Intake, Planner, Employee> v;
  bool operator==(const FactoryCardAuthor&) const = default;
};
REC_DECLARE(FactoryCardAuthor::Employee)
REC_DECLARE(FactoryCardAuthor)

// Who took a card to work it outside the factory.
struct FactoryHolder {
  struct Session {
    Uuid session_id;
    bool operator==(const Session&) const = default;
  };
  struct Agent {
    Uuid agent_id;
    bool operator==(const Agent&) const = default;
  };
  struct Owner {
    bool operator==(const Owner&) const = default;
  };
  std::variant<Session, Agent, Owner> v;
  bool operator==(const FactoryHolder&) const = default;
};
REC_DECLARE(FactoryHolder::Session)
REC_DECLARE(FactoryHolder::Agent)
REC_DECLARE(FactoryHolder)

struct FactoryHold {
  FactoryHolder holder;
  Uuid id;
  Timestamp since;
  std::optional<std::uint64_t> issue_claim;  // the claim comment posted on the card's forge issue
  std::optional<ClientIdentity> person;
  bool operator==(const FactoryHold&) const = default;
};
REC_DECLARE(FactoryHold)

struct FactoryProposedCard {
  std::string title;
  std::string body;
  std::vector<std::uint64_t> depends_on;  // positions of earlier cards of the same proposal
  bool operator==(const FactoryProposedCard&) const = default;
};
REC_DECLARE(FactoryProposedCard)

// A new project proposed from a repository, with the cards it would file.
struct FactoryProjectProposal {
  std::string repo;
  std::optional<std::string> description;
  std::vector<FactoryProposedCard> cards;
  std::vector<Uuid> move_cards;  // existing cards to move over to the new project
  bool operator==(const FactoryProjectProposal&) const = default;
};
REC_DECLARE(FactoryProjectProposal)

// The script an agent wrote for an owner's step; the owner's approval must match its digest.
struct FactoryStepScript {
  std::string script;
  std::string sha256;
  bool operator==(const FactoryStepScript&) const = default;
};
REC_DECLARE(FactoryStepScript)

struct FactoryAgentChoice {
  AgentProvider provider{};
  std::optional<std::string> model;
  bool operator==(const FactoryAgentChoice&) const = default;
};
REC_DECLARE(FactoryAgentChoice)

// Who ticked a checklist item or wrote a journal entry.
struct FactoryEntryAuthor {
  struct Owner {
    bool operator==(const Owner&) const = default;
  };
  struct Factory {
    bool operator==(const Factory&) const = default;
  };
  struct Run {
    Uuid item_id;
    bool operator==(const Run&) const = default;
  };
  struct Session {
    Uuid session_id;
    bool operator==(const Session&) const = default;
  };
  struct Agent {
    Uuid agent_id;
    bool operator==(const Agent&) const = default;
  };
  struct Github {
    std::string login;
    bool operator==(const Github&) const = default;
  };
  std::variant<Owner, Factory, Run, Session, Agent, Github> v;
  bool operator==(const FactoryEntryAuthor&) const = default;
};
REC_DECLARE(FactoryEntryAuthor::Run)
REC_DECLARE(FactoryEntryAuthor::Session)
REC_DECLARE(FactoryEntryAuthor::Agent)
REC_DECLARE(FactoryEntryAuthor::Github)
REC_DECLARE(FactoryEntryAuthor)

struct FactoryCheckItem {
  Uuid id;
  std::string text;
  bool done = false;
  FactoryEntryAuthor by;
  Timestamp updated_at;
  bool operator==(const FactoryCheckItem&) const = default;
};
REC_DECLARE(FactoryCheckItem)

// One change to a card's checklist, as a client asks for it.
struct FactoryChecklistOp {
  struct Add {
    std::string text;
    bool operator==(const Add&) const = default;
  };
  struct Set {
    Uuid id;
    bool done = false;
    bool operator==(const Set&) const = default;
  };
  struct Edit {
    Uuid id;
    std::string text;
    bool operator==(const Edit&) const = default;
  };
  struct Remove {
    Uuid id;
    bool operator==(const Remove&) const = default;
  };
  std::variant<Add, Set, Edit, Remove> v;
  bool operator==(const FactoryChecklistOp&) const = default;
};
REC_DECLARE(FactoryChecklistOp::Add)
REC_DECLARE(FactoryChecklistOp::Set)
REC_DECLARE(FactoryChecklistOp::Edit)
REC_DECLARE(FactoryChecklistOp::Remove)
REC_DECLARE(FactoryChecklistOp)

// A goal's acceptance check; `verify` is a command whose exit status 0 proves it.
struct FactoryAcceptanceCheck {
  Uuid id;
  std::string text;
  std::optional<std::string> verify;
  bool operator==(const FactoryAcceptanceCheck&) const = default;
};
REC_DECLARE(FactoryAcceptanceCheck)

struct FactoryCard {
  Uuid id;
  Uuid project_id;
  Uuid board_id;
  std::string title;
  std::string body;
  FactoryColumn column{};
  std::string rank;  // ordering key within the column, compared byte by byte
  std::vector<std::string> labels;
  std::optional<std::string> recipe;
  std::optional<FactorySource> source;
  std::optional<Uuid> parent_id;  // the goal this card is a part of
  std::vector<Uuid> depends_on;
  FactoryCardAuthor author;
  std::optional<Uuid> run_id;
  std::uint32_t runs = 0;
  std::optional<Uuid> claimed_by;  // the node whose factory runner claimed the card
  std::optional<FactoryHold> hold;
  std::optional<std::string> note;
  std::optional<FactoryProjectProposal> proposal;
  std::vector<FactoryCheckItem> checklist;
  std::vector<FactoryAcceptanceCheck> acceptance;
  std::optional<FactoryTier> tier;
  std::optional<std::string> summary;
  std::optional<ClientIdentity> created_by;
  std::optional<std::string> run_as_user;
  std::optional<FactoryAgentChoice> agent;
  std::map<std::string, FactoryStageMode> stages;  // stage id to this card's own mode
  std::optional<FactoryStepScript> step_script;
  std::optional<ClientIdentity> changed_by;
  bool removed = false;
  Timestamp created_at;
  Timestamp updated_at;
  bool operator==(const FactoryCard&) const = default;
};
REC_DECLARE(FactoryCard)

// The card's named reading and writing entries: `read_factory_card_map` reads an already parsed
// object (a board snapshot, a stored row patched as JSON); the text form is `rec::read_text`.
Result<FactoryCard> read_factory_card_map(const json::Value& object);
std::string write_factory_card_json(const FactoryCard& card);
json::Value factory_card_to_value(const FactoryCard& card);

}  // namespace wendro
