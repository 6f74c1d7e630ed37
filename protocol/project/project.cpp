/*
 * Defines the descriptions behind the header's REC_DECLARE lines, pairing each RepoHost value with
 * its text and each record field with its rule for being required, optional, defaulted or left out
 * when written.
 */
#include "protocol/project/project.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(RepoHost, V(Github, "github"), V(AzureDevops, "azure_devops"))

REC_RECORD(ProjectRepoLink, F(host).req(), F(repo).req())
REC_RECORD(ProjectRepo, F(project_id).req(), F(host).req(), F(repo).req())

REC_RECORD(Project, F(id).req(), F(name).req(), F(description).opt_or_none(), F(working_dir).req(),
           F(created_at).req(), F(last_active).opt_or_none(), F(updated_at).def(), F(node_id).opt_or_none(),
           F(run_as_users).def().omit_empty(), F(default_shell).opt_or_none().omit_absent(),
           F(repo_link).opt_or_none().omit_absent(), F(workspace).def().omit_if_default())

}  // namespace wendro
