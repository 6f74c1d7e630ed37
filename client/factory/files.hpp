#pragma once
// The config files of a Files tab (a company's HQ, the folder-project team, a project) as the
// file tools and `wendro factory files` list, read and write them: the arguments that name a
// tab or one file, the requests with their own ids, and the answers' JSON forms.

#include <optional>
#include <string>
#include <vector>

#include "client/factory/requests.hpp"
#include "protocol/factory/files.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/github/account.hpp"
#include "util/json/value.hpp"

namespace wendro::client::factory {

struct FilesListing {
  std::vector<FactoryFileEntry> files;
  std::optional<std::string> repo, branch, error;
};

struct FileRead {
  FactoryFileRef file;
  std::optional<std::string> text;  // none: the file does not exist
  std::optional<std::string> revision;
};

// The tab the arguments name: a project or a company as given (empty when not that one), or
// the folder-project team when both are empty.
struct FilesScopeArgs {
  std::string project, company;
};
Result<FilesScopeArgs> read_files_scope_args(const json::Value& args);
// A write's new text (none: delete the file) and the revision it was read at, when given.
struct FileWriteBody {
  std::optional<std::string> text;
  std::optional<std::string> revision;
};
Result<FileWriteBody> read_file_write_body(const json::Value& args);

// The projects and the GitHub accounts a file reference is looked up in, each fetched only
// when asked for.
struct FactoryLookupLists {
  std::vector<FactoryProject> projects;
  std::vector<GithubAccountConfig> accounts;
};
Task<Result<FactoryLookupLists>> load_factory_lookup_lists(FactoryLink& link, bool projects, bool accounts);

// The tab `args` names ({project}, {company} or {folder_team: true}) and its files.
Task<Result<FilesListing>> list_factory_files_tool(FactoryLink& link, const json::Value& args);
// One file ({settings}, {project, overlay|path}, {company, path} or {folder_team, path}).
Task<Result<FileRead>> read_factory_file_tool(FactoryLink& link, const json::Value& args);
// Its new text ({text}) or its deletion ({delete: true}), guarded by {revision} when given;
// the daemon's message and the file's name.
Task<Result<std::string>> write_factory_file_tool(FactoryLink& link, const json::Value& args);
// The file's text and revision as the daemon holds them.
Task<Result<FileRead>> fetch_factory_file(FactoryLink& link, FactoryFileRef file);

// "factory settings", "rules overlay", "risk overlay" or the file's path.
std::string factory_files_target_label(const FactoryFileRef& file);
// The arguments that name the file to the read and write tools.
json::Value file_ref_tool_arguments(const FactoryFileRef& file);
json::Value factory_file_row(const FactoryFileEntry& entry);
json::Value files_list_json(const FilesListing& listing);
json::Value file_read_json(const FileRead& read);

}  // namespace wendro::client::factory
