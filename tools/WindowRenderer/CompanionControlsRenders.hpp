#pragma once

#include "tools/WindowRenderer/RenderSupport.hpp"

namespace ploven::render {

// The companion's shared controls in each of their states, over a light and a dark desktop: the round
// buttons enabled and disabled, with and without attention, the voice-chat button idle and active, the
// pause button running and paused; their hover captions on either edge; speech bubbles short, long and
// narrow.
bool renderCompanionControls(RenderContext& context);

}  // namespace ploven::render
