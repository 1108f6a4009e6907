#pragma once

#include "tools/WindowRenderer/RenderSupport.hpp"

namespace ploven::render {

// The setup assistant's six steps, with the starter models downloading, reused and verified.
bool renderSetupAssistantWindows(RenderContext& context);

}  // namespace ploven::render
