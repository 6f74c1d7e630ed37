#pragma once
// Azure DevOps replies read into the snapshot records: repositories, pull requests with their
// reviewers and labels, builds and work items, and the ids of a WIQL answer. The readers never
// fail: an element without a member relied on is skipped, any other member that is missing or
// of another JSON type takes its default. Also the web links built from the base address.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/azure_devops/azure_devops_snapshot.hpp"
#include "util/json/value.hpp"
#include "util/timestamp.hpp"

namespace wendro::forge {

// A member that is a JSON string; nothing for any other value or a parent that is no object.
std::optional<std::string> json_str(const json::Value& object, std::string_view key);
std::optional<Timestamp> ado_timestamp(const json::Value& object, std::string_view key);
// A string, or an identity object's "displayName".
std::optional<std::string> ado_identity_name(const json::Value* value);
// The "value" array of a list reply (empty when it is absent or not an array).
std::vector<const json::Value*> ado_value_items(const json::Value& reply);
// The state names of a work item type's states reply: each element's "name" when it is a
// string, in the list's order, duplicates kept.
std::vector<std::string> work_item_state_names(const json::Value& reply);

// The base address without its trailing "/" characters, then the four segments encoded.
std::string ado_web_url(std::string_view base_url, std::string_view s1, std::string_view s2, std::string_view s3,
                        std::string_view s4);
std::string ado_pull_request_url(std::string_view base_url, std::string_view org, std::string_view project,
                                 std::string_view repo, std::uint64_t id);
std::string ado_build_url(std::string_view base_url, std::string_view org, std::string_view project, std::uint64_t id);

std::optional<AzureDevopsRepo> parse_ado_repository(const json::Value& element, std::string_view org);
std::vector<AzureDevopsRepo> parse_ado_repository_list(const json::Value& reply, std::string_view org);
std::optional<AzureDevopsPull> parse_ado_pull_request(const json::Value& element, std::string_view org,
                                                      std::string_view base_url);
std::vector<AzureDevopsPull> parse_ado_pull_request_list(const json::Value& reply, std::string_view org,
                                                         std::string_view base_url);
std::optional<AzureDevopsBuild> parse_ado_build(const json::Value& element, std::string_view org, std::string_view base_url);
std::vector<AzureDevopsBuild> parse_ado_build_list(const json::Value& reply, std::string_view org, std::string_view base_url);
std::optional<AzureDevopsWorkItem> parse_ado_work_item(const json::Value& element, std::string_view org,
                                                       std::string_view base_url);
std::vector<AzureDevopsWorkItem> parse_ado_work_item_list(const json::Value& reply, std::string_view org,
                                                          std::string_view base_url);
// The ids of a WIQL answer's "workItems", at most `limit`.
std::vector<std::uint64_t> parse_ado_wiql_ids(const json::Value& reply, std::size_t limit);
// The next tag of a work item's "System.Tags" text (pieces between ";" trimmed, empty ones
// skipped), consumed from `rest`; none when no tag is left.
std::optional<std::string_view> next_azure_devops_tag(std::string_view& rest);
// "refs/heads/" taken off a branch ref (only when something may follow it).
std::string short_branch_name(std::string_view ref);

}  // namespace wendro::forge
