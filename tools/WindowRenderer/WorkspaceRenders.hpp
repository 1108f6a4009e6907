#pragma once

#include "tools/WindowRenderer/RenderSupport.hpp"

namespace ploven::render {

// The workspace window: the configuration error, the welcome state, a selected session and an alert.
bool renderWorkspaceWindows(RenderContext& context);

}  // namespace ploven::render
