/*
 * Gives the snapshot types their record form: the enums get their texts and each struct gets a
 * field list with one mark per field. Fields marked req are the ones a record has to carry, def
 * falls back on the member's default, and opt_or_none goes with the std::optional members. The
 * marks do not simply follow the initializers in the header: draft and open_pulls have defaults
 * there, yet are req here. A member added to a struct has to be added to its list here too, with a
 * mark that suits records written before it existed.
 */
#include "protocol/azure_devops/azure_devops_snapshot.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// Ties each enumerator to its text, so ApprovedWithSuggestions stands as
// "approved_with_suggestions". The texts are the outward form: renaming an enumerator is an
// internal matter, while changing a text breaks whoever still reads or writes the old one. A new
// vote needs an entry here as well as in the enum.
REC_ENUM(AzureDevopsVote, V(Approved, "approved"), V(ApprovedWithSuggestions, "approved_with_suggestions"),
         V(NoVote, "no_vote"), V(WaitingForAuthor, "waiting_for_author"), V(Rejected, "rejected"))
REC_ENUM(AzureDevopsStateCategory, V(Proposed, "proposed"), V(InProgress, "in_progress"), V(Resolved, "resolved"),
         V(Completed, "completed"), V(Removed, "removed"))

REC_RECORD(AzureDevopsRepo, F(key).req(), F(id).req(), F(org).req(), F(project).req(), F(name).req(),
           F(default_branch).opt_or_none(), F(disabled).def(), F(open_pulls).req(), F(default_checks).def(),
           F(last_activity).opt_or_none(), F(web_url).req())
REC_RECORD(AzureDevopsReviewer, F(id).req(), F(display_name).req(), F(unique_name).opt_or_none(), F(vote).req(),
           F(is_required).def(), F(is_container).def())
REC_RECORD(AzureDevopsPull, F(repo).req(), F(id).req(), F(title).req(), F(author).req(), F(author_id).req(),
           F(draft).req(), F(created_at).req(), F(source_branch).req(), F(target_branch).req(),
           F(source_commit).opt_or_none(), F(merge_status).opt_or_none(), F(labels).def(), F(reviewers).def(),
           F(checks).def(), F(auto_complete).def(), F(web_url).req())
REC_RECORD(AzureDevopsBuild, F(project).req(), F(repo).opt_or_none(), F(id).req(), F(build_number).req(),
           F(definition_id).req(), F(definition_name).req(), F(status).req(), F(result).opt_or_none(),
           F(source_branch).req(), F(source_version).opt_or_none(), F(reason).req(), F(requested_for).opt_or_none(),
           F(requested_for_id).opt_or_none(), F(pull_id).opt_or_none(), F(queued_at).req(),
           F(started_at).opt_or_none(), F(finished_at).opt_or_none(), F(web_url).req())
REC_RECORD(AzureDevopsWorkItem, F(org).req(), F(project).req(), F(id).req(), F(title).req(), F(work_item_type).req(),
           F(state).req(), F(assigned_to).opt_or_none(), F(priority).opt_or_none(), F(tags).def(),
           F(iteration_path).opt_or_none(), F(parent_id).opt_or_none(), F(parent_title).opt_or_none(),
           F(remaining_work).opt_or_none(), F(created_at).req(), F(changed_at).req(), F(web_url).req())
REC_RECORD(AzureDevopsWorkItemState, F(name).req(), F(category).req(), F(color).opt_or_none())
REC_RECORD(AzureDevopsWorkItemType, F(org).req(), F(project).req(), F(name).req(), F(color).opt_or_none(),
           F(states).req())
REC_RECORD(AzureDevopsSprint, F(org).req(), F(project).req(), F(path).req(), F(name).req(), F(start_at).req(),
           F(finish_at).req())
REC_RECORD(AzureDevopsSnapshot, F(account_id).req(), F(auth).req(), F(organizations).def(), F(repos).req(),
           F(pulls).req(), F(builds).def(), F(work_items).def(), F(sprints).def(), F(sprint_items).def(),
           F(work_item_types).def(), F(fetched_at).opt_or_none(), F(last_error).opt_or_none(), F(fast).def())

}  // namespace wendro
