#pragma once

#include "tools/WindowRenderer/RenderSupport.hpp"

namespace ploven::render {

// The composer in a window of its own: files to send, a rejection panel and a notice.
bool renderComposerWindows(RenderContext& context);

}  // namespace ploven::render
