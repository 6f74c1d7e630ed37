#include "protocol/cluster/local_team.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(LocalTeam, F(id).req(), F(roster).req(), F(roles).req(), F(removed).def(), F(created_at).req(),
           F(updated_at).req())

}  // namespace wendro
