#pragma once
// Payloads of the factory replies: the board and the overview, factory files and repository
// rules, factory users, action results, inspections, card journals, hold-outs, an account's
// repositories, shares and their joining, and failures. A `request_id` here is the request's
// own text, echoed unchanged; every optional key is written, as null when absent.

#include <optional>
#include <string>
#include <vector>

#include "protocol/factory/board.hpp"
#include "protocol/factory/files.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/factory/share.hpp"
#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

struct FactoryBoard {
  wendro::FactoryBoard board;
};
REC_DECLARE(FactoryBoard)

struct FactoryFiles {
  std::string request_id;
  FactoryFilesScope scope;
  std::vector<FactoryFileEntry> files;
  std::optional<std::string> repo;  // the repository the listing was read from
  std::optional<std::string> branch;
  std::optional<std::string> error;  // why reading the repository failed
};
REC_DECLARE(FactoryFiles)

struct FactoryFileText {
  std::string request_id;
  FactoryFileRef file;
  std::optional<std::string> text;
  std::optional<std::string> revision;  // passed back on save, so that a change in between is a conflict
  std::optional<std::string> error;
};
REC_DECLARE(FactoryFileText)

struct FactoryRepoRules {
  std::string request_id;
  Uuid project_id;
  std::optional<std::string> factory_toml;  // the repository's rule file
  std::optional<std::string> error;
};
REC_DECLARE(FactoryRepoRules)

struct FactoryOverview {
  wendro::FactoryOverview overview;
};
REC_DECLARE(FactoryOverview)

struct FactoryUsers {
  Uuid node_id;
  std::vector<FactoryUser> users;
};
REC_DECLARE(FactoryUsers)

// The outcome of a factory request that has no reply of its own.
struct FactoryActionResult {
  std::string request_id;
  std::optional<Uuid> account_id;
  std::optional<Uuid> project_id;
  std::optional<Uuid> card_id;
  std::optional<Uuid> item_id;
  bool ok = false;
  std::string message;
};
REC_DECLARE(FactoryActionResult)

struct FactoryInspection {
  std::string request_id;
  bool ok = false;
  std::optional<std::string> message;
  std::optional<FactoryDetected> detected;  // none when the inspection failed
};
REC_DECLARE(FactoryInspection)

struct FactoryCardJournal {
  Uuid card_id;
  std::vector<FactoryCardEntry> entries;
};
REC_DECLARE(FactoryCardJournal)

struct FactoryCardEntryAdded {
  FactoryCardEntry entry;
};
REC_DECLARE(FactoryCardEntryAdded)

struct FactoryHoldouts {
  Uuid project_id;
  std::vector<FactoryHoldout> holdouts;
};
REC_DECLARE(FactoryHoldouts)

struct FactoryRepos {
  std::string request_id;
  Uuid account_id;
  std::vector<std::string> repos;
  std::optional<std::string> error;
};
REC_DECLARE(FactoryRepos)

// The invite link carries the code that admits the partner's node, so it is a credential.
struct FactoryShareCreated {
  std::string request_id;
  FactoryShare share;
  std::string link;
};
REC_DECLARE(FactoryShareCreated)

struct FactoryShares {
  std::vector<FactoryShare> shares;
};
REC_DECLARE(FactoryShares)

// Accepted: `ok`, the share and the credential the joining node presents from then on.
// Refused: `ok` false and the reason.
struct FactoryShareJoined {
  bool ok = false;
  std::optional<std::string> message;
  std::optional<FactoryShare> share;
  std::optional<std::string> credential;
};
REC_DECLARE(FactoryShareJoined)

struct FactoryError {
  std::optional<Uuid> account_id;
  std::optional<Uuid> project_id;
  std::optional<Uuid> card_id;
  std::string message;
};
REC_DECLARE(FactoryError)

}  // namespace wendro::server_message
