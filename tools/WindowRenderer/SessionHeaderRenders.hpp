#pragma once

#include "tools/WindowRenderer/RenderSupport.hpp"

namespace ploven::render {

// The session header in its rename state, the export notice, the model details and the companion
// surface, each in a window of its own over the workspace's theme.
bool renderSessionHeaderWindows(RenderContext& context);

}  // namespace ploven::render
