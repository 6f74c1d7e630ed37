/*
 * Gives the reference kinds and unfinished operations their texts, and describes references,
 * remotes and the snapshot that gathers them. Of the snapshot only `is_repo` is required, so a
 * directory without a repository needs nothing more.
 */
#include "protocol/git/git_refs.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(GitRefKind, V(Head, "head"), V(Local, "local"), V(Remote, "remote"), V(Tag, "tag"))
REC_ENUM(GitInProgressOp, V(Merge, "merge"), V(Rebase, "rebase"), V(CherryPick, "cherry_pick"), V(Revert, "revert"))

REC_RECORD(GitRef, F(name).req(), F(kind).req(), F(hash).req(), F(upstream).opt_or_none().omit_absent(),
           F(ahead).def(), F(behind).def())
REC_RECORD(GitRemote, F(name).req(), F(url).req())
REC_RECORD(GitRefsSnapshot, F(is_repo).req(), F(head).opt_or_none().omit_absent(),
           F(head_hash).opt_or_none().omit_absent(), F(refs).def(), F(remotes).def(),
           F(in_progress).opt_or_none().omit_absent())

}  // namespace wendro
