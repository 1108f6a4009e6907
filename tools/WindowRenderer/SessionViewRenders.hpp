#pragma once

#include "tools/WindowRenderer/RenderSupport.hpp"

namespace ploven::render {

// The session view: a long seeded session with rendered Markdown at its end, that answer read aloud and
// paused, a reply streaming with its reasoning, the same with the inspector shown, and a new session's
// empty state.
bool renderSessionViewWindows(RenderContext& context);

}  // namespace ploven::render
