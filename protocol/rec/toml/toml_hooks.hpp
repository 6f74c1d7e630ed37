#pragma once
// The engine hooks of the TOML mode (value_forms.cpp).

#include "protocol/rec/context.hpp"

namespace wendro::rec {

const ModeHooks& toml_hooks();

}  // namespace wendro::rec
