#include "protocol/cluster/open_router_settings.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(ApiKeySource, V(Config, "config"), V(Environment, "environment"))
REC_RECORD(OpenRouterSettings, F(api_key_set).req(), F(api_key_source).opt_or_none())

}  // namespace wendro
