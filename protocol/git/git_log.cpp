/*
 * Describes the history types as records: the filter, the labelled commits of a page, and one
 * commit in full. Lists such as `parents` have defaults rather than being required.
 */
#include "protocol/git/git_log.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// No field is required, so a filter without conditions is valid.
REC_RECORD(GitLogFilter, F(text).opt_or_none().omit_absent(), F(author).opt_or_none().omit_absent(),
           F(since).opt_or_none().omit_absent(), F(until).opt_or_none().omit_absent(), F(refs).def().omit_empty(),
           F(paths).def().omit_empty())
REC_RECORD(GitRefLabel, F(name).req(), F(kind).req())
REC_RECORD(GitLogCommit, F(hash).req(), F(parents).def(), F(author_name).req(), F(author_email).req(),
           F(author_time).req(), F(subject).req(), F(refs).def())
REC_RECORD(GitCommitDetails, F(hash).req(), F(parents).def(), F(author_name).req(), F(author_email).req(),
           F(author_time).req(), F(committer_name).req(), F(committer_email).req(), F(committer_time).req(),
           F(message).req(), F(files).def())

}  // namespace wendro
