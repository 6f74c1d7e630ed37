/*
 * Models a single git operation as a variant, so that a request holds exactly one alternative
 * together with just the fields that alternative needs. Alternatives with fields are declared as
 * records one by one, followed by GitRefOp itself.
 */
#pragma once
// One operation on the branches, tags and history of a project's repository.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/rec/declared.hpp"

namespace wendro {

// Soft comes first and is therefore the value that `mode{}` gives a new Reset.
enum class GitResetMode : std::uint8_t { Soft, Mixed, Hard };
REC_DECLARE(GitResetMode)

struct GitRefOp {
  struct Checkout { std::string rev; };
  struct CreateBranch { std::string name; std::string start; bool checkout = false; };
  struct RenameBranch { std::string name; std::string new_name; };
  struct DeleteBranch { std::string name; bool force = false; };
  struct CreateTag { std::string name; std::string target; std::optional<std::string> message; };
  struct DeleteTag { std::string name; };
  struct CherryPick { std::string hash; };
  struct Revert { std::string hash; };
  struct Reset { std::string target; GitResetMode mode{}; };
  struct Merge { std::string rev; };
  struct Rebase { std::string onto; };
  struct Fetch { std::optional<std::string> remote; };
  struct Reword { std::string message; };
  struct Abort {};
  // A default-constructed GitRefOp holds the first alternative, Checkout, with an empty `rev`; set
  // `v` before use.
  std::variant<Checkout, CreateBranch, RenameBranch, DeleteBranch, CreateTag, DeleteTag, CherryPick, Revert, Reset,
               Merge, Rebase, Fetch, Reword, Abort>
      v;
};
// Abort has no line in this list because it has no fields to describe.
REC_DECLARE(GitRefOp::Checkout)
REC_DECLARE(GitRefOp::CreateBranch)
REC_DECLARE(GitRefOp::RenameBranch)
REC_DECLARE(GitRefOp::DeleteBranch)
REC_DECLARE(GitRefOp::CreateTag)
REC_DECLARE(GitRefOp::DeleteTag)
REC_DECLARE(GitRefOp::CherryPick)
REC_DECLARE(GitRefOp::Revert)
REC_DECLARE(GitRefOp::Reset)
REC_DECLARE(GitRefOp::Merge)
REC_DECLARE(GitRefOp::Rebase)
REC_DECLARE(GitRefOp::Fetch)
REC_DECLARE(GitRefOp::Reword)
REC_DECLARE(GitRefOp)

}  // namespace wendro
