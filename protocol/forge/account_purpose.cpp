/*
 * Ties each account purpose to its word in text form.
 */
#include "protocol/forge/account_purpose.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(ForgeAccountPurpose, V(Browse, "browse"), V(Factory, "factory"), V(Both, "both"))

}  // namespace wendro
