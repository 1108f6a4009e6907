#pragma once

#include "tools/WindowRenderer/RenderSupport.hpp"

namespace ploven::render {

// A session window with its composer: empty, with a draft and files to send, with rejections, with a
// notice, and with files dragged over it.
bool renderComposerWindows(RenderContext& context);

}  // namespace ploven::render
