// The parts of a session record: commands, dev servers and client identities.

#include <fmt/format.h>

#include "protocol/node/client_identity.hpp"
#include "protocol/node/node_metadata.hpp"
#include "protocol/session/dev_server_info.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

TEST(SessionParts, CommandsDevServersAndIdentities) {
  expect_rewrites<NodeCommand>({
      {R"({"name":"n","program":"/bin/sh"})", R"({"name":"n","program":"/bin/sh","args":[],"enabled":true})"},
      {R"(["n","p",["-l"],false])", R"({"name":"n","program":"p","args":["-l"],"enabled":false})"},
      {R"({"name":"n","program":"p","enabled":null})", "refused: invalid type: null, expected a boolean"},
      {R"(["n"])", "refused: invalid length 1, expected struct NodeCommand with 4 elements"},
  });
  expect_rewrites<DevServerInfo>({
      {R"({"port":3000,"bound_host":"0.0.0.0","urls":[]})", R"({"port":3000,"bound_host":"0.0.0.0","urls":[]})"},
      {R"([80,"h",[["lan","http://10.0.0.2:80"]]])",
       R"({"port":80,"bound_host":"h","urls":[{"kind":"lan","url":"http://10.0.0.2:80"}]})"},
      {R"({"port":3000,"bound_host":"h"})", "refused: missing field `urls`"},
      {R"([80,"h"])", "refused: invalid length 2, expected struct DevServerInfo with 3 elements"},
      {R"({"port":3000,"bound_host":"h","urls":[{"kind":"wan","url":"u"}]})",
       "refused: unknown variant `wan`, expected one of `localhost`, `lan`, `tailnet`"},
  });
  expect_rewrites<ClientIdentity>({
      {R"({})", R"({"team_shared":false})"},
      {R"(["d",null,"u"])", R"({"device":"d","user":"u","team_shared":false})"},
      {R"({"team_shared":null})", "refused: invalid type: null, expected a boolean"},
  });
}

}  // namespace
}  // namespace wendro::protocoltest
