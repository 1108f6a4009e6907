#pragma once

#include "tools/WindowRenderer/RenderSupport.hpp"

namespace ploven::render {

// The model catalogue over a seeded catalogue in many install states: the wide and the narrow table,
// a search, the details of a model ready to install, a failed and an installed one, and the removal
// confirmation.
bool renderModelCatalogueWindows(RenderContext& context);

}  // namespace ploven::render
