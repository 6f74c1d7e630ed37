/*
 * Gives the address kinds their text names and declares the development server records, whose
 * fields are all required.
 */
#include "protocol/session/dev_server_info.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(DevServerUrlKind, V(Localhost, "localhost"), V(Lan, "lan"), V(Tailnet, "tailnet"))
REC_RECORD(DevServerUrl, F(kind).req(), F(url).req())
REC_RECORD(DevServerInfo, F(port).req(), F(bound_host).req(), F(urls).req())

}  // namespace wendro
