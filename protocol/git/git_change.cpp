/*
 * Gives GitChange its record description and each GitAction its lower-case text.
 */
#include "protocol/git/git_change.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// `old_path` is marked to be left out when absent, as for a file that was merely edited.
REC_RECORD(GitChange, F(path).req(), F(status).req(), F(old_path).opt_or_none().omit_absent())

REC_ENUM(GitAction, V(Commit, "commit"), V(Push, "push"), V(Pull, "pull"), V(Stage, "stage"), V(Unstage, "unstage"),
         V(Checkout, "checkout"), V(Branch, "branch"), V(Tag, "tag"), V(CherryPick, "cherry_pick"),
         V(Revert, "revert"), V(Reset, "reset"), V(Merge, "merge"), V(Rebase, "rebase"), V(Fetch, "fetch"),
         V(Reword, "reword"), V(Abort, "abort"))

}  // namespace wendro
