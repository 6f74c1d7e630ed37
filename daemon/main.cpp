#include <cstdio>

#include "util/version.hpp"

int main() {
  std::printf("wendrod %.*s\n", static_cast<int>(wendro::kVersion.size()), wendro::kVersion.data());
  return 0;
}
