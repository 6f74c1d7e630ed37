#pragma once
// Project folders as text: one folder arrives in several spellings (`D:\Work\App`,
// `d:/work/app/`), and every decision whether two name the same folder goes through these
// rules. They touch no file system: no "." or ".." resolved, no link followed.

#include <string>
#include <string_view>

namespace wendro {

// Without trailing "/" and "\" — unless the text is only separators, or a drive root ("C:\").
std::string_view trim_trailing_separators(std::string_view path);
// The comparison key: trimmed, "\" made "/", then lower-cased by the full Unicode mapping.
std::string folder_key(std::string_view path);
// The default project name: the last non-empty component; the whole text when there is none.
std::string last_path_component(std::string_view path);
// "/..." or an absolute Windows path (a drive letter, ":" and a separator; or a UNC or device
// path "\\..."). Drive-relative texts such as "C:work" are not absolute.
bool is_absolute_folder_text(std::string_view path);

}  // namespace wendro
