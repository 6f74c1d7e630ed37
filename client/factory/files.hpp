#pragma once
// The config files of a Files tab (a company's HQ, the folder-project team, a project) as the
// file tools and `wendro factory files` list, read and write them: the arguments that name a
// tab or one file, the requests with their own ids, and the answers' JSON forms.

#include <optional>
#include <string>
#include <vector>

#include "client/factory/requests.hpp"
#include "protocol/factory/files.hpp"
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

// The tab `args` names ({project}, {company} or {folder_team: true}) and its files.
Task<Result<FilesListing>> list_factory_files(FactoryLink& link, const json::Value& args);
// One file ({settings}, {project, overlay|path}, {company, path} or {folder_team, path}).
Task<Result<FileRead>> read_factory_file(FactoryLink& link, const json::Value& args);
// Its new text ({text}) or its deletion ({delete: true}), guarded by {revision} when given;
// the daemon's message and the file's name.
Task<Result<std::string>> write_factory_file(FactoryLink& link, const json::Value& args);

// "factory settings", "rules overlay", "risk overlay" or the file's path.
std::string file_label(const FactoryFileRef& file);
json::Value files_list_json(const FilesListing& listing);
json::Value file_read_json(const FileRead& read);

}  // namespace wendro::client::factory
