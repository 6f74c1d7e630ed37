/*
 * Builds the table entries with names derived from their ids and looks entries up by name. The
 * lookups return pointers into the command's own vectors, so adding entries afterwards can
 * invalidate them.
 */
#include "client/cli/table.hpp"

#include <algorithm>

namespace wendro::client::cli {

namespace {

std::string kebab(std::string id) {
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

// Changes ASCII letters only and keeps underscores: "node_id" becomes "NODE_ID".
std::string upper(std::string id) {
  for (char& c : id) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return id;
}

}  // namespace

Arg option(std::string id, char short_name) {
  Arg a;
  a.long_name = kebab(id);
  a.value_name = upper(id);
  a.short_name = short_name;
  // Moved last, because the names above are derived from it.
  a.id = std::move(id);
  return a;
}

Arg flag(std::string id, char short_name) {
  Arg a;
  a.long_name = kebab(id);
  a.short_name = short_name;
  a.flag = true;
  a.id = std::move(id);
  return a;
}

// Leaves the long and short names unset, which is how positional() recognises it.
Arg positional(std::string id) {
  Arg a;
  a.value_name = upper(id);
  a.id = std::move(id);
  return a;
}

Command command(std::string name, std::string about, std::string long_about) {
  Command c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.long_about = std::move(long_about);
  return c;
}

// The first match in declaration order wins, by name or alias.
const Command* Command::find(std::string_view word) const {
  for (const auto& c : subcommands) {
    if (c.name == word) return &c;
    if (std::find(c.hidden_aliases.begin(), c.hidden_aliases.end(), word) != c.hidden_aliases.end()) return &c;
  }
  return nullptr;
}

const Arg* Command::find_arg(std::string_view id_) const {
  for (const auto& a : args)
    if (a.id == id_) return &a;
  return nullptr;
}

}  // namespace wendro::client::cli
