/*
 * Describes the three forge sections to the record layer; each key may be absent and then takes
 * its default.
 */
#include "daemon/config/sections/forges.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro::config {

REC_RECORD(GithubSection, F(accounts).def(), F(updated_at).def(), F(tokens).def())
REC_RECORD(GitlabSection, F(accounts).def(), F(updated_at).def(), F(tokens).def())
REC_RECORD(AzureDevopsSection, F(accounts).def(), F(updated_at).def(), F(credentials).def())

}  // namespace wendro::config
