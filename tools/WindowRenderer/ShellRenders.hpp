#pragma once

#include "tools/WindowRenderer/RenderSupport.hpp"

namespace ploven::render {

// The main menu opened, the detached session window (with its session and after it is gone), the
// setup assistant, legal and installed-models windows, and the stay-connected
// invitation.
bool renderShellWindows(RenderContext& context);

}  // namespace ploven::render
