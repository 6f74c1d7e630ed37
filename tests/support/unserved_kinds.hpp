#pragma once
// The request kinds this build does not serve yet, as the daemon's handler table gives them
// (written into the build's tests/ folder at build time). A live test may skip a case whose kind is listed there; an answer "… is not
// served by this build" for any other kind is a fault, and the test fails on it.

#include <string_view>

namespace wendro::test_support {

bool listed_as_unserved(std::string_view kind);

}  // namespace wendro::test_support
