#pragma once
// Claude Code's memory index "MEMORY.md": one list line per memory file, linking it by name.
// The mirror adds a line for a file it writes new and takes the lines out for one it removes.

#include <optional>
#include <string>
#include <string_view>

namespace wendro::knowledge {

// The value of `key` in the front matter at the very start of `text` ("---" ... "\n---").
std::optional<std::string_view> front_matter_value(std::string_view text, std::string_view key);

// The index with the file's line added; none when a line already links it.
std::optional<std::string> index_add_line(std::string_view index, std::string_view name, std::string_view memory_text);
// The index without the lines that link the file; none when none does.
std::optional<std::string> index_remove_line(std::string_view index, std::string_view name);

}  // namespace wendro::knowledge
