#include "protocol/agent_config/applicability.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(AgentOs, V(Linux, "linux"), V(Windows, "windows"), V(Macos, "macos"))
REC_RECORD(AgentApplicability, F(os).def().omit_empty(), F(nodes).def().omit_empty(), F(users).def().omit_empty(),
           F(providers).def().omit_empty())

}  // namespace wendro
