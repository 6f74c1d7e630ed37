/*
 * Reads an error's chain of texts from either end.
 */
#include "util/error.hpp"

namespace wendro {

const std::string& Error::message() const {
  // Static, so the reference returned for an empty chain stays valid.
  static const std::string empty;
  return chain_.empty() ? empty : chain_.front();
}

std::string Error::to_string() const {
  std::string out;
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    if (!out.empty()) out += ": ";
    out += *it;
  }
  return out;
}

}  // namespace wendro
