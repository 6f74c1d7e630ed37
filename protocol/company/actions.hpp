#pragma once
// What a company employee asks for at the end of a turn: one block of actions, read from the
// fenced JSON of its reply, then checked and carried out one by one. Only read, never written.
// Not the owner's `CompanyAction`.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/factory/card.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"

namespace wendro::company_actions {

// Every alternative refuses keys it does not know.
struct Action {
  struct Message {
    std::string to;  // a colleague's id or "owner"
    std::string text;
  };
  struct Broadcast {
    std::string text;
  };
  struct AskOwner {
    std::string question;
    std::vector<std::string> options;
    std::optional<std::string> recommendation;
  };
  struct FileTask {
    std::string repo;
    std::string title;
    std::string body;
    std::optional<std::string> goal;          // an open goal the task belongs to
    std::optional<std::string> owner_answer;  // the owner's answer the task carries out
  };
  struct ProposeProject {
    std::string repo;
    std::string like;  // an existing repository to set the new one up like
    std::optional<std::string> description;
    std::vector<FactoryProposedCard> tasks;
  };
  struct RefineCard {
    std::string card;
    std::optional<std::string> title;
    std::optional<std::string> body;  // replaces the whole body
    std::vector<std::string> add_labels;
  };
  struct PromoteCard {
    std::string card;
  };
  struct Remember {
    std::string text;
  };
  struct SleepUntil {
    Timestamp at;
  };
  std::variant<Message, Broadcast, AskOwner, FileTask, ProposeProject, RefineCard, PromoteCard, Remember, SleepUntil> v;
};
REC_DECLARE(Action::Message)
REC_DECLARE(Action::Broadcast)
REC_DECLARE(Action::AskOwner)
REC_DECLARE(Action::FileTask)
REC_DECLARE(Action::ProposeProject)
REC_DECLARE(Action::RefineCard)
REC_DECLARE(Action::PromoteCard)
REC_DECLARE(Action::Remember)
REC_DECLARE(Action::SleepUntil)
REC_DECLARE(Action)

// Named as the employee's answer names it; the factory planner's block is another record.
struct Block {
  std::vector<Action> actions;
};
REC_DECLARE(Block)

}  // namespace wendro::company_actions
