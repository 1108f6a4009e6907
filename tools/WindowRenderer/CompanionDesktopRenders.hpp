#pragma once

#include "tools/WindowRenderer/RenderSupport.hpp"

namespace ploven::render {

// The desktop companion's panel: compact, with its composer, expanded with the greeting and with a
// notice, on a conversation of its own with and without its options shown, and in call mode.
bool renderCompanionDesktopWindows(RenderContext& context);

}  // namespace ploven::render
