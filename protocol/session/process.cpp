/*
 * Declares the two fields of a session process, both required.
 */
#include "protocol/session/process.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(SessionProcess, F(command).req(), F(agent_started).req())

}  // namespace wendro
