#pragma once

#include "tools/WindowRenderer/RenderSupport.hpp"

namespace ploven::render {

// The desktop companion's panel: compact, with its composer, expanded with the greeting, and on a
// conversation of its own.
bool renderCompanionDesktopWindows(RenderContext& context);

}  // namespace ploven::render
