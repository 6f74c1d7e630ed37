#include "util/platform/process/exec_args.hpp"

namespace wendro::platform {

std::vector<std::string> command_line(std::string arg0, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size() + 1);
  out.push_back(std::move(arg0));
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace wendro::platform
