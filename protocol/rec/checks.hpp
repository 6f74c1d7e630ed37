#pragma once
// The checks of one declaration (also run over the registry by check_declarations()).

#include <string>
#include <vector>

#include "protocol/rec/desc.hpp"

namespace wendro::rec {

void check_record(const RecordDesc& d, std::vector<std::string>& out);
void check_enum(const EnumDesc& d, std::vector<std::string>& out);
void check_tagged(const TaggedDesc& d, std::vector<std::string>& out);

}  // namespace wendro::rec
