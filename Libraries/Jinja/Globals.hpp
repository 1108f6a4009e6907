#pragma once

#include "Libraries/Jinja/Value.hpp"

namespace jinja {

// The global functions a template can call: namespace, dict, range, cycler, joiner,
// raise_exception and strftime_now. None reaches files, processes or the network.
void addGlobals(Object& globals);

}  // namespace jinja
