#pragma once
// Names derived from what users type or paste: folder identifiers of notes vaults, the folder
// name of a cloned repository, the last component of a path written with either separator, the
// name a Windows file system resolves for a path component.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace wendro::text {

// Lower-cased ASCII letters and digits of the trimmed name, every run of other characters one
// "-" (none at the start or the end), at most 40 characters, "vault" when nothing is left;
// "-2", "-3", ... appended until it is not among `taken`.
std::string vault_slug(std::string_view name, const std::set<std::string, std::less<>>& taken);

// The text after the last "/" or ":" of the trimmed address without trailing "/", less a final
// ".git"; none when that is empty ("git@host:team/app.git" and "https://host/app/" give "app").
std::optional<std::string> repo_name_from_url(std::string_view address);

// The number of "/"-separated names of a repository path ("owner/name" has two) when each is
// a plain name (ASCII letters, digits, "-", "." and "_"; not "." or ".."), else 0.
std::size_t repo_path_segments(std::string_view path);

// The text after the last "/" or "\" once trailing separators are gone (all of it without one).
std::string path_file_name_any_separator(std::string_view path);

// Whether `names` holds `name` exactly.
bool name_in_set(const std::set<std::string, std::less<>>& names, std::string_view name);

// The name Windows resolves for one path component: cut at the first ":" (a stream suffix), then
// without trailing "." and " " (".git." and ".git::$DATA" both name ".git"), so folder-name
// checks cannot be passed by spelling. None for "", ".", ".." and a component with a separator.
std::optional<std::string> windows_component_name(std::string_view component);

}  // namespace wendro::text
