// Arguments of `doctor`: its one flag.

#include "client/cli/args/declarations.hpp"

namespace wendro::client::cli {

void add_doctor_builders(ArgBuilders& b) {
  b["doctor"] = [](Command& c) { c.arg(flag("fix")); };
}

}  // namespace wendro::client::cli
