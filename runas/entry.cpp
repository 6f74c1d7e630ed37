#include "runas/entry.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "runas/diagnose.hpp"
#include "runas/failure.hpp"
#include "runas/relay.hpp"
#include "runas/run_as_user.hpp"

namespace wendro::runas {

int runas_main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args[0] == "--diagnose") {
    run_diagnose(stdout);
    return 0;
  }
  const bool relay = !args.empty() && args[0] == "--child-relay";
  auto status = relay ? run_child_relay(std::span(args).subspan(1)) : run_as_user(args);
  if (status) end_like(*status);
  std::fprintf(stderr, "%s: %s\n", relay ? "wendro-runas child relay" : "wendro-runas", status.error().to_string().c_str());
  return 1;
}

}  // namespace wendro::runas
