/*
 * Names each alternative of GitRefOp by a text under the key "op" and describes the fields that go
 * with it. Abort has a tag but no field description, because it carries nothing. The switches
 * `checkout` and `force` have defaults, while names, revisions and commit ids are required.
 */
#include "protocol/git/git_ref_op.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// Reset requires `mode`, so a request has to choose one of these texts instead of relying on the
// struct's starting value.
REC_ENUM(GitResetMode, V(Soft, "soft"), V(Mixed, "mixed"), V(Hard, "hard"))

REC_VARIANT(GitRefOp, Checkout, F(rev).req())
REC_VARIANT(GitRefOp, CreateBranch, F(name).req(), F(start).req(), F(checkout).def())
REC_VARIANT(GitRefOp, RenameBranch, F(name).req(), F(new_name).req())
REC_VARIANT(GitRefOp, DeleteBranch, F(name).req(), F(force).def())
REC_VARIANT(GitRefOp, CreateTag, F(name).req(), F(target).req(), F(message).opt_or_none().omit_absent())
REC_VARIANT(GitRefOp, DeleteTag, F(name).req())
REC_VARIANT(GitRefOp, CherryPick, F(hash).req())
REC_VARIANT(GitRefOp, Revert, F(hash).req())
REC_VARIANT(GitRefOp, Reset, F(target).req(), F(mode).req())
REC_VARIANT(GitRefOp, Merge, F(rev).req())
REC_VARIANT(GitRefOp, Rebase, F(onto).req())
REC_VARIANT(GitRefOp, Fetch, F(remote).opt_or_none().omit_absent())
REC_VARIANT(GitRefOp, Reword, F(message).req())

REC_TAGGED(GitRefOp, "op", T(Checkout, "checkout"), T(CreateBranch, "create_branch"),
           T(RenameBranch, "rename_branch"), T(DeleteBranch, "delete_branch"), T(CreateTag, "create_tag"),
           T(DeleteTag, "delete_tag"), T(CherryPick, "cherry_pick"), T(Revert, "revert"), T(Reset, "reset"),
           T(Merge, "merge"), T(Rebase, "rebase"), T(Fetch, "fetch"), T(Reword, "reword"), T(Abort, "abort"))

}  // namespace wendro
