/*
 * Declares the record form of the detail views of pull requests, builds and work items, along with
 * the smaller records for policies, threads, comments, timeline entries and changes. The three
 * detail records each require an `account_id` beside the item they describe.
 */
#include "protocol/azure_devops/azure_devops_detail.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// Lists such as `policies`, `threads`, `files` and `history` are required, whereas the truncation
// flags are marked .def(). A timeline record must have an `id` but may lack a `parent_id`, a
// result and either time, so readers have to handle each of those being absent.
REC_RECORD(AzureDevopsPolicy, F(name).req(), F(status).req(), F(is_blocking).req(), F(build_id).opt_or_none(),
           F(web_url).opt_or_none())
REC_RECORD(AzureDevopsComment, F(id).req(), F(author).req(), F(content).req(), F(published_at).req(),
           F(comment_type).req())
REC_RECORD(AzureDevopsThread, F(id).req(), F(status).opt_or_none(), F(file_path).opt_or_none(), F(line).opt_or_none(),
           F(comments).req())
REC_RECORD(AzureDevopsPullDetail, F(account_id).req(), F(pull).req(), F(description).def(), F(status).req(),
           F(policies).req(), F(threads).req(), F(files).req(), F(files_truncated).def(), F(work_item_ids).def())
REC_RECORD(AzureDevopsTimelineRecord, F(id).req(), F(parent_id).opt_or_none(), F(record_type).req(), F(name).req(),
           F(state).req(), F(result).opt_or_none(), F(log_id).opt_or_none(), F(started_at).opt_or_none(),
           F(finished_at).opt_or_none(), F(error_count).def(), F(issues).def())
REC_RECORD(AzureDevopsBuildDetail, F(account_id).req(), F(build).req(), F(records).req())
REC_RECORD(AzureDevopsLinkedPull, F(repo).req(), F(id).req())
REC_RECORD(AzureDevopsWorkItemDetail, F(account_id).req(), F(work_item).req(), F(description_html).def(),
           F(details_html).def(), F(comments).req(), F(allowed_states).def(), F(pull_requests).def(),
           F(history).req(), F(history_truncated).def())
REC_RECORD(AzureDevopsWorkItemChange, F(at).req(), F(summary).req())
REC_RECORD(AzureDevopsWorkItemActivity, F(work_item).req(), F(changes).req())

}  // namespace wendro
