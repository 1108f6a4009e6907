#pragma once

#include "tools/WindowRenderer/RenderSupport.hpp"

namespace ploven::render {

// The session sidebar over a seeded tree of notebooks, folders, pinned and archived sessions: the open
// tree with a selection, the Archive and a search, the name sheet and the notebook delete confirmation.
bool renderSidebarWindows(RenderContext& context);

}  // namespace ploven::render
