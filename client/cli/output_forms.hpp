#pragma once
// The two output forms of the listing commands: a table of left-aligned columns padded to
// their widths and separated by one space (a longer value is written whole and pushes the rest
// of its line right; the last column is not padded), and `--json`, the value pretty-printed
// with two spaces per level and a line break.

#include <cstddef>
#include <string>
#include <vector>

#include "protocol/rec/rec.hpp"
#include "util/json/value.hpp"

namespace wendro::client {

struct Column {
  std::string header;
  std::size_t width = 0;  // in characters, not bytes; the last column's is not used
};
using Row = std::vector<std::string>;

// The header line, then one line per row.
std::string table_text(const std::vector<Column>& columns, const std::vector<Row>& rows);
// One line of the table without its header.
std::string table_row(const std::vector<Column>& columns, const Row& row);

// A record (or a list of them) in its JSON form, fields in declaration order.
template <class T>
std::string json_output(const T& value) {
  return rec::to_pretty(value) + "\n";
}
// A JSON object built here (keys in the order given).
std::string json_output(const json::Value& value);

}  // namespace wendro::client
